// The ordered keyed list: order, case-insensitive keys, positions, failures, enumeration.
#include "platform/collection/keyed_list.h"

#include <gtest/gtest.h>

#include "tests/fixtures/failure_number.h"

namespace dorvak {
namespace {

using testing::FailureNumber;

TEST(KeyedListTest, KeysAndPositions) {
  KeyedList<Text> list;
  list.Add(u"first", u"Name");
  list.Add(u"unkeyed");
  list.Add(u"third", u"other");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Item(Variant(u"NAME")), u"first");
  EXPECT_EQ(list.Item(Variant(u"name")), u"first");
  EXPECT_EQ(list.Item(Variant(Long{2})), u"unkeyed");
  EXPECT_EQ(list.Item(Variant(3.0)), u"third");
  EXPECT_EQ(list.Item(Variant::Int16(1)), u"first");

  EXPECT_EQ(FailureNumber([&] { list.Add(u"again", u"nAmE"); }), 457);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(FailureNumber([&] { list.Item(Variant(u"missing")); }), 5);
  EXPECT_EQ(FailureNumber([&] { list.Item(Variant(Long{0})); }), 9);
  EXPECT_EQ(FailureNumber([&] { list.Item(Variant(Long{4})); }), 9);
  EXPECT_EQ(FailureNumber([&] { list.Item(Variant(u"2")); }), 5);  // text selects by key
}

// Keys are hashed four characters at a time with ASCII folded in place: keys of every
// length around the step, letters at the ends of A to Z, the characters next to them (which
// differ from others by the case bit but are no letters), and other scripts.
TEST(KeyedListTest, KeysMatchWithoutRegardToCaseAndNothingElse) {
  struct Case {
    const char16_t* stored;
    const char16_t* asked;
    bool same;
  };
  const Case cases[] = {
      {u"a", u"A", true},           {u"abc", u"ABC", true},         {u"abcd", u"ABCD", true},
      {u"azAZ", u"AZaz", true},     {u"fieldName7", u"FIELDNAME7", true}, {u"abcdefgh", u"abcdefgH", true},
      {u"@[", u"`{", false},        {u"x@y[", u"x`y{", false},      {u"mail@HOST", u"mail`host", false},
      {u"\u00C9t\u00E9", u"\u00E9T\u00C9", true}, {u"\u00C9t\u00E9abcd", u"\u00E9T\u00C9ABCD", true},
      {u"\u041F\u0440\u0438\u0432", u"\u043F\u0420\u0418\u0412", true}, {u"\u4E2D\u6587a", u"\u4E2D\u6587A", true},
      {u"abcd", u"abce", false},    {u"abcd", u"abcde", false},     {u"", u"a", false},
      {u"\u212Aelvin", u"kelvin", true},  // the Kelvin sign lowers to an ASCII letter
  };
  for (const Case& c : cases) {
    KeyedList<Text> list;
    list.Add(u"stored", c.stored);
    EXPECT_EQ(list.HasKey(c.asked), c.same) << ToUtf8(c.stored) << " / " << ToUtf8(c.asked);
    EXPECT_EQ(list.HasKey(c.stored), true);
  }
}

// Through many growths of the key index: every key still found in another case at its
// position, unkeyed items between them found by position only, a taken key refused.
TEST(KeyedListTest, ManyKeysThroughGrowth) {
  KeyedList<Long> list;
  constexpr Long kKeys = 20000;
  for (Long i = 0; i < kKeys; ++i) {
    list.Add(2 * i, u"Key" + FromUtf8(std::to_string(i)));
    list.Add(2 * i + 1);
  }
  EXPECT_EQ(list.Count(), 2 * kKeys);
  for (Long i = 0; i < kKeys; ++i) {
    ASSERT_EQ(list.Item(Variant(u"KEY" + FromUtf8(std::to_string(i)))), 2 * i);
    ASSERT_EQ(list.Item(Variant(2 * i + 2)), 2 * i + 1);
  }
  EXPECT_FALSE(list.HasKey(u"key" + FromUtf8(std::to_string(kKeys))));
  EXPECT_FALSE(list.HasKey(u""));
  EXPECT_FALSE(list.TryAdd(Long{-1}, TextView(u"kEy19999")));
  EXPECT_EQ(list.Count(), 2 * kKeys);
}

// Runs of adds where the first of a key wins, indexed at the next search: the first item
// of a key keeps it in any letter case, later ones are reached by position only, an empty
// key is none, keys added before and after a search in the middle of a run are all found,
// and the keyed adds that check at once see the keys of the run.
TEST(KeyedListTest, FirstKeyWinsAcrossRunsAndSearches) {
  KeyedList<Long> list;
  constexpr Long kKeys = 20000;  // through many growths of the table, in two runs
  auto key = [](Long i) { return u"Field" + FromUtf8(std::to_string(i)); };
  for (Long i = 0; i < kKeys; ++i) {
    if (i == kKeys / 2) {
      ASSERT_EQ(list.Item(Variant(u"FIELD0")), 0);  // a search in the middle of a run
    }
    list.AddFirstKeyWins(3 * i, key(i));
    Text again = key(i);
    for (char16_t& c : again) c = static_cast<char16_t>(c >= u'a' && c <= u'z' ? c - 32 : c);
    list.AddFirstKeyWins(3 * i + 1, std::move(again));
    list.AddFirstKeyWins(3 * i + 2, Text());
  }
  EXPECT_EQ(list.Count(), 3 * kKeys);
  for (Long i = 0; i < kKeys; ++i) {
    ASSERT_EQ(list.Item(Variant(u"fIeLd" + FromUtf8(std::to_string(i)))), 3 * i);
    ASSERT_EQ(list.Item(Variant(3 * i + 2)), 3 * i + 1);
  }
  EXPECT_FALSE(list.HasKey(u""));
  EXPECT_FALSE(list.HasKey(key(kKeys)));
  list.AddFirstKeyWins(-1, key(kKeys));
  EXPECT_EQ(FailureNumber([&] { list.Add(-2, key(kKeys)); }), 457);
  EXPECT_FALSE(list.TryAdd(Long{-3}, TextView(u"FIELD7")));
  EXPECT_TRUE(list.TryAdd(Long{-4}, TextView(u"other")));
  list.AddFirstKeyWins(-5, u"OTHER");
  EXPECT_EQ(list.Item(Variant(u"Other")), -4);
  EXPECT_EQ(list.Item(Variant(key(kKeys))), -1);
  EXPECT_EQ(list.Count(), 3 * kKeys + 3);
}

TEST(KeyedListTest, EnumeratorWalksInOrderAndClones) {
  KeyedList<Long> list;
  for (Long i = 1; i <= 3; ++i) list.Add(i * 10);
  Ref<EnumVariant> e = list.Enumerate(Ref<Unknown>());
  Variant out[2];
  uint32_t fetched = 0;
  EXPECT_EQ(e->Next(2, out, &fetched), hresult::kOk);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(out[1].ToLong(), 20);
  EnumVariant* raw = nullptr;
  ASSERT_EQ(e->Clone(&raw), hresult::kOk);
  Ref<EnumVariant> clone = Ref<EnumVariant>::Adopt(raw);
  EXPECT_EQ(e->Next(2, out, &fetched), hresult::kFalse);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(out[0].ToLong(), 30);
  EXPECT_EQ(clone->Next(1, out, &fetched), hresult::kOk);
  EXPECT_EQ(out[0].ToLong(), 30);
  EXPECT_EQ(e->Reset(), hresult::kOk);
  EXPECT_EQ(e->Skip(3), hresult::kOk);
  EXPECT_EQ(e->Next(1, out, &fetched), hresult::kFalse);
  EXPECT_EQ(fetched, 0u);
}

}  // namespace
}  // namespace dorvak
