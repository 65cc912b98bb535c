// The demo site itself (site/, copied), over real HTTP: what one upload may cost it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/host/site.h"

namespace dorvak::testing {
namespace {

// A copy of the demo site, without what earlier runs left in its upload folder.
void CopyDemo(const TempDir& site) {
  std::filesystem::copy(std::string(DORVAK_SOURCE_DIR) + "/site", site.path(), std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(site / "upload");
  std::filesystem::create_directory(site / "upload");
}

// Posts `body` to the demo's upload page (or `page`), asking for the JSON answer.
HttpReply PostUpload(int port, const MultipartBody& body, const std::string& page = "/upload.asp") {
  const std::string bytes = body.Build();
  return Request(port, {"POST " + page + " HTTP/1.1\r\nHost: x\r\nAccept: application/json\r\nContent-Type: " +
                        MultipartType("AB") + "\r\nContent-Length: " + std::to_string(bytes.size()) +
                        "\r\nConnection: close\r\n\r\n" + bytes});
}

// 150 files of one name: the first 100 are saved under free names found in one try each
// (the folder already holds "same.txt" and "same (1).txt"), the rest are reported.
TEST(DemoTest, ManyFilesOfOneNameAreBoundedAndEachNamedInATry) {
  TestSite registry;  // for its state folder, where the component is registered
  TempDir site;
  CopyDemo(site);
  site.Write("upload/same.txt", "old");
  site.Write("upload/same (1).txt", "old");
  HostProcess host({"--root", site.path(), "--state-dir", registry.state()});
  MultipartBody body("AB");
  for (int i = 0; i < 150; ++i) body.File("f", "same.txt", "file " + std::to_string(i));
  const auto start = std::chrono::steady_clock::now();
  HttpReply r = PostUpload(host.port(), body);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("\"skipped\":50"), std::string::npos) << r.body;
  EXPECT_EQ(site.Read("upload/same.txt"), "old");
  EXPECT_EQ(site.Read("upload/same (2).txt"), "file 0");
  EXPECT_EQ(site.Read("upload/same (101).txt"), "file 99");
  EXPECT_FALSE(std::filesystem::exists(site / "upload/same (102).txt"));
  size_t saved = 0;
  // (Names that begin with "." are not saves: the demo's record of uploads is one.)
  for (auto& entry : std::filesystem::directory_iterator(site / "upload")) {
    saved += entry.is_regular_file() && entry.path().filename().string().front() != '.';
  }
  EXPECT_EQ(saved, 2u + 100u);
  EXPECT_EQ(r.body.find("\"outcome\":\"2\""), std::string::npos) << "every file saved";
  // Each SaveAs that found its name taken is counted: the two names that were there, not
  // a try for every earlier file of the upload.
  const std::string metrics = Get(host.port(), "/metrics").body;
  EXPECT_NE(metrics.find("dorvak_saves_total{outcome=\"exists\"} 2\n"), std::string::npos) << metrics;
}

// A client that sends its whole body and goes (a Cancel that came after the body had left
// the browser) leaves nothing: both upload pages see it gone before they save.
TEST(DemoTest, AnUploadWhoseClientWentKeepsNothing) {
  TestSite registry;
  TempDir site;
  CopyDemo(site);
  HostProcess host({"--root", site.path(), "--state-dir", registry.state(), "--throttle-body", "2000000"});
  for (const char* page : {"/upload.asp", "/upload-vb.asp"}) {
    SCOPED_TRACE(page);
    const std::string bytes = MultipartBody("AB").File("f", "gone.txt", std::string(400000, 'g')).Build();
    int fd = Connect(host.port());
    ASSERT_GE(fd, 0);
    const std::string all = std::string("POST ") + page + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + MultipartType("AB") +
                            "\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes;
    ASSERT_EQ(send(fd, all.data(), all.size(), MSG_NOSIGNAL), static_cast<ssize_t>(all.size()));
    close(fd);
    // Read at 2 MB/s, the body takes 0.2 s; then the page looks and saves nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_FALSE(std::filesystem::exists(site / "upload/gone.txt"));
  }
  // The same upload from a client that waits for the answer is saved.
  HttpReply r = PostUpload(host.port(), MultipartBody("AB").File("f", "gone.txt", "kept"));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(site.Read("upload/gone.txt"), "kept");
}

// With --codepage 65001 the names a browser sends in UTF-8 reach the disk as the same
// UTF-8, every character kept.
TEST(DemoTest, Utf8NamesReachTheDiskUnderCodePage65001) {
  TestSite registry;
  TempDir site;
  CopyDemo(site);
  HostProcess host({"--root", site.path(), "--state-dir", registry.state(), "--codepage", "65001"});
  const std::string names[] = {"R\xC3\xA9sum\xC3\xA9 \xC3\x9Cn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9.png",
                               "photo \xF0\x9F\x98\x80 caf\xC3\xA9.txt",
                               "\xE6\x8A\xA5\xE5\x91\x8A \xE6\x9C\x80\xE7\xBB\x88\xE7\x89\x88.txt"};
  MultipartBody body("AB");
  for (const std::string& name : names) body.File("f", name, "content of " + name);
  HttpReply r = PostUpload(host.port(), body);
  ASSERT_EQ(r.status, 200) << r.body;
  for (const std::string& name : names) EXPECT_EQ(site.Read("upload/" + name), "content of " + name) << name;
}

// The VBScript upload page answers exactly as the JScript one, from settings that agree.
TEST(DemoTest, TheVBScriptUploadPageAnswersAsTheJScriptOne) {
  TestSite registry;
  TempDir js_site, vb_site;
  CopyDemo(js_site);
  CopyDemo(vb_site);
  js_site.Write("settings-js.asp", "<%@ Language=\"JScript\" %><!--#include file=\"settings.inc\" -->"
                                   "<%= kAllowExtName + \"|\" + kFileMaxSize + \"|\" + kUploadDir + \"|\" + kMaxFiles %>");
  js_site.Write("settings-vb.asp", "<%@ Language=\"VBScript\" %><!--#include file=\"settings-vb.inc\" -->"
                                   "<%= kAllowExtName & \"|\" & kFileMaxSize & \"|\" & kUploadDir & \"|\" & kMaxFiles %>");
  HostProcess js_host({"--root", js_site.path(), "--state-dir", registry.state(), "--codepage", "65001"});
  HostProcess vb_host({"--root", vb_site.path(), "--state-dir", registry.state(), "--codepage", "65001"});
  HttpReply js_settings = Get(js_host.port(), "/settings-js.asp");
  ASSERT_EQ(js_settings.status, 200) << js_settings.body;
  EXPECT_EQ(Get(js_host.port(), "/settings-vb.asp").body, js_settings.body);

  MultipartBody body("AB");
  body.Field("note", "quotes \" and \\ and <tags> & a\nline \xE2\x9C\x93")
      .File("f", "same.txt", "one")
      .File("f", "same.txt", "two")
      .File("f", "photo \xF0\x9F\x98\x80 caf\xC3\xA9.png", "png")
      .File("f", "\xE6\x8A\xA5\xE5\x91\x8A (final).txt", "report")
      .File("f", "setup.exe", "MZ")
      .File("f", "", "")
      .File("f", "empty.txt", "");
  HttpReply js = PostUpload(js_host.port(), body);
  HttpReply vb = PostUpload(vb_host.port(), body, "/upload-vb.asp");
  ASSERT_EQ(js.status, 200) << js.body;
  ASSERT_EQ(vb.status, 200) << vb.body;
  EXPECT_EQ(vb.Header("Content-Type"), js.Header("Content-Type"));
  EXPECT_EQ(vb.body, js.body);
  EXPECT_NE(js.body.find("\"savedAs\":\"same (1).txt\""), std::string::npos) << js.body;
  EXPECT_EQ(vb_site.Read("upload/same (1).txt"), "two");
  // The HTML answer, for a form posted without script and for the widget's frame, says the
  // same in words, from either page.
  MultipartBody small("AB");
  small.File("f", "a.txt", "a").File("f", "b.exe", "MZ");
  auto post_html = [&](int port, const std::string& page) {
    return Request(port, {"POST " + page + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + MultipartType("AB") +
                              "\r\nContent-Length: " + std::to_string(small.Build().size()) +
                              "\r\nConnection: close\r\n\r\n" + small.Build()});
  };
  HttpReply html = post_html(vb_host.port(), "/upload-vb.asp");
  EXPECT_NE(html.body.find("<p id=\"summary\">1 of 2 saved.</p>"), std::string::npos) << html.body;
  EXPECT_NE(html.body.find("<td>refused: extension not allowed</td>"), std::string::npos) << html.body;
  EXPECT_EQ(post_html(js_host.port(), "/upload.asp").body, html.body);
}

}  // namespace
}  // namespace dorvak::testing
