// The Dictionary's hash index against its order: removals leave holes that are closed
// later, and keys of every kind stay apart across that.
#include "runtime/scripting/dictionary.h"

#include <gtest/gtest.h>

#include <vector>

namespace dorvak::runtime {
namespace {

Variant Call(Dispatch* d, const char16_t* name, std::vector<Variant> args = {}) {
  return CallMethod(d, name, args);
}

TEST(DictionaryTest, RemovalsKeepTheOrderAndEveryOtherKey) {
  Ref<Dispatch> d = MakeDictionary();
  for (Long i = 0; i < 100; ++i) Call(d.get(), u"Add", {Variant(i), Variant(Text(u"v") + DecimalText(i))});
  Call(d.get(), u"Add", {Variant(u"7"), Variant(u"text seven")});
  // Enough removals that the holes outnumber the entries, and the index is rebuilt.
  for (Long i = 0; i < 100; ++i) {
    if (i % 10 != 7) Call(d.get(), u"Remove", {Variant(i)});
  }
  EXPECT_EQ(GetProperty(d.get(), u"Count").ToLong(), 11);
  Variant keys = Call(d.get(), u"Keys");
  const SafeArray& k = *keys.array_value();
  ASSERT_EQ(k.items.size(), 11u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(k.items[i].ToLong(), static_cast<Long>(i * 10 + 7));
  EXPECT_EQ(k.items[10].ToText(), u"7");
  Variant seven[1] = {Variant(Long{7})};
  EXPECT_EQ(GetProperty(d.get(), u"Item", seven).ToText(), u"v7");
  Variant text_seven[1] = {Variant(u"7")};
  EXPECT_EQ(GetProperty(d.get(), u"Item", text_seven).ToText(), u"text seven");
  EXPECT_EQ(Call(d.get(), u"Exists", {Variant(Long{8})}).ToBoolean(), kFalse);
  // A key added after the rebuild goes to the end.
  Call(d.get(), u"Add", {Variant(u"last"), Variant(Long{1})});
  Variant again = Call(d.get(), u"Keys");
  EXPECT_EQ(again.array_value()->items.back().ToText(), u"last");
}

TEST(DictionaryTest, KeysOfEachKindAreApart) {
  Ref<Dispatch> d = MakeDictionary();
  const Variant keys[] = {Variant(), Variant::Null(), Variant::Bool(true), Variant(Long{-1}), Variant(u""),
                          Variant(u"-1"), Variant(0.5), Variant(MakeDictionary())};
  for (const Variant& k : keys) Call(d.get(), u"Add", {k, Variant(u"x")});
  EXPECT_EQ(GetProperty(d.get(), u"Count").ToLong(), 8);
  for (const Variant& k : keys) {
    try {
      Call(d.get(), u"Add", {k, Variant(u"again")});
      ADD_FAILURE() << "a second Add of a key";
    } catch (const Failure& f) {
      EXPECT_EQ(f.Number, 457);
    }
  }
  // The same number in another type is the same key.
  EXPECT_EQ(Call(d.get(), u"Exists", {Variant::Int16(-1)}).ToBoolean(), kTrue);
  EXPECT_EQ(Call(d.get(), u"Exists", {Variant::Single(0.5f)}).ToBoolean(), kTrue);
}

}  // namespace
}  // namespace dorvak::runtime
