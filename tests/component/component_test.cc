// The component through its public road only: the library registered with dorvak-regsvr,
// classes created through the registry and their factories, members called by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/automation/class_factory.h"
#include "platform/automation/enum_variant.h"
#include "platform/automation/registry.h"
#include "tests/fixtures/memory_host.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/fixtures/temp_dir.h"
#include "upload/frame/automation.h"

namespace dorvak {
namespace {

using testing::MemoryHost;
using testing::MultipartBody;
using testing::TempDir;

// Runs a shell command and returns all it prints. The shell splits the string, so arguments must
// need no quoting. Error output is merged in, which lets a failed check show the tool's message.
std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  int rc = pclose(pipe);
  // pclose returns a wait status and not the exit code: exit code 1 arrives as 256 on Linux. The
  // macro takes the code out again.
  if (status) *status = WEXITSTATUS(rc);
  return output;
}

// Each call is a separate process, so what it registers reaches a test only through the files in
// `state`.
std::string Regsvr(const std::string& state, const std::string& args, int* status = nullptr) {
  return RunCommand(std::string(DORVAK_REGSVR) + " --state-dir " + state + " " + args, status);
}

class ComponentTest : public ::testing::Test {
 protected:
  // Registers the library once for all tests of the suite, in a folder of its own. The order
  // matters: the tool writes the entries first, then this process is pointed at the same folder,
  // where CreateObject looks up its classes.
  static void SetUpTestSuite() {
    state_ = new TempDir();
    int status = 0;
    std::string out = Regsvr(state_->path(), DORVAK_LIBRARY, &status);
    ASSERT_EQ(status, 0) << out;
    registry::SetStateDir(state_->path());
  }
  static void TearDownTestSuite() { delete state_; }

  // Takes the arguments by value so that a test can write them as a braced list.
  static Variant Get(Dispatch* o, const char16_t* name, std::vector<Variant> args = {}) {
    return GetProperty(o, name, args);
  }
  static Variant Call(Dispatch* o, const char16_t* name, std::vector<Variant> args = {}) {
    return CallMethod(o, name, args);
  }
  // Goes by identifier and hands back the status and the error details, for the tests that check
  // refusals.
  static HResult RawInvoke(Dispatch* o, DispId id, uint16_t flags, std::vector<Variant> args, ExcepInfo* e,
                           Variant* result = nullptr) {
    return o->Invoke(id, flags, args, result, e);
  }
  // An UpLoad that has read `body` on the in-memory host.
  Ref<Dispatch> ReadUpload(const std::string& body) {
    // The host has to be complete before OnStartPage passes its context on, and the limits have to
    // be set before readdatas applies them.
    host_.SetBody(body);
    // The site's folder with a slash at its end; files saved without a path land there.
    host_.SetServerVariable(u"APPL_PHYSICAL_PATH", FromUtf8(site_.path()) + u"/");
    Ref<Dispatch> up = registry::CreateObject("DorvakUpLoad.UpLoad");
    Call(up.get(), u"OnStartPage", {host_.Context()});
    PutProperty(up.get(), u"AllowExtName", u"txt,bin");
    // Given as a text although the property is a Long: the put converts it, as it must for a
    // script.
    PutProperty(up.get(), u"FileMaxSize", Variant(u"1000"));
    // Has to follow OnStartPage. Without a context this put fails with error 91, as
    // DispatchIdentifiersAndRefusals shows.
    PutProperty(up.get(), u"ID", u"k");
    EXPECT_TRUE(Call(up.get(), u"readdatas").ToBoolean());
    return up;
  }
  // Walks a collection the way a script's For Each does: ask for the enumerator by its reserved
  // identifier, query it for EnumVariant, then take one item at a time. Returns the named member
  // of each item, in order.
  static std::vector<Text> ForEach(Dispatch* collection, const char16_t* member) {
    Variant enumerator;
    ExcepInfo e;
    EXPECT_EQ(RawInvoke(collection, kDispIdNewEnum, kDispatchPropertyGet, {}, &e, &enumerator), hresult::kOk);
    Ref<EnumVariant> it = Ref<Unknown>(enumerator.unknown_value()).As<EnumVariant>();
    std::vector<Text> seen;
    Variant item;
    uint32_t fetched;
    while (it->Next(1, &item, &fetched) == hresult::kOk) seen.push_back(Get(item.dispatch_value(), member).ToText());
    return seen;
  }

