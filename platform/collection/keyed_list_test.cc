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
