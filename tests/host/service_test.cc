// Running the host as a service: its log in both forms and its rotation, a configuration
// file read again on SIGHUP, metrics scraped during an upload, and readiness told to the
// service manager.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/site.h"

namespace dorvak::testing {
namespace {

using std::chrono::milliseconds;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const char kForged[] = "/nothing%0a127.0.0.1%20GET%20/forged%20200%1b[31m";

TEST(ServiceTest, TheLogInBothFormsHoldsOneLineARequestAndRotates) {
  TestSite site;
  TempDir logs;
  const std::string log = logs / "host.log";
  {
    HostProcess text({"--root", site.root(), "--state-dir", site.state()});
    Get(text.port(), kForged);
    // A request's line is written once its answer is out.
    EXPECT_TRUE(Eventually([&] { return text.Log(); }, "GET /nothing\\x0a127.0.0.1 GET /forged 200\\x1b[31m 404 "))
        << text.Log();
    const std::string written = text.Log();
    for (const std::string& line : Lines(written)) EXPECT_NE(line.rfind("127.0.0.1 GET /forged", 0), 0u) << line;
  }

  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--log-format", "json", "--log", log});
  Get(host.port(), kForged);
  const std::string cookie = CookieOf(Get(host.port(), "/session-set.asp"));
  const std::string body = MultipartBody("AB").File("f", "j.txt", "json").Build();
  ASSERT_EQ(Post(host.port(), "/upload.asp", body, MultipartType("AB"), cookie).status, 200);
  Get(host.port(), "/not%ffutf8");
  // A page's line is written after its answer is out, so the next request's line may come
  // first: wait for all four, and find each by what it holds.
  for (int i = 0; i < 100 && Lines(ReadAll(log)).size() < 4; ++i) std::this_thread::sleep_for(milliseconds(30));
  const std::vector<std::string> lines = Lines(ReadAll(log));
  ASSERT_EQ(lines.size(), 4u) << ReadAll(log);
  auto line_of = [&](const std::string& path) {
    for (const std::string& line : lines) {
      if (line.find("\"path\":\"" + path) != std::string::npos) return line;
    }
    return std::string("(no line for ") + path + ")";
  };
  for (const std::string& line : lines) {
    EXPECT_EQ(line.front(), '{') << line;
    EXPECT_EQ(line.back(), '}') << line;
    EXPECT_NE(line.find("\"time\":\"20"), std::string::npos) << line;
  }
  EXPECT_NE(line_of("/nothing").find("/nothing\\u000a127.0.0.1 GET /forged 200\\u001b[31m\",\"status\":404"),
            std::string::npos)
      << line_of("/nothing");
  const std::string id = cookie.substr(cookie.find('=') + 1);
  const std::string post = line_of("/upload.asp");
  EXPECT_NE(post.find("\"method\":\"POST\",\"path\":\"/upload.asp\",\"status\":200,\"bytes_in\":" +
                      std::to_string(body.size())),
            std::string::npos)
      << post;
  const size_t session = post.find("\"session\":\"");
  ASSERT_NE(session, std::string::npos) << post;
  EXPECT_EQ(post.find('"', session + 11) - (session + 11), 16u);  // a hash, not the identifier
  EXPECT_EQ(ReadAll(log).find(id), std::string::npos);
  // The byte that is not UTF-8 is logged as U+FFFD.
  EXPECT_NE(line_of("/not\xEF\xBF\xBDutf8\""), "(no line for /not\xEF\xBF\xBDutf8\")") << ReadAll(log);

  // Rotation: the file is moved away, SIGUSR1, and the next line goes to a new file.
  std::filesystem::rename(log, log + ".1");
  kill(host.pid(), SIGUSR1);
  ASSERT_TRUE(Eventually(
      [&] {
        Get(host.port(), "/after-rotation");
        return ReadAll(log);
      },
      "/after-rotation"));
  // Lines of requests made before the signal was taken may still go to the old file.
  const std::vector<std::string> old = Lines(ReadAll(log + ".1"));
  ASSERT_GE(old.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(old.begin(), old.begin() + 4), lines);
  for (size_t i = 4; i < old.size(); ++i) EXPECT_NE(old[i].find("/after-rotation"), std::string::npos) << old[i];
  for (const std::string& line : Lines(ReadAll(log))) EXPECT_NE(line.find("/after-rotation"), std::string::npos);
}

TEST(ServiceTest, SighupAppliesWhatCanChangeAndNamesTheRest) {
  TestSite site;
  TempDir dir;
  const std::string config = dir / "host.conf";
  std::ofstream(config) << "max-body = 1000\nthreads = 4\n";
  HostProcess host({"--config", config, "--root", site.root(), "--state-dir", site.state()});
  const std::string body(2000, 'b');
  EXPECT_EQ(Post(host.port(), "/echo.asp", body, "application/octet-stream").status, 413);

  std::ofstream(config) << "# larger bodies from now on\nmax-body = 100000\nthreads = 8\n";
  kill(host.pid(), SIGHUP);
  ASSERT_TRUE(Eventually([&] { return host.Log(); }, "reload: settings read again from " + config)) << host.Log();
  EXPECT_NE(host.Log().find("reload: threads changes only with a restart; it stays as it was"), std::string::npos);
  HttpReply echoed = Post(host.port(), "/echo.asp", body, "application/octet-stream");
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body, body);

