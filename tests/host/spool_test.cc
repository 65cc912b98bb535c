// dorvak-host with every request body spooled (--spool-threshold 1): uploads and a page's
// own large BinaryRead give the same bytes as from memory, and the spool folder keeps
// nothing once they are done.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/host/shared_host.h"

namespace dorvak::testing {
namespace {

constexpr char kSaveAll[] = R"(<%@ Language="JScript" %><%
var up = Server.CreateObject("DorvakUpLoad.UpLoad");
var ok = up.ReadDatas();
Response.Write("read=" + ok + " [" + up.ErrDescription + "]\n");
for (var e = new Enumerator(up.Forms); !e.atEnd(); e.moveNext()) Response.Write("form " + e.item().sName + "=" + e.item() + "\n");
for (var i = 1; i <= up.Files.Count; i++) {
  var f = up.Files(i);
  Response.Write("file " + f.FileName + " " + f.FileSize + " " + f.SaveAs(true, "upload/") + "\n");
}
%>)";

constexpr char kEchoBody[] = R"(<%@ Language="JScript" %><%
Response.ContentType = "application/octet-stream";
Response.BinaryWrite(Request.BinaryRead(Request.TotalBytes));
%>)";

// Bytes that show any shift or repeat: no two 4-byte windows alike within a few MiB.
std::string Pattern(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

class SpoolTest : public SharedHostTest<SpoolTest> {
 public:
  static void AddPages(TestSite& site) {
    site.Page("save-all.asp", kSaveAll);
    site.Page("echo-body.asp", kEchoBody);
    std::filesystem::create_directories(site.dir() / "upload");
  }
  static std::vector<std::string> HostArgs() { return {"--spool-threshold", "1"}; }
  static std::filesystem::path SpoolFolder() { return std::filesystem::path(site_->state()) / "spool"; }
};

// Files that straddle the megabyte stretches the spool is written in, and end on them.
TEST_F(SpoolTest, UploadsAreSavedByteForByte) {
  const std::string first = Pattern((3 << 20) + 12345, 1);
  const std::string second = Pattern(1 << 20, 2);
  MultipartBody body("----spooled");
  body.Field("note", "kept").File("a", "first.bin", first).Field("after", "too").File("b", "second.bin", second);
  HttpReply r = Post(port(), "/save-all.asp", body.Build(), MultipartType("----spooled"));
  ASSERT_EQ(r.status, 200) << r.body << host_->Log();
  EXPECT_EQ(r.body, "read=true []\nform note=kept\nform after=too\nfile first.bin " + std::to_string(first.size()) +
                        " true\nfile second.bin " + std::to_string(second.size()) + " true\n");
  EXPECT_EQ(site_->dir().Read("upload/first.bin"), first);
  EXPECT_EQ(site_->dir().Read("upload/second.bin"), second);
}

TEST_F(SpoolTest, AWholeBodyReadByThePageComesBackAsSent) {
  for (size_t size : {size_t{1} << 20, (size_t{5} << 20) + 7}) {
    const std::string bytes = Pattern(size, static_cast<uint32_t>(size));
    HttpReply r = Post(port(), "/echo-body.asp", bytes, "application/octet-stream");
    ASSERT_EQ(r.status, 200) << host_->Log();
    EXPECT_TRUE(r.body == bytes) << size << ": " << r.body.size() << " bytes back";
  }
}

TEST_F(SpoolTest, TheSpoolFolderKeepsNothing) {
  MultipartBody body("XY");
  body.File("f", "small.txt", "small");
  ASSERT_EQ(Post(port(), "/save-all.asp", body.Build(), MultipartType("XY")).status, 200);
  ASSERT_TRUE(std::filesystem::is_directory(SpoolFolder()));
  EXPECT_TRUE(std::filesystem::is_empty(SpoolFolder()));
}

}  // namespace
}  // namespace dorvak::testing
