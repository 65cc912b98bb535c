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

// Fields as the parser adds them: places in a held body, their Forms made when reached.
// Values decode as BytesToText does: every byte but the last.
Text Ascii(std::string_view bytes) { return bytes.empty() ? Text() : Text(bytes.begin(), bytes.end() - 1); }

struct Field {
  std::string_view name;  // ASCII, a stretch of the body
  std::string_view value;
};

// Holds `body` and adds a field for each "name=value\r;" in it (the \r is the byte that
// ends every value), the names as the body's bytes.
void AddFields(Forms& forms, const ByteString& body) {
  forms.Fields().Hold(body, &Ascii);
  const std::string_view all = body.view();
  for (size_t at = 0; at < all.size();) {
    const size_t eq = all.find('=', at), end = all.find(';', at);
    forms.Fields().AddField(all.substr(at, eq - at), all.substr(eq + 1, end - eq - 1));
    at = end + 1;
  }
}

TEST(FormsTest, FieldsFromHeldBodiesByKeyPositionAndForEach) {
  Ref<Forms> forms = MakeRef<Forms>();
  AddFields(*forms, ByteString::Copy("pick=red\r;x=1\r;PICK=blue\r;=anon\r;"));
  forms->Add(u"added", u"by Add", u"added");
  // A second body after the first: each field reads its own.
  AddFields(*forms, ByteString::Copy("late=2\r;x=3\r;"));
  // A name decoded from the code page, with its value in a third body.
  const ByteString third = ByteString::Copy("zh\r");
  forms->Fields().Hold(third, &Ascii);
  forms->Fields().AddField(Text(u"\u4E2D"), third.view());
  EXPECT_EQ(forms->get_Count(), 8);

  struct Lookup {
    Variant index;
    const char16_t* name;  // null: no object and a "Forms.Item: Err " text
    const char16_t* value;
    const char16_t* error;
  };
  const Lookup lookups[] = {
      {Variant(u"Pick"), u"pick", u"red", u""},  // the first of a key, any letter case
      {Variant(Long{3}), u"PICK", u"blue", u""},
      {Variant(u""), nullptr, nullptr, u"Forms.Item: Err 5 Invalid procedure call or argument"},
      {Variant(Long{4}), u"", u"anon", u""},
      {Variant(u"ADDED"), u"added", u"by Add", u""},
      {Variant(u"late"), u"late", u"2", u""},
      {Variant(Long{7}), u"x", u"3", u""},
      {Variant(u"x"), u"x", u"1", u""},
      {Variant(u"\u4E2D"), u"\u4E2D", u"zh", u""},
      {Variant(Long{9}), nullptr, nullptr, u"Forms.Item: Err 9 Subscript out of range"},
      {Variant(u"nope"), nullptr, nullptr, u"Forms.Item: Err 5 Invalid procedure call or argument"},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(ToUtf8(l.index.ToText()));
    Variant index = l.index;
    Ref<_Form> item = forms->get_Item(&index);
    EXPECT_EQ(Record().Description, l.error);
    if (!l.name) {
      EXPECT_FALSE(item);
      continue;
    }
    ASSERT_TRUE(item);
    EXPECT_EQ(item->get_sName(), l.name);
    EXPECT_EQ(item->get_Value(), l.value);
  }
  EXPECT_EQ(NamesInForEachOrder(*forms), (std::vector<Text>{u"pick=red", u"x=1", u"PICK=blue", u"=anon",
                                                            u"added=by Add", u"late=2", u"x=3", u"\u4E2D=zh"}));
  // One Form a field: by key, by position and for-each all reach the same object.
  Variant key(u"x"), first(Long{2});
  Ref<_Form> by_key = forms->get_Item(&key);
  EXPECT_EQ(by_key, forms->get_Item(&first));
  Ref<EnumVariant> e = Ref<Unknown>(forms->get_NewEnum()).As<EnumVariant>();
  Variant items[2];
  uint32_t fetched = 0;
  ASSERT_EQ(e->Next(2, items, &fetched), hresult::kOk);
  EXPECT_EQ(items[1].dispatch_value(), Ref<Dispatch>(by_key).get());
  // A Form outlives its list and reads its texts from the bodies that the store keeps.
  Variant late(u"late");
  Ref<_Form> kept = forms->get_Item(&late);
  forms.Reset();
  items[0] = items[1] = Variant();
  e.Reset();
  EXPECT_EQ(kept->get_sName(), u"late");
  EXPECT_EQ(kept->get_Value(), u"2");
}

// Keys are indexed when first searched: keys added after a search are found too, the
// first of each still wins, and fields on both sides of a block's edge read their own.
TEST(FormsTest, KeysAddedAfterASearchAndAcrossBlocks) {
  Ref<Forms> forms = MakeRef<Forms>();
  std::string first, second;
  for (int i = 0; i < 1500; ++i) first += "f" + std::to_string(i) + "=" + std::to_string(i) + "\r;";
  for (int i = 1400; i < 2100; ++i) second += "F" + std::to_string(i) + "=again " + std::to_string(i) + "\r;";
  AddFields(*forms, ByteString::Copy(first));
  Variant probe(u"f1023");
  EXPECT_EQ(forms->get_Item(&probe)->get_Value(), u"1023");
  AddFields(*forms, ByteString::Copy(second));
  ASSERT_EQ(forms->get_Count(), 2200);
  struct Case {
    const char16_t* key;
    const char16_t* value;
  };
  const Case cases[] = {{u"f0", u"0"},        {u"F1023", u"1023"}, {u"f1024", u"1024"}, {u"f1499", u"1499"},
                        {u"f1400", u"1400"},  {u"f1500", u"again 1500"}, {u"f1947", u"again 1947"},
                        {u"f1948", u"again 1948"}, {u"f2099", u"again 2099"}};
  for (const Case& c : cases) {
    Variant index(c.key);
    Ref<_Form> item = forms->get_Item(&index);
    ASSERT_TRUE(item) << ToUtf8(c.key);
    EXPECT_EQ(item->get_Value(), c.value) << ToUtf8(c.key);
  }
  Variant last(Long{2200});
  EXPECT_EQ(forms->get_Item(&last)->get_sName(), u"F2099");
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
  // Each success follows a failure: a lookup that succeeds clears what the last one left.
  struct Lookup {
    Variant index;
    const char16_t* file_name;  // null: no object
    const char16_t* error;
  };
  const Lookup lookups[] = {
      {Variant(u"nope"), nullptr, u"Files.Item: Err 5 Invalid procedure call or argument"},
      {Variant(u"F"), u"a.txt", u""},  // the first of a key, any letter case
      {Variant(Long{3}), nullptr, u"Files.Item: Err 9 Subscript out of range"},
      {Variant(Long{2}), u"b.txt", u""},
  };
  for (Lookup l : lookups) {
    SCOPED_TRACE(ToUtf8(l.index.ToText()));
    Ref<_File> item = files->get_Item(&l.index);
    EXPECT_EQ(item ? item->get_FileName() : Text(u"<none>"), l.file_name ? l.file_name : u"<none>");
    EXPECT_EQ(Record().Description, l.error);
  }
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
