// ReadDatas: chunks, counters, the progress records in the session, and failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/automation/spool.h"
#include "platform/filesystem/filesystem.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/upload_page.h"

namespace dorvak::upload {
namespace {

using testing::MemoryHost;
using testing::UploadPage;

std::vector<Text> Texts(std::initializer_list<const char16_t*> list) { return {list.begin(), list.end()}; }

TEST(BodyReaderTest, ProgressRecordsInOrder) {
  struct Case {
    size_t size;
    std::vector<Text> records;  // stored under the ID, in order
    Long percent;
    const char16_t* id = u"up1";
  };
  const Case cases[] = {
      {0, Texts({u"100,1,1"}), 0},
      // An empty ID publishes nothing, but the counters count.
      {5000, {}, 100, u""},
      // A blank ID gets the records, but no placeholder and, at the end, no removal.
      {4000, Texts({u"4000,3096,77", u"4000,4000,100"}), 100, u"  "},
      {3096, Texts({u"100,1,1", u"3096,3096,100"}), 100},
      {3097, Texts({u"100,1,1", u"3097,3096,100", u"3097,3097,100"}), 100},
      {10000, Texts({u"100,1,1", u"10000,3096,31", u"10000,6192,62", u"10000,9288,93", u"10000,10000,100"}), 100},
      {24768,
       Texts({u"100,1,1", u"24768,3096,12", u"24768,6192,25", u"24768,9288,38", u"24768,12384,50", u"24768,15480,62",
              u"24768,18576,75", u"24768,21672,88", u"24768,24768,100"}),
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string body(c.size, 'x');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    UploadPage page(body);
    page.up->put_ID(c.id);
    EXPECT_EQ(page.up->ReadDatas(), kTrue);
    EXPECT_EQ(page.host.StoresUnder(c.id), c.records);
    EXPECT_EQ(page.host.Calls(MemoryHost::Call::kStore), static_cast<int>(c.records.size()));
    EXPECT_EQ(page.up->get_Progress(), static_cast<Long>(c.size));
    EXPECT_EQ(page.up->get_ProgressPercent(), c.percent);
    // Every read asks for 3096, the last one too.
    for (Long asked : page.host.Asked()) EXPECT_EQ(asked, 3096);
    ByteString datas = page.up->Datas();
    ASSERT_EQ(datas.size(), c.size + 1);
    EXPECT_EQ(datas.view().substr(0, c.size), body);
    EXPECT_EQ(datas[c.size], 0);

    page.up->OnEndPage();
    if (IsBlank(c.id)) {
      EXPECT_EQ(page.host.Calls(MemoryHost::Call::kRemove), 0);
      EXPECT_EQ(page.host.Values().count(c.id), c.records.empty() ? 0u : 1u);
    } else {
      EXPECT_EQ(page.host.Values().count(c.id), 0u);
      EXPECT_EQ(page.host.Log().back(), (MemoryHost::Event{MemoryHost::Event::kRemove, c.id, {}}));
    }
    EXPECT_EQ(page.up->Datas().size(), 1u);
    EXPECT_EQ(page.up->Datas()[0], 0);
    EXPECT_EQ(page.up->get_Progress(), static_cast<Long>(c.size));
  }
}

// A host whose body runs on past the TotalBytes it reports: the last read still asks for
// 3096 and gets them, but Datas keeps the total alone and its closing zero.
TEST(BodyReaderTest, BytesPastTheTotalAreNeverKept) {
  for (Long total : {1, 3095, 3096, 7000, 9288}) {
    SCOPED_TRACE(total);
    std::string body(static_cast<size_t>(total) + 5000, 'x');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('A' + i % 23);
    UploadPage page(body);
    page.host.SetTotalBytes(total);
    EXPECT_EQ(page.up->ReadDatas(), kTrue);
    ByteString datas = page.up->Datas();
    ASSERT_EQ(datas.size(), static_cast<size_t>(total) + 1);
    EXPECT_EQ(datas.view().substr(0, static_cast<size_t>(total)), body.substr(0, static_cast<size_t>(total)));
    EXPECT_EQ(datas[static_cast<size_t>(total)], 0);
    EXPECT_EQ(page.up->get_Progress(), total);
  }
}

TEST(BodyReaderTest, ShortDeliveryMidBodyFailsAfterStoringThatChunksRecord) {
  std::string body(10000, 'q');
  UploadPage page(body);
  page.host.SetDeliveries({3096, 1000});
  page.up->put_ID(u"k");
  EXPECT_EQ(page.up->ReadDatas(), kFalse);
  EXPECT_EQ(page.up->get_ErrDescription(), u"ReadDatas: Err 9 Subscript out of range");
  EXPECT_EQ(page.host.StoresUnder(u"k").back(), u"10000,6192,62");
  EXPECT_EQ(page.host.Values()[u"k"].ToText(), u"10000,6192,62");
  // The delivered bytes are copied before the failure.
  EXPECT_EQ(page.up->Datas().view().substr(0, 4096), body.substr(0, 4096));
  EXPECT_EQ(page.up->Datas()[4096], 0);
  EXPECT_EQ(page.forms()->get_Count() + page.files()->get_Count(), 0);
}

TEST(BodyReaderTest, ASecondReadCountsOn) {
  UploadPage page(std::string(3096, 'x'));
  page.up->put_ID(u"k");
  EXPECT_EQ(page.up->ReadDatas(), kTrue);
  page.host.SetBody(std::string(3096, 'y'));
  EXPECT_EQ(page.up->ReadDatas(), kTrue);
  EXPECT_EQ(page.up->get_Progress(), 6192);
  EXPECT_EQ(page.up->get_ProgressPercent(), 200);
  EXPECT_EQ(page.host.StoresUnder(u"k").back(), u"3096,6192,200");
  EXPECT_EQ(page.up->Datas().view().substr(0, 3096), std::string(3096, 'y'));
}

TEST(BodyReaderTest, HostFailuresEndTheReadWithTheirNumberAndText) {
  struct Case {
    MemoryHost::Call call;
    const char16_t* expected;
  };
  const Case cases[] = {
      {MemoryHost::Call::kTotalBytes, u"ReadDatas: Err -2147467259 Request object error"},
      {MemoryHost::Call::kBinaryRead, u"ReadDatas: Err -2147467259 Request object error"},
      {MemoryHost::Call::kStore, u"ReadDatas: Err -2147467259 Request object error"},
  };
  for (const Case& c : cases) {
    UploadPage page(std::string(7000, 'x'));
    page.up->put_ID(u"k");
    page.host.Fail(c.call, 0, -2147467259, u"Request object error");
    EXPECT_EQ(page.up->ReadDatas(), kFalse);
    EXPECT_EQ(page.up->get_ErrDescription(), c.expected);
  }
  Ref<UpLoad> never_started = MakeRef<UpLoad>();
  EXPECT_EQ(never_started->ReadDatas(), kFalse);
  EXPECT_EQ(never_started->get_ErrDescription(),
            u"ReadDatas: Err 91 Object variable or With block variable not set");
}

TEST(BodyReaderTest, YieldsTwicePerChunkAndOncePerPart) {
  static int yields;
  yields = 0;
  asp::SetYieldHook([] { ++yields; });
  // Two chunks, then two parts (the field and the file).
  std::string body = "--AB\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + std::string(3000, 'v') +
                     "\r\n--AB\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n1\r\n--AB--\r\n";
  UploadPage page(body);
  EXPECT_EQ(page.up->ReadDatas(), kTrue);
  asp::SetYieldHook(nullptr);
  EXPECT_EQ(yields, 2 * 2 + 2);
}

// A body at the spool threshold is kept in a spool file, and what is read from it, parsed
// and saved is the same as from memory; one below it stays in memory.
TEST(BodyReaderTest, ABodyAtTheThresholdIsSpooledWithTheSameResults) {
  testing::TempDir spool_folder, site;
  const size_t before = spool::Threshold();
  const std::string before_folder = spool::Folder();
  std::string content(200000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  const std::string body = testing::MultipartBody("AB").Field("note", "hi").File("f", "data.bin", content).Build();
  fs::ClearDrives();
  fs::MapDrive(u'C', site.path());
  for (size_t threshold : {body.size() + 2, body.size() + 1}) {
    SCOPED_TRACE(threshold);
    spool::Configure(threshold, spool_folder.path());
    UploadPage page(body);
    ASSERT_EQ(page.up->ReadDatas(), kTrue);
    const bool spooled = threshold <= body.size() + 1;  // Datas holds the body and one byte more
    int fd = -1;
    off_t offset = 0;
    const ByteString datas = page.up->Datas();
    EXPECT_EQ(spool::Locate(datas.data(), datas.size(), &fd, &offset), spooled);
    EXPECT_EQ(datas.view().substr(0, body.size()), body);
    EXPECT_EQ(datas[body.size()], 0);
    EXPECT_EQ(page.value(u"note"), u"hi");
    // Saved from the spool file's mapping, or from memory: the same bytes.
    const Text name = spooled ? u"spooled.bin" : u"memory.bin";
    ASSERT_EQ(page.file(u"f")->SaveAs(kFalse, u"C:\\", name), kTrue);
    std::ifstream saved(site / ToUtf8(name), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), content);
  }
  fs::ClearDrives();
  spool::Configure(before, before_folder);
}

// Where each chunk goes straight into Datas (read into memory, or a pooled in-memory spool
// file), Datas is named as the body's read window for the whole body, from its first byte, and the
// window ends with the read; where chunks go through a spool file's stretch, none is set.
TEST(BodyReaderTest, DatasIsTheReadWindowWhereItIsFilledInPlace) {
  testing::TempDir spool_folder;
  const size_t before = spool::Threshold();
  const std::string before_folder = spool::Folder();
  const std::string body = testing::MultipartBody("AB").File("f", "w.bin", std::string(50000, 'w')).Build();
  for (bool spooled_in_folder : {false, true}) {
    SCOPED_TRACE(spooled_in_folder);
    spool::Configure(spooled_in_folder ? 0 : spool::kOff, spool_folder.path());
    spool::KeepInMemoryAtMost(0);
    UploadPage page(body);
    ASSERT_EQ(page.up->ReadDatas(), kTrue);
    const ByteString datas = page.up->Datas();
    ASSERT_EQ(spool::Locate(datas.data(), datas.size()), spooled_in_folder);
    using Window = MemoryHost::Window;
    const bool windowed = !spooled_in_folder && MemoryHost::ReadIntoOffered();  // chunks read into Datas
    const std::vector<Window> want =
        windowed ? std::vector<Window>{{datas.data(), body.size()}, {nullptr, 0}} : std::vector<Window>{};
    EXPECT_EQ(page.host.Windows(), want);
    EXPECT_EQ(datas.view().substr(0, body.size()), body);
  }
  spool::KeepInMemoryAtMost(spool::kOff);
  spool::Configure(before, before_folder);
}

// A spool file that refuses the body's bytes (here a file size limit set once the file is
// made; a full disk alike) fails the read with the system's error, where writing through
// the mapping would have been a signal that ends the process.
TEST(BodyReaderTest, ASpoolFileThatCannotBeWrittenFailsTheRead) {
  testing::TempDir spool_folder;
  const size_t before = spool::Threshold();
  const std::string before_folder = spool::Folder();
  spool::Configure(0, spool_folder.path());
  spool::KeepInMemoryAtMost(0);  // a file of the folder: one in memory has no disk to fill
  const std::string body = testing::MultipartBody("AB").File("f", "a.bin", std::string(3 << 20, 'z')).Build();
  UploadPage page(body);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  auto old_signal = signal(SIGXFSZ, SIG_IGN);
  // Datas is made and its file sized before the first chunk's record is stored; the limit
  // comes with that store.
  bool lowered = false;
  page.up->put_ID(u"limit");
  page.host.OnStore([&] {
    rlimit small = old_limit;
    small.rlim_cur = 1 << 20;
    if (!lowered) lowered = setrlimit(RLIMIT_FSIZE, &small) == 0;
  });
  EXPECT_EQ(page.up->ReadDatas(), kFalse);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_signal);
  ASSERT_TRUE(lowered);
  EXPECT_EQ(page.up->get_ErrDescription(), u"ReadDatas: Err 57 Device I/O error");
  EXPECT_EQ(page.files()->get_Count(), 0);
  spool::KeepInMemoryAtMost(spool::kOff);
  spool::Configure(before, before_folder);
}

}  // namespace
}  // namespace dorvak::upload
