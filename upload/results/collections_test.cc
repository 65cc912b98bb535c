// Forms and Files as a script meets them: Add, Item by key and position, Count, for-each,
// the texts in the error record, and items created directly.
#include "upload/results/collections.h"

#include <gtest/gtest.h>

#include <vector>

namespace dorvak::upload {
namespace {

const ErrRecord& Record() { return ThreadErrRecord(); }

std::vector<Text> NamesInForEachOrder(Forms& forms) {
  std::vector<Text> names;
  Ref<EnumVariant> e = Ref<Unknown>(forms.get_NewEnum()).As<EnumVariant>();
  Variant item;
  uint32_t fetched = 0;
  while (e->Next(1, &item, &fetched) == hresult::kOk) {
    names.push_back(GetProperty(item.dispatch_value(), u"sName").ToText() + u"=" +
                    DefaultValue(item.dispatch_value()).ToText());
  }
  return names;
}

TEST(FormsTest, AddItemCountAndOrder) {
  Ref<Forms> forms = MakeRef<Forms>();
  forms->Add(u"a", u"1", u"a");
  forms->Add(u"", u"unnamed", u"");
  forms->Add(u"B", u"2", u"B");
  EXPECT_EQ(Record().Description, u"");
  EXPECT_EQ(forms->get_Count(), 3);

  struct Lookup {
    Variant index;
    const char16_t* value;  // null: no object and a "Forms.Item: Err " text
    const char16_t* error;
  };
  // Each success follows a failure: a lookup that succeeds clears what the last one left.
  const Lookup lookups[] = {
      {Variant(u""), nullptr, u"Forms.Item: Err 5 Invalid procedure call or argument"},
      {Variant(u"a"), u"1", u""},
      {Variant(u"2"), nullptr, u"Forms.Item: Err 5 Invalid procedure call or argument"},
      {Variant(u"b"), u"2", u""},  // keys ignore letter case
      {Variant(Long{0}), nullptr, u"Forms.Item: Err 9 Subscript out of range"},
      {Variant(Long{2}), u"unnamed", u""},
      {Variant(Long{4}), nullptr, u"Forms.Item: Err 9 Subscript out of range"},
      {Variant(3.0), u"2", u""},
  };
  for (Lookup l : lookups) {
    SCOPED_TRACE(ToUtf8(l.index.ToText()));
    Ref<_Form> item = forms->get_Item(&l.index);
    if (l.value) {
      ASSERT_TRUE(item);
      EXPECT_EQ(item->get_Value(), l.value);
    } else {
      EXPECT_FALSE(item);
    }
    EXPECT_EQ(Record().Description, l.error);
  }
  EXPECT_EQ(NamesInForEachOrder(*forms), (std::vector<Text>{u"a=1", u"=unnamed", u"B=2"}));
}

TEST(FormsTest, ARepeatedNameKeepsEveryItemAndTheKeyReachesTheFirst) {
  Ref<Forms> forms = MakeRef<Forms>();
  forms->Add(u"pick", u"red", u"pick");
  Ref<Form> second = forms->Add(u"pick", u"blue", u"Pick");
  EXPECT_EQ(Record().Number, 0);
  EXPECT_EQ(Record().Description, u"");
  EXPECT_EQ(second->get_Value(), u"blue");
  EXPECT_EQ(forms->get_Count(), 2);
  Variant key(u"pick");
  EXPECT_EQ(forms->get_Item(&key)->get_Value(), u"red");
  EXPECT_EQ(NamesInForEachOrder(*forms), (std::vector<Text>{u"pick=red", u"pick=blue"}));
}

TEST(FilesTest, AddSetsFieldsAndSharesTheData) {
  Ref<Files> files = MakeRef<Files>();
  ByteString data = ByteString::Copy("XYZ\r");
  Ref<File> file = files->Add(u"f", u"a.txt", u"txt", Variant(data));
  Ref<File> again = files->Add(u"F", u"b.txt", u"txt", Variant(data));
  EXPECT_EQ(Record().Description, u"");
  EXPECT_EQ(file->get_FileName(), u"a.txt");
  EXPECT_EQ(file->get_ExtName(), u"txt");
  EXPECT_EQ(file->get_FileSize(), 0);  // the parser sets it, not Add
  EXPECT_EQ(file->Data().ToBytes().data(), data.data());
  EXPECT_EQ(files->get_Count(), 2);
  Variant second(Long{2});
  EXPECT_EQ(files->get_Item(&second)->get_FileName(), u"b.txt");
  Variant missing(u"nope");
  EXPECT_FALSE(files->get_Item(&missing));
  EXPECT_EQ(Record().Description, u"Files.Item: Err 5 Invalid procedure call or argument");
}

TEST(CollectionsTest, EmptyCollectionAndItemsCreatedDirectly) {
  Ref<Files> files = MakeRef<Files>();
  EXPECT_EQ(files->get_Count(), 0);
  Variant first(Long{1});
  EXPECT_FALSE(files->get_Item(&first));
  EXPECT_EQ(Record().Description, u"Files.Item: Err 9 Subscript out of range");
  Ref<EnumVariant> e = files->get_NewEnum().As<EnumVariant>();
  EXPECT_EQ(Record().Description, u"");  // NewEnum arms and so clears
  Variant item;
  uint32_t fetched = 7;
  EXPECT_EQ(e->Next(1, &item, &fetched), hresult::kFalse);
  EXPECT_EQ(fetched, 0u);

  Ref<File> file = MakeRef<File>();
  EXPECT_EQ(file->get_FileName(), u"");
  EXPECT_EQ(file->get_FileSize(), 0);
  EXPECT_EQ(file->SizeAllowed(), kFalse);
  EXPECT_EQ(file->ExtAllowed(), kFalse);
  EXPECT_TRUE(file->Data().IsEmpty());
  Ref<Form> form = MakeRef<Form>();
  EXPECT_EQ(form->get_sName(), u"");
  EXPECT_EQ(form->get_Value(), u"");
}

}  // namespace
}  // namespace dorvak::upload