  // Shared by the whole suite and made in SetUpTestSuite, while host_ and site_ below are new for
  // each test.
  static TempDir* state_;
  MemoryHost host_;
  TempDir site_;
};
TempDir* ComponentTest::state_ = nullptr;

TEST_F(ComponentTest, AnUploadFromStartToSave) {
  std::string body = MultipartBody()
                         .Field("note", "hello")
                         .Field("pick", "a")
                         .Field("pick", "b")
                         .File("f", "C:\\docs\\one.txt", "first file")
                         .File("f", "two.bin", std::string("\x00\x01\x02", 3))
                         .Build();
  Ref<Dispatch> up = ReadUpload(body);
  EXPECT_EQ(Get(up.get(), u"ErrDescription").ToText(), u"");
  // Progress counts the whole body, boundaries and part headers included, not just the files'
  // bytes.
  EXPECT_EQ(Get(up.get(), u"Progress").ToLong(), static_cast<Long>(body.size()));
  EXPECT_EQ(Get(up.get(), u"ProgressPercent").ToLong(), 100);
  EXPECT_EQ(Get(up.get(), u"AllowExtName").ToText(), u"txt,bin");

  Ref<Dispatch> forms = Get(up.get(), u"Forms").ToDispatch();
  Ref<Dispatch> files = Get(up.get(), u"Files").ToDispatch();
  EXPECT_EQ(Get(forms.get(), u"Count").ToLong(), 3);
  // Two fields named "pick" stay two items, so Count is 3 and both values appear in the order
  // sent.
  EXPECT_EQ(ForEach(forms.get(), u"Value"), (std::vector<Text>{u"hello", u"a", u"b"}));
  // The first file was sent as "C:\docs\one.txt"; only the part after the last backslash is kept.
  EXPECT_EQ(ForEach(files.get(), u"FileName"), (std::vector<Text>{u"one.txt", u"two.bin"}));

  // The collection called with a key and its Item reach the same item; a Form used as a
  // text gives its Value.
  ExcepInfo e;
  Variant by_default;
  // Both flags together are what a script's forms("note") sends, where a call and a property read
  // look alike.
  ASSERT_EQ(RawInvoke(forms.get(), kDispIdValue, kDispatchMethod | kDispatchPropertyGet, {Variant(u"note")}, &e,
                      &by_default),
            hresult::kOk);
  Variant by_item = Call(forms.get(), u"Item", {Variant(u"note")});
  // The same pointer, so both routes return the collection's own item and not a copy.
  EXPECT_EQ(by_default.dispatch_value(), by_item.dispatch_value());
  EXPECT_EQ(by_item.ToText(), u"hello");
  EXPECT_EQ(Get(by_item.dispatch_value(), u"sName").ToText(), u"note");

  // SaveAs without NewFileName stores under the file's own name.
  for (Long i = 1; i <= 2; ++i) {
    // Items are numbered from 1, as in Visual Basic.
    Variant file = Call(files.get(), u"Item", {Variant(i)});
    EXPECT_TRUE(Call(file.dispatch_value(), u"SaveAs", {Variant::Bool(true), Variant(u"")}).ToBoolean());
    EXPECT_EQ(Get(up.get(), u"ErrDescription").ToText(), u"0");
  }
  EXPECT_EQ(site_.Read("one.txt"), "first file");
  // The length is given because the data starts with a zero byte; without it the string would be
  // empty.
  EXPECT_EQ(site_.Read("two.bin"), std::string("\x00\x01\x02", 3));
  Variant second = Call(files.get(), u"Item", {Variant(Long{2})});
  EXPECT_EQ(Get(second.dispatch_value(), u"FileSize").ToLong(), 3);
  EXPECT_EQ(Get(second.dispatch_value(), u"ExtName").ToText(), u"bin");

  Call(up.get(), u"OnEndPage");
  // OnEndPage has removed the progress entry, so the check on the next line reads the host's
  // record of stores instead of the current values.
  EXPECT_EQ(host_.Values().count(u"k"), 0u);
  EXPECT_EQ(host_.StoresUnder(u"k").front(), u"100,1,1");
}

TEST_F(ComponentTest, DispatchIdentifiersAndRefusals) {
  Ref<Dispatch> up = registry::CreateObject("dorvakupload.upload");  // names ignore letter case
  // Members are looked up without regard to case as well.
  EXPECT_EQ(IdOfName(up.get(), u"READDATAS"), 0x60030010);
  EXPECT_EQ(IdOfName(up.get(), u"ID"), 0x68030000);
  Text unknown[1] = {u"Nope"};
  DispId id;
  EXPECT_EQ(up->GetIDsOfNames(unknown, &id), hresult::kUnknownName);

  ExcepInfo e;
  // ID has no get; a read-only property refuses a let.
  EXPECT_EQ(RawInvoke(up.get(), 0x68030000, kDispatchPropertyGet, {}, &e), hresult::kMemberNotFound);
  // The status is the same for both refusals; only the number tells them apart, 438 for the
  // missing get and 450 for the read-only property.
  EXPECT_EQ(e.Number, 438);
  EXPECT_EQ(RawInvoke(up.get(), 0x68030007, kDispatchPropertyPut, {Variant(u"x")}, &e), hresult::kMemberNotFound);
  EXPECT_EQ(e.Number, 450);
  // "1000" converts to a Long in ReadUpload; "many" cannot, so the put is refused.
  EXPECT_EQ(RawInvoke(up.get(), 0x68030001, kDispatchPropertyPut, {Variant(u"many")}, &e), hresult::kTypeMismatch);
  EXPECT_EQ(e.Number, 13);
  // ReadDatas takes no argument, so even one is too many.
  EXPECT_EQ(RawInvoke(up.get(), 0x60030010, kDispatchMethod, {Variant(Long{1})}, &e), hresult::kBadParamCount);
  EXPECT_EQ(RawInvoke(up.get(), 0x12345, kDispatchMethod, {}, &e), hresult::kMemberNotFound);

  // A failure inside a member reaches the caller as a status with its number and text.
  EXPECT_EQ(RawInvoke(up.get(), 0x68030000, kDispatchPropertyPut, {Variant(u"key")}, &e), hresult::kException);
  EXPECT_EQ(e.Number, 91);
  EXPECT_EQ(e.Description, u"Object variable or With block variable not set");

  // The same object through its interface's own slots.
  Ref<upload::_UpLoad> direct = up.As<upload::_UpLoad>();
  ASSERT_TRUE(direct);
  direct->put_FileMaxSize(-1);
  EXPECT_EQ(Get(up.get(), u"FileMaxSize").ToLong(), -1);
  PutProperty(up.get(), u"AllowExtName", u" jpg, gif ");
  EXPECT_EQ(direct->get_AllowExtName(), u" jpg, gif ");
}

TEST_F(ComponentTest, ItemsAndCollectionsCreatedDirectly) {
  Ref<Dispatch> file = registry::CreateObject("DorvakUpLoad.File");
  // A File that belongs to no upload reports failure through its result instead of raising an
  // error.
  EXPECT_FALSE(Call(file.get(), u"SaveAs", {Variant::Bool(false), Variant(u"")}).ToBoolean());
  Ref<Dispatch> up = registry::CreateObject("DorvakUpLoad.UpLoad");
  // This UpLoad was created after the failed SaveAs and still shows its error, so the text is
  // shared between objects and not kept in each one.
  EXPECT_EQ(Get(up.get(), u"ErrDescription").ToText(), u"5");
  Ref<Dispatch> files = registry::CreateObject("DorvakUpLoad.Files");
  EXPECT_EQ(Get(files.get(), u"Count").ToLong(), 0);
  EXPECT_TRUE(ForEach(files.get(), u"FileName").empty());
  Variant none = Call(files.get(), u"Item", {Variant(Long{1})});
  // An index out of range gives an empty object, and the reason is left in ErrDescription, where
  // the UpLoad below finds it.
  EXPECT_EQ(none.dispatch_value(), nullptr);
  EXPECT_EQ(Get(up.get(), u"ErrDescription").ToText(), u"Files.Item: Err 9 Subscript out of range");
  Ref<Dispatch> progress = registry::CreateObject("DorvakUpLoad.Progress");
  // Put without OnStartPage: the call itself goes through, the counters show 100 and 2, and the
  // failure is only recorded in the text.
  PutProperty(progress.get(), u"ID", u"k");
  EXPECT_EQ(Get(progress.get(), u"CountByte").ToLong(), 100);
  EXPECT_EQ(Get(progress.get(), u"Percent").ToLong(), 2);
  // The first 17 characters are exactly the prefix, up to the blank before the number, so the
  // number itself is left open.
  EXPECT_EQ(Get(up.get(), u"ErrDescription").ToText().substr(0, 17), u"Progress.ID: Err ");
}

TEST_F(ComponentTest, CanUnloadOnlyWhenNoObjectOrLockIsLeft) {
  registry::CreateObject("DorvakUpLoad.Form");  // loads the library, and the object goes at once
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so this also proves
  // that the line above loaded it. The handle holds a reference of its own, returned by dlclose at
  // the end.
  void* handle = dlopen(DORVAK_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto can_unload = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(handle, "DllCanUnloadNow"));
  auto get_class = reinterpret_cast<DllGetClassObjectFunction>(dlsym(handle, "DllGetClassObject"));
  EXPECT_EQ(can_unload(), hresult::kOk);
  {
    Ref<Dispatch> up = registry::CreateObject("DorvakUpLoad.UpLoad");
    Ref<Dispatch> forms = Get(up.get(), u"Forms").ToDispatch();
    // Releases the UpLoad while one of its collections is still held; that alone must keep the
    // library in use.
    up.Reset();
    EXPECT_EQ(can_unload(), hresult::kFalse);  // the collection is still alive
  }
  EXPECT_EQ(can_unload(), hresult::kOk);

  registry::ClassEntry entry;
  ASSERT_TRUE(registry::FindClass("DorvakUpLoad.Form", &entry));
  void* raw = nullptr;
  ASSERT_EQ(get_class(&entry.clsid, &ClassFactory::kIid, &raw), hresult::kOk);
  // Adopt takes over the reference that get_class returned, without adding another.
  Ref<ClassFactory> factory = Ref<ClassFactory>::Adopt(static_cast<ClassFactory*>(raw));
  factory->LockServer(true);
  EXPECT_EQ(can_unload(), hresult::kFalse);
  factory->LockServer(false);
  // The factory is still held here and the answer is kOk again: a lock keeps the library loaded, a
  // mere reference to the factory does not.
  EXPECT_EQ(can_unload(), hresult::kOk);
  Guid unknown{1, 2, 3, {4}};
  EXPECT_EQ(get_class(&unknown, &ClassFactory::kIid, &raw), hresult::kClassNotAvailable);
  dlclose(handle);
}

TEST(RegistrationTest, RegisterTwiceThenUnregisterRemovesExactlyWhatItWrote) {
  TempDir state;
  // An entry of another component, there to show at the end that unregistering leaves it alone.
  state.Write("classes", "progid\tOther.Thing\t{00000000-0000-0000-0000-000000000001}\n");
  int status = 0;
  Regsvr(state.path(), DORVAK_LIBRARY, &status);
  ASSERT_EQ(status, 0);
  std::string out = Regsvr(state.path(), DORVAK_LIBRARY, &status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(out.find("DorvakUpLoad.Progress"), std::string::npos) << out;
  std::string file = state.Read("classes");
  size_t entries = 0;
  for (size_t at = file.find("progid\tDorvakUpLoad."); at != std::string::npos;
       at = file.find("progid\tDorvakUpLoad.", at + 1)) {
    ++entries;
  }
  // One entry for each of the six classes after two registrations, so the second replaced the
  // first and did not add to it.
  EXPECT_EQ(entries, 6u);
  EXPECT_NE(file.find("\tApartment\t"), std::string::npos);

  Regsvr(state.path(), std::string("-u ") + DORVAK_LIBRARY, &status);
  ASSERT_EQ(status, 0);
  file = state.Read("classes");
  EXPECT_EQ(file.find("DorvakUpLoad"), std::string::npos) << file;
  EXPECT_NE(file.find("Other.Thing"), std::string::npos);
}

TEST(RegistrationTest, UnknownClassNamesItself) {
  TempDir state;
  registry::SetStateDir(state.path());
  try {
    registry::CreateObject("No.Such");
    // Reached only if CreateObject returns; the error has to come as a Failure.
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(f.Number, 429);
    EXPECT_NE(f.Description.find(u"No.Such"), Text::npos);
  }
}

// The printed type information against the component's contract, member by member.
TEST(TypeLibraryTest, PrintedTablesMatchTheContract) {
  int status = 0;
  std::string out = RunCommand(std::string(DORVAK_REGSVR) + " --typelib " + DORVAK_LIBRARY, &status);
  ASSERT_EQ(status, 0) << out;
  // The order counts: interfaces and members must be printed exactly as listed, and each number is
  // a member's position within its interface.
  const char* const expected[] = {
      "interface _UpLoad",
      "  1: [id(0x60030008)] void OnStartPage([in, out] Object PassedScriptingContext)",
      "  2: [id(0x60030009)] void OnEndPage()",
      "  3: [id(0x68030007), propget] String ErrDescription()",
      "  4: [id(0x68030006), propget] Long ProgressPercent()",
      "  5: [id(0x68030005), propget] Long Progress()",
      "  6: [id(0x68030004), propget] _Forms Forms()",
      "  7: [id(0x68030003), propget] _Files Files()",
      "  8: [id(0x68030002), propget] String AllowExtName()",
      "  9: [id(0x68030002), propput] void AllowExtName([in] String value)",
      "  10: [id(0x68030001), propget] Long FileMaxSize()",
      "  11: [id(0x68030001), propput] void FileMaxSize([in] Long value)",
      "  12: [id(0x60030010)] Boolean ReadDatas()",
      "  13: [id(0x68030000), propput] void ID([in] String value)",
      "interface _Files",
      "  1: [id(0), propget, default] _File Item([in, out] Variant vntIndexKey)",
      "  2: [id(0x68030000), propget] Long Count()",
      "  3: [id(-4), propget, hidden] Unknown NewEnum()",
      "interface _File",
      "  1: [id(0x60030007)] Boolean SaveAs([in] Boolean OverWrite, [in] String Path, [in, optional] String "
      "NewFileName)",
      "  2: [id(0x68030003), propget] Long FileSize()",
      "  3: [id(0x68030002), propget] String ExtName()",
      "  4: [id(0x68030001), propget] String FileName()",
      "interface _Forms",
      "  1: [id(0), propget, default] _Form Item([in, out] Variant vntIndexKey)",
      "  2: [id(0x68030000), propget] Long Count()",
      "  3: [id(-4), propget, hidden] Unknown NewEnum()",
      "interface _Form",
      "  1: [id(0x68030000), propget] String sName()",
      "  2: [id(0), propget, default] String Value()",
      "interface _Progress",
      "  1: [id(0x60030004)] void OnStartPage([in, out] Object PassedScriptingContext)",
      "  2: [id(0x60030005)] void OnEndPage()",
      "  3: [id(0x68030003), propget] Long Percent()",
      "  4: [id(0x68030002), propget] Long ReadByte()",
      "  5: [id(0x68030001), propget] Long CountByte()",
      "  6: [id(0x68030000), propput] void ID([in] String value)",
  };
  std::vector<std::string> printed;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // "interface " is 10 characters long, so the search from there finds the blank after the name
    // and cuts off what follows. With no such blank, find gives npos and the line stays whole.
    if (line.rfind("interface ", 0) == 0) line = line.substr(0, line.find(' ', 10));
    // Keeps the interface headings and the indented member lines. The class lines are dropped here
    // and looked for in the full output below.
    if (line.rfind("interface ", 0) == 0 || line.rfind("  ", 0) == 0) printed.push_back(line);
  }
  // Has to stop the test on a mismatch, because the loop uses the printed count to index
  // `expected`.
  ASSERT_EQ(printed.size(), std::size(expected)) << out;
  for (size_t i = 0; i < printed.size(); ++i) EXPECT_EQ(printed[i], expected[i]);
  for (const char* cls : {"UpLoad", "Files", "File", "Forms", "Form", "Progress"}) {
    // The blank after the name keeps "Form" from being found in "Forms", and "File" in "Files".
    EXPECT_NE(out.find(std::string("class DorvakUpLoad.") + cls + " "), std::string::npos) << cls;
  }
}

}  // namespace
}  // namespace dorvak