  // A file that no longer reads leaves everything as it was.
  std::ofstream(config) << "max-body = lots\n";
  kill(host.pid(), SIGHUP);
  ASSERT_TRUE(Eventually([&] { return host.Log(); }, "; the settings stay as they were")) << host.Log();
  EXPECT_NE(host.Log().find(config + ":1: max-body takes a whole number"), std::string::npos) << host.Log();
  EXPECT_EQ(Post(host.port(), "/echo.asp", body, "application/octet-stream").status, 200);
}

// One sample of the metrics text, or -1 when it is not there.
double Sample(const std::string& metrics, const std::string& name) {
  for (const std::string& line : Lines(metrics)) {
    if (line.rfind(name + " ", 0) == 0) return std::stod(line.substr(name.size() + 1));
  }
  return -1;
}

TEST(ServiceTest, MetricsDuringAnUploadForAllowedClientsOnly) {
  TestSite site;
  HostProcess host({"--root", site.root(), "--state-dir", site.state()});
  const std::string body = MultipartBody("AB").File("f", "m.txt", std::string(30000, 'm')).Build();
  std::vector<std::string> pieces = {PostHead("/upload.asp?id=metrics", body.size(), "")};
  for (size_t at = 0; at < body.size(); at += 10000) pieces.push_back(body.substr(at, 10000));
  auto upload = std::async(std::launch::async, [&] { return Request(host.port(), pieces, milliseconds(300)); });
  std::this_thread::sleep_for(milliseconds(450));
  HttpReply during = Get(host.port(), "/metrics");
  ASSERT_EQ(during.status, 200);
  EXPECT_EQ(during.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(Sample(during.body, "dorvak_bodies_in_flight"), 1);
  // What has arrived (the first piece) and one 16 KiB chunk, not the announced length.
  EXPECT_EQ(Sample(during.body, "dorvak_body_bytes_reserved"), 16384 + 10000);
  EXPECT_EQ(Sample(during.body, "dorvak_uploads_started_total"), 1);
  EXPECT_EQ(Sample(during.body, "dorvak_pages_in_progress"), 1);
  ASSERT_EQ(upload.get().status, 200);

  const std::string after = Get(host.port(), "/metrics").body;
  EXPECT_EQ(Sample(after, "dorvak_bodies_in_flight"), 0);
  EXPECT_EQ(Sample(after, "dorvak_uploads_finished_total"), 1);
  EXPECT_EQ(Sample(after, "dorvak_uploads_failed_total"), 0);
  EXPECT_EQ(Sample(after, "dorvak_received_body_bytes_total"), static_cast<double>(body.size()));
  EXPECT_EQ(Sample(after, "dorvak_saves_total{outcome=\"0\"}"), 1);
  EXPECT_EQ(Sample(after, "dorvak_http_requests_total{status=\"200\"}"), 2);  // the upload and the first scrape
  EXPECT_EQ(Sample(after, "dorvak_http_requests_total{status=\"404\"}"), -1);
  EXPECT_EQ(Sample(after, "dorvak_page_duration_seconds_count"), 1);
  EXPECT_EQ(Sample(after, "dorvak_page_duration_seconds_bucket{le=\"+Inf\"}"), 1);
  EXPECT_GE(Sample(after, "dorvak_page_duration_seconds_sum"), 0.3);  // it waited for the body
  EXPECT_EQ(Sample(after, "dorvak_sessions"), 1);

  // An upload that a page answers with a server error fails; a body past the in-flight
  // budget is refused and counted.
  EXPECT_EQ(Post(host.port(), "/error.asp", body, MultipartType("AB")).status, 500);
  HostProcess tight({"--root", site.root(), "--state-dir", site.state(), "--max-inflight", "1000"});  // less than one body's first chunk
  EXPECT_EQ(Post(tight.port(), "/upload.asp", body, MultipartType("AB")).status, 503);
  const std::string failed = Get(host.port(), "/metrics").body;
  EXPECT_EQ(Sample(failed, "dorvak_uploads_started_total"), 2);
  EXPECT_EQ(Sample(failed, "dorvak_uploads_failed_total"), 1);
  EXPECT_EQ(Sample(failed, "dorvak_uploads_finished_total"), 1);
  EXPECT_EQ(Sample(Get(tight.port(), "/metrics").body, "dorvak_budget_refusals_total"), 1);

  HostProcess closed({"--root", site.root(), "--state-dir", site.state(), "--metrics-allow", "10.1.2.3"});
  EXPECT_EQ(Get(closed.port(), "/metrics").status, 404);
  HostProcess none({"--root", site.root(), "--state-dir", site.state(), "--metrics-path", ""});
  EXPECT_EQ(Get(none.port(), "/metrics").status, 404);
}

TEST(ServiceTest, ReadinessReloadAndStopAreToldToTheServiceManager) {
  TempDir dir;
  const std::string path = dir / "notify";
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  auto next = [&] {
    char message[512];
    ssize_t n = recv(fd, message, sizeof message, 0);
    return n > 0 ? std::string(message, static_cast<size_t>(n)) : std::string("(nothing)");
  };

  TestSite site;
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  HostProcess host({"--root", site.root(), "--state-dir", site.state()});
  unsetenv("NOTIFY_SOCKET");
  const std::string ready = next();
  EXPECT_EQ(ready.rfind("READY=1\n", 0), 0u) << ready;
  EXPECT_NE(ready.find("MAINPID=" + std::to_string(host.pid())), std::string::npos) << ready;
  EXPECT_EQ(Get(host.port(), "/session-set.asp").status, 200);  // ready meant serving
  kill(host.pid(), SIGHUP);
  EXPECT_EQ(next(), "RELOADING=1");
  EXPECT_EQ(next(), "READY=1");
  EXPECT_EQ(host.Stop(), 0);
  EXPECT_EQ(next(), "STOPPING=1");
  close(fd);
}

}  // namespace
}  // namespace dorvak::testing
