// The demo site itself (site/, copied), over real HTTP: what one upload may cost it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/host/site.h"

namespace dorvak::testing {
namespace {

// 150 files of one name: the first 100 are saved under free names found in one try each
// (the folder already holds "same.txt" and "same (1).txt"), the rest are reported.
TEST(DemoTest, ManyFilesOfOneNameAreBoundedAndEachNamedInATry) {
  TestSite registry;  // for its state folder, where the component is registered
  TempDir site;
  std::filesystem::copy(std::string(DORVAK_SOURCE_DIR) + "/site", site.path(),
                        std::filesystem::copy_options::recursive);
  // What earlier runs of the demo left in its upload folder is not part of the site.
  std::filesystem::remove_all(site / "upload");
  std::filesystem::create_directory(site / "upload");
  site.Write("upload/same.txt", "old");
  site.Write("upload/same (1).txt", "old");
  HostProcess host({"--root", site.path(), "--state-dir", registry.state()});
  MultipartBody body("AB");
  for (int i = 0; i < 150; ++i) body.File("f", "same.txt", "file " + std::to_string(i));
  const auto start = std::chrono::steady_clock::now();
  HttpReply r = Request(host.port(), {"POST /upload.asp HTTP/1.1\r\nHost: x\r\nAccept: application/json\r\n"
                                      "Content-Type: " + MultipartType("AB") + "\r\nContent-Length: " +
                                      std::to_string(body.Build().size()) + "\r\nConnection: close\r\n\r\n" +
                                      body.Build()});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("\"skipped\":50"), std::string::npos) << r.body;
  EXPECT_EQ(site.Read("upload/same.txt"), "old");
  EXPECT_EQ(site.Read("upload/same (2).txt"), "file 0");
  EXPECT_EQ(site.Read("upload/same (101).txt"), "file 99");
  EXPECT_FALSE(std::filesystem::exists(site / "upload/same (102).txt"));
  size_t saved = 0;
  for (auto& entry : std::filesystem::directory_iterator(site / "upload")) saved += entry.is_regular_file();
  EXPECT_EQ(saved, 2u + 100u);
  EXPECT_EQ(r.body.find("\"outcome\":\"2\""), std::string::npos) << "every file saved";
  // Each SaveAs that found its name taken is counted: the two names that were there, not
  // a try for every earlier file of the upload.
  const std::string metrics = Get(host.port(), "/metrics").body;
  EXPECT_NE(metrics.find("dorvak_saves_total{outcome=\"2\"} 2\n"), std::string::npos) << metrics;
}

}  // namespace
}  // namespace dorvak::testing
