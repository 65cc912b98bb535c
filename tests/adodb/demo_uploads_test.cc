// The demo site's record of uploads (site/uploads-db.inc, site/uploads.asp), over real
// HTTP: both upload pages record each saved file in SQLite with no set-up step, and the
// list pages through them.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/host/site.h"

namespace dorvak::testing {
namespace {

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// occurs twice in "aaa". The row marker counted below cannot overlap itself.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Written out by hand so that the Accept header can ask for JSON. The boundary "AB" must be the
// one the body was built with.
HttpReply PostUpload(int port, const MultipartBody& body, const std::string& page) {
  const std::string bytes = body.Build();
  return Request(port, {"POST " + page + " HTTP/1.1\r\nHost: x\r\nAccept: application/json\r\nContent-Type: " +
                        MultipartType("AB") + "\r\nContent-Length: " + std::to_string(bytes.size()) +
                        "\r\nConnection: close\r\n\r\n" + bytes});
}

TEST(AdodbDemo, BothUploadPagesRecordTheirFilesAndTheListPagesThroughThem) {
  TestSite registry;
  TempDir site;
  std::filesystem::copy(std::string(DORVAK_SOURCE_DIR) + "/site", site.path(), std::filesystem::copy_options::recursive);
  // Uploads left in the source tree would change the counts below, so the copy starts with an
  // empty folder.
  std::filesystem::remove_all(site / "upload");
  std::filesystem::create_directory(site / "upload");
  HostProcess host({"--root", site.path(), "--state-dir", registry.state()});

  EXPECT_NE(Get(host.port(), "/uploads.asp").body.find("Nothing has been uploaded yet"), std::string::npos);
  MultipartBody first("AB");
  first.File("f", "it's <b>.txt", "quoted");
  // Sent along with an accepted file: the request still answers 200, and the refused name must not
  // be listed.
  first.File("f", "refused.exe", "not allowed");
  ASSERT_EQ(PostUpload(host.port(), first, "/upload.asp").status, 200);
  MultipartBody many("AB");
  // The same name 24 times; with the first file that makes 25 records, 20 on page 1 and 5 on page
  // 2.
  for (int i = 0; i < 24; ++i) many.File("f", "vb.txt", "file " + std::to_string(i));
  ASSERT_EQ(PostUpload(host.port(), many, "/upload-vb.asp").status, 200);

  const std::string page1 = Get(host.port(), "/uploads.asp").body;
  EXPECT_NE(page1.find("25 file(s), page 1 of 2."), std::string::npos) << page1;
  EXPECT_EQ(Count(page1, "<tr><td>"), 20u);
  EXPECT_NE(page1.find("id=\"next\" href=\"uploads.asp?page=2\""), std::string::npos);
  EXPECT_EQ(page1.find("refused.exe"), std::string::npos) << "only saved files are recorded";
  const std::string page2 = Get(host.port(), "/uploads.asp?page=2").body;
  EXPECT_EQ(Count(page2, "<tr><td>"), 5u) << page2;
  // The first upload is on the last page, so the newest come first. Its name is escaped for HTML
  // here and for a URL below.
  EXPECT_NE(page2.find("it&#39;s &lt;b&gt;.txt"), std::string::npos) << page2;
  EXPECT_NE(page2.find("href=\"upload/it's%20%3Cb%3E.txt\""), std::string::npos) << page2;
  // A page number past the end gives the last page.
  EXPECT_NE(Get(host.port(), "/uploads.asp?page=9").body.find("page 2 of 2."), std::string::npos);
  // The database sits in the upload folder under a name the host never serves.
  EXPECT_TRUE(std::filesystem::exists(site / "upload/.uploads.db"));
  EXPECT_EQ(Get(host.port(), "/upload/.uploads.db").status, 404);
}

}  // namespace
}  // namespace dorvak::testing
