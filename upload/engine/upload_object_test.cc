// UpLoad's page hooks and properties: what is stored in and removed from the session, and
// which collections a script gets before, during and after a page.
#include "upload/engine/upload_object.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/fixtures/failure_number.h"

#include "tests/fixtures/multipart_body.h"
#include "tests/fixtures/upload_page.h"

namespace dorvak::upload {
namespace {

using testing::MemoryHost;
using testing::MultipartBody;
using testing::UploadPage;
using Event = MemoryHost::Event;

using testing::FailureNumber;

TEST(UpLoadTest, StartPageTakesTheHostObjectsAndAppPath) {
  UploadPage page;
  page.host.SetServerVariable(u"APPL_PHYSICAL_PATH", u"/srv/site/");
  Variant context = page.host.Context();
  page.up->OnStartPage(&context);
  page.host.SetBody(MultipartBody("AB").File("f", "a.txt", "x").Build());
  page.up->ReadDatas();
  EXPECT_EQ(static_cast<File*>(page.file(u"f").get())->BasePath(), u"/srv/site/");
}

TEST(UpLoadTest, IdAssignments) {
  UploadPage page;
  page.up->put_ID(u"");
  page.up->put_ID(u"   ");
  EXPECT_TRUE(page.host.Log().empty());
  page.up->put_ID(u"one");
  page.up->put_ID(u"two");
  EXPECT_EQ(page.host.Log(), (std::vector<Event>{{Event::kStore, u"one", u"100,1,1"},
                                                 {Event::kStore, u"two", u"100,1,1"}}));
  EXPECT_EQ(page.up->ProgressText(), u"100,1,1");
  page.up->OnEndPage();
  EXPECT_EQ(page.host.Log().back(), (Event{Event::kRemove, u"two", {}}));
  EXPECT_EQ(page.host.Values().count(u"one"), 1u);
  EXPECT_EQ(page.host.Values().count(u"two"), 0u);
}

TEST(UpLoadTest, IdWithoutASessionFailsAfterStoringThePlaceholderText) {
  Ref<UpLoad> up = MakeRef<UpLoad>();
  up->put_ID(u"   ");  // a blank ID needs no session
  EXPECT_EQ(FailureNumber([&] { up->put_ID(u"k"); }), 91);
  EXPECT_EQ(up->ProgressText(), u"100,1,1");
}

// Through the automation surface, as a script calls: a failure that leaves a member is
// first written to the record, so that the script's error and ErrDescription agree. The
// page hooks and refusals of the call itself leave the record alone.
TEST(UpLoadTest, SurfaceFailuresBecomeTheRecordExceptForHooksAndRefusals) {
  auto failure_of = [](auto&& call) -> Failure {
    try {
      call();
    } catch (const Failure& f) {
      return f;
    }
    return Failure{0, Text()};
  };
  // An item without content: SaveAs leaves "5".
  auto seed = [] { MakeRef<File>()->SaveAs(kTrue, u"", u""); };
  struct Case {
    const char* what;
    std::function<void(UploadPage&)> call;
    Long number;
    const char16_t* record;  // what ErrDescription reads afterwards
  };
  const Case cases[] = {
      {"ID without a page", [](UploadPage&) { PutProperty(MakeRef<UpLoad>().get(), u"ID", Variant(u"k")); }, 91,
       u"Object variable or With block variable not set"},
      {"ID refused by the session",
       [](UploadPage& page) {
         page.host.Fail(MemoryHost::Call::kStore, 0, 4711, u"session full");
         PutProperty(page.up.get(), u"id", Variant(u"k"));
       },
       4711, u"session full"},
      {"a start hook without a context",
       [](UploadPage& page) {
         Variant nothing[1] = {Variant(Long{3})};
         CallMethod(page.up.get(), u"OnStartPage", nothing);
       },
       13, u"5"},
      {"an end hook whose removal fails",
       [](UploadPage& page) {
         page.up->put_ID(u"k");
         page.host.Fail(MemoryHost::Call::kRemove, 0, 99, u"remove refused");
         CallMethod(page.up.get(), u"OnEndPage");
       },
       99, u"5"},
      {"an argument that does not convert",
       [](UploadPage& page) { PutProperty(page.up.get(), u"FileMaxSize", Variant(u"many")); }, 13, u"5"},
      {"a member that does not exist", [](UploadPage& page) { GetProperty(page.up.get(), u"Nothing"); }, 438,
       u"5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UploadPage page;
    seed();
    Failure f = failure_of([&] { c.call(page); });
    EXPECT_EQ(f.Number, c.number);
    EXPECT_EQ(GetProperty(page.up.get(), u"ErrDescription").ToText(), c.record);
    const bool recorded = TextView(c.record) != u"5";
    EXPECT_EQ(ThreadErrRecord().Number, recorded ? c.number : 0);
    if (recorded) {
      EXPECT_EQ(f.Description, c.record);
    }
  }
}

TEST(UpLoadTest, CollectionsAcrossThePage) {
  Ref<UpLoad> up = MakeRef<UpLoad>();
  Ref<_Forms> before = up->get_Forms();
  EXPECT_EQ(up->get_Forms(), before);
  MemoryHost host;
  host.SetBody(MultipartBody("AB").Field("a", "1").Build());
  Variant context = host.Context();
  up->OnStartPage(&context);
  Ref<_Forms> during = up->get_Forms();
  EXPECT_NE(during, before);
  EXPECT_EQ(up->ReadDatas(), kTrue);
  EXPECT_EQ(before->get_Count(), 0);
  EXPECT_EQ(during->get_Count(), 1);
  up->OnEndPage();
  EXPECT_EQ(during->get_Count(), 1);
  Ref<_Forms> after = up->get_Forms();
  EXPECT_NE(after, during);
  EXPECT_EQ(after->get_Count(), 0);

  // A second start gives new collections and keeps the settings.
  up->put_AllowExtName(u" jpg, png ");
  up->put_FileMaxSize(-1);
  up->OnStartPage(&context);
  up->OnEndPage();
  EXPECT_EQ(up->get_AllowExtName(), u" jpg, png ");
  EXPECT_EQ(up->get_FileMaxSize(), -1);
}

TEST(UpLoadTest, EndingThePageLetsGoOfTheHost) {
  UploadPage page(MultipartBody("AB").Field("a", "1").Build());
  page.up->put_ID(u"k");
  EXPECT_EQ(page.up->ReadDatas(), kTrue);
  page.up->OnEndPage();
  EXPECT_EQ(page.up->Datas().size(), 1u);
  EXPECT_EQ(page.up->Datas()[0], 0);
  // Neither the request nor the session is held any more. (An empty ID needs no session.)
  page.up->put_ID(u"");
  page.host.SetBody(MultipartBody("AB").Field("again", "1").Build());
  EXPECT_EQ(page.up->ReadDatas(), kFalse);
  EXPECT_EQ(page.up->get_ErrDescription(), u"ReadDatas: Err 91 Object variable or With block variable not set");
  EXPECT_EQ(FailureNumber([&] { page.up->put_ID(u"later"); }), 91);
  EXPECT_EQ(page.host.StoresUnder(u"later").size(), 0u);

  // The next page starts without an ID: its upload publishes nothing under the old one.
  page.host.SetBody(MultipartBody("AB").Field("b", "2").Build());
  Variant context = page.host.Context();
  page.up->OnStartPage(&context);
  const size_t stores = page.host.StoresUnder(u"k").size();
  EXPECT_EQ(page.up->ReadDatas(), kTrue);
  page.up->OnEndPage();
  EXPECT_EQ(page.host.StoresUnder(u"k").size(), stores);
  EXPECT_EQ(page.host.Log().back().kind, Event::kRemove);  // the first page's removal is the last event
  EXPECT_EQ(page.host.Log().back().key, u"k");
  EXPECT_EQ(page.host.Calls(MemoryHost::Call::kRemove), 1);
}

TEST(UpLoadTest, HookFailuresPassOnWithTheHostsNumber) {
  UploadPage page;
  page.host.Fail(MemoryHost::Call::kSession, 0, 4711, u"no session");
  Ref<UpLoad> up = MakeRef<UpLoad>();
  Variant context = page.host.Context();
  EXPECT_EQ(FailureNumber([&] { up->OnStartPage(&context); }), 4711);
  EXPECT_EQ(up->get_Files()->get_Count(), 0);

  Variant nothing;
  EXPECT_EQ(FailureNumber([&] { up->OnStartPage(&nothing); }), 13);

  page.up->put_ID(u"k");
  page.host.Fail(MemoryHost::Call::kRemove, 0, 99, u"remove refused");
  Ref<_Files> files = page.up->get_Files();
  EXPECT_EQ(FailureNumber([&] { page.up->OnEndPage(); }), 99);
  EXPECT_EQ(page.up->Datas().size(), 1u);
  EXPECT_EQ(page.up->get_Files(), files);  // still held
}

}  // namespace
}  // namespace dorvak::upload
