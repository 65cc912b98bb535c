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
#include "tests/fixtures/pattern.h"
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

// A text's SHA-256 in hex, as coreutils computes it (the text is hex digits, safe in quotes).
std::string Sha256Of(const std::string& text) {
  std::FILE* pipe = popen(("printf %s '" + text + "' | sha256sum").c_str(), "r");
  char hex[65] = {};
  const size_t got = pipe ? std::fread(hex, 1, 64, pipe) : 0;
  if (pipe) pclose(pipe);
  return std::string(hex, got);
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
    for (const std::string& line : Lines(written)) {
      EXPECT_TRUE(Holds(line, "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z ")) << line;
      EXPECT_NE(line.substr(std::min<size_t>(line.size(), 25)).rfind("127.0.0.1 GET /forged", 0), 0u) << line;
    }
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
  // The hash an operator can compute from a cookie to find that session's lines.
  EXPECT_EQ(post.substr(session + 11, 16), Sha256Of(id).substr(0, 16)) << post;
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
  EXPECT_EQ(Sample(during.body, "dorvak_reserved_body_bytes"), 16384 + 10000);
  // Counted as it arrives, not when the body ends.
  EXPECT_EQ(Sample(during.body, "dorvak_received_body_bytes_total"), 10000);
  EXPECT_EQ(Sample(during.body, "dorvak_uploads_started_total"), 1);
  EXPECT_EQ(Sample(during.body, "dorvak_pages_in_progress"), 1);
  ASSERT_EQ(upload.get().status, 200);

  const std::string after = Get(host.port(), "/metrics").body;
  EXPECT_EQ(Sample(after, "dorvak_bodies_in_flight"), 0);
  EXPECT_EQ(Sample(after, "dorvak_uploads_finished_total"), 1);
  EXPECT_EQ(Sample(after, "dorvak_uploads_failed_total"), 0);
  EXPECT_EQ(Sample(after, "dorvak_received_body_bytes_total"), static_cast<double>(body.size()));
  EXPECT_EQ(Sample(after, "dorvak_saves_total{outcome=\"saved\"}"), 1);
  EXPECT_EQ(Sample(after, "dorvak_saves_total{outcome=\"too_large\"}"), 0);
  EXPECT_TRUE(Holds(after, "\ndorvak_build_info\\{version=\"1\\.0\\.0\",commit=\"([0-9a-f]{12}|unknown)\"\\} 1\n")) << after;
  EXPECT_GT(Sample(after, "process_resident_memory_bytes"), 1 << 20);
  EXPECT_GT(Sample(after, "process_open_fds"), 3);
  EXPECT_GE(Sample(after, "process_cpu_seconds_total"), 0);
  const double started = Sample(after, "process_start_time_seconds");
  EXPECT_NEAR(started, static_cast<double>(time(nullptr)), 120);
  EXPECT_EQ(Sample(after, "dorvak_http_requests_total{status=\"200\"}"), 2);  // the upload and the first scrape
  EXPECT_EQ(Sample(after, "dorvak_http_requests_total{status=\"404\"}"), -1);
  EXPECT_EQ(Sample(after, "dorvak_page_duration_seconds_count"), 1);
  EXPECT_EQ(Sample(after, "dorvak_page_duration_seconds_bucket{le=\"+Inf\"}"), 1);
  // Each bucket counts the pages up to its bound: none within 0.25 s (it waited for its
  // body), all within a minute.
  EXPECT_EQ(Sample(after, "dorvak_page_duration_seconds_bucket{le=\"0.25\"}"), 0);
  EXPECT_EQ(Sample(after, "dorvak_page_duration_seconds_bucket{le=\"60\"}"), 1);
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
  HostProcess ranged({"--root", site.root(), "--state-dir", site.state(), "--metrics-allow=10.0.0.0/8, 127.0.0.0/8"});
  EXPECT_EQ(Get(ranged.port(), "/metrics").status, 200);
  HostProcess none({"--root", site.root(), "--state-dir", site.state(), "--metrics-path", ""});
  EXPECT_EQ(Get(none.port(), "/metrics").status, 404);
}

// Every outcome of SaveAs is counted under its own name, the last code as much as the
// first: saved, no folder, a name taken, an extension refused, too large, no content.
TEST(ServiceTest, EverySaveOutcomeIsCountedUnderItsName) {
  TestSite site;
  site.Page("outcomes.asp", R"(<%@ Language="JScript" %><%
var up = Server.CreateObject("DorvakUpLoad.UpLoad");
up.AllowExtName = "txt";
up.FileMaxSize = 10;
up.ReadDatas();
function Save(f, over, path) { f.SaveAs(over, path); Response.Write(String(up.ErrDescription).charAt(0) + " "); }
Save(up.Files(1), true, "upload/");
Save(up.Files(1), false, "upload/");
Save(up.Files(1), true, "no-such-folder/");
Save(up.Files(2), true, "upload/");
Save(up.Files(3), true, "upload/");
Save(Server.CreateObject("DorvakUpLoad.File"), true, "upload/");
%>)");
  HostProcess host({"--root", site.root(), "--state-dir", site.state()});
  const std::string body =
      MultipartBody("AB").File("f", "fits.txt", "fits").File("f", "big.txt", std::string(40, 'b')).File("f", "run.exe", "x").Build();
  HttpReply r = Post(host.port(), "/outcomes.asp", body, MultipartType("AB"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "0 2 1 4 3 5 ");
  const std::string metrics = Get(host.port(), "/metrics").body;
  for (const char* outcome : {"saved", "no_folder", "exists", "extension_refused", "too_large", "empty"}) {
    EXPECT_EQ(Sample(metrics, std::string("dorvak_saves_total{outcome=\"") + outcome + "\"}"), 1) << outcome;
  }
  EXPECT_EQ(Sample(metrics, "dorvak_saves_total{outcome=\"error\"}"), 0);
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
  const std::string config = dir / "host.conf";
  std::ofstream(config) << "threads = 4\n";
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--config", config});
  unsetenv("NOTIFY_SOCKET");
  const std::string ready = next();
  EXPECT_EQ(ready.rfind("READY=1\n", 0), 0u) << ready;
  EXPECT_NE(ready.find("MAINPID=" + std::to_string(host.pid())), std::string::npos) << ready;
  EXPECT_EQ(Get(host.port(), "/session-set.asp").status, 200);  // ready meant serving
  kill(host.pid(), SIGHUP);
  EXPECT_EQ(next(), "RELOADING=1");
  EXPECT_EQ(next(), "READY=1");
  // A reload that does not read is not told as done.
  std::ofstream(config) << "threads = many\n";
  kill(host.pid(), SIGHUP);
  EXPECT_EQ(next(), "RELOADING=1");
  EXPECT_EQ(next(), "STATUS=reload refused: " + config +
                        ":1: threads takes a whole number from 1 to 4096, not \"many\"; serving with the settings "
                        "as they were");
  std::ofstream(config) << "threads = 4\n";
  kill(host.pid(), SIGHUP);
  EXPECT_EQ(next(), "RELOADING=1");
  EXPECT_EQ(next(), "READY=1");
  EXPECT_EQ(host.Stop(), 0);
  EXPECT_EQ(next(), "STOPPING=1");
  close(fd);
}

// An answer's X-Request-Id, the page's REQUEST_ID and the log's request_id are one.
TEST(ServiceTest, RequestIdsTieAnswersPagesAndLogLinesTogether) {
  TestSite site;
  site.Page("rid.asp", "<% Response.Write Request.ServerVariables(\"REQUEST_ID\") %>");
  TempDir logs;
  const std::string log = logs / "host.log";
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--log-format=JSON", "--log", log});
  auto ask = [&](const std::string& path, const std::string& id) {
    return Request(host.port(), {"GET " + path + " HTTP/1.1\r\nHost: h\r\nUser-Agent: tester/1.0\r\n" +
                                     "Referer: http://example.test/from\r\n" +
                                     (id.empty() ? "" : "X-Request-Id: " + id + "\r\n") + "Connection: close\r\n\r\n"});
  };
  HttpReply kept = ask("/rid.asp?a=1&b=2", "abc-123.X_y:z");
  EXPECT_EQ(kept.Header("X-Request-Id"), "abc-123.X_y:z");
  EXPECT_EQ(kept.body, "abc-123.X_y:z");
  for (const std::string& offered : {std::string(), std::string("two words"), std::string(65, 'a'),
                                     std::string("\"quoted\"")}) {
    HttpReply fresh = ask("/rid.asp", offered);
    EXPECT_TRUE(Holds(fresh.Header("X-Request-Id"), "[0-9a-f]{32}", true)) << fresh.Header("X-Request-Id");
    EXPECT_EQ(fresh.body, fresh.Header("X-Request-Id"));
  }
  EXPECT_EQ(ask("/static.txt", "file-1").Header("X-Request-Id"), "file-1");
  EXPECT_EQ(ask("/no-such-page.asp", "missing-1").Header("X-Request-Id"), "missing-1");
  EXPECT_EQ(ask("/error.asp", "failing-1").status, 500);

  ASSERT_TRUE(Eventually([&] { return ReadAll(log); }, "\"request_id\":\"failing-1\",\"client\"")) << ReadAll(log);
  const std::string written = ReadAll(log);
  auto line_with = [&](const std::string& text) {
    for (const std::string& line : Lines(written)) {
      if (line.find(text) != std::string::npos) return line;
    }
    return "(no line with " + text + ")";
  };
  const std::string page = line_with("\"request_id\":\"abc-123.X_y:z\"");
  for (const char* field : {"\"level\":\"info\"", "\"path\":\"/rid.asp\",\"status\":200", "\"query\":\"a=1&b=2\"",
                            "\"protocol\":\"HTTP/1.1\"", "\"user_agent\":\"tester/1.0\"",
                            "\"referer\":\"http://example.test/from\"", "\"delivered\":true"}) {
    EXPECT_NE(page.find(field), std::string::npos) << field << " in " << page;
  }
  EXPECT_NE(line_with("\"request_id\":\"file-1\"").find("\"status\":200"), std::string::npos);
  EXPECT_NE(line_with("\"request_id\":\"missing-1\"").find("\"status\":404"), std::string::npos);
  // The page's script error is a message of its request, at its level.
  const std::string message = line_with("\"message\":\"script error");
  EXPECT_NE(message.find("\"level\":\"error\",\"request_id\":\"failing-1\""), std::string::npos) << message;
  // Its kind, number and place are fields of their own.
  EXPECT_NE(message.find("\"error_category\":\"JScript runtime\",\"error_number\":\"80004005\","
                         "\"error_file\":\"/error.asp\",\"error_line\":3}"),
            std::string::npos)
      << message;
  EXPECT_NE(line_with("\"request_id\":\"failing-1\",\"client\"").find("\"level\":\"error\""), std::string::npos);
}

TEST(ServiceTest, AClientGoneMidUploadIsLoggedAs499) {
  TestSite site;
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--log-format", "json"});
  const std::string body = MultipartBody("AB").File("f", "cut.txt", std::string(200000, 'c')).Build();
  const int fd = Connect(host.port());
  const std::string start = PostHead("/upload.asp?id=gone", body.size(), "", MultipartType("AB")) + body.substr(0, 5000);
  ASSERT_EQ(write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  std::this_thread::sleep_for(milliseconds(200));
  close(fd);
  ASSERT_TRUE(Eventually([&] { return host.Log(); }, "\"path\":\"/upload.asp\",\"status\":499")) << host.Log();
  const std::string line = host.Log().substr(host.Log().find("\"path\":\"/upload.asp\""));
  EXPECT_NE(line.find("\"delivered\":false"), std::string::npos) << line;
  EXPECT_NE(line.find("\"bytes_in\":5000,"), std::string::npos) << line;

  // A static file that the client stops taking is the client's too.
  site.Page("big.bin", std::string(48 << 20, 'b'));
  const int reader = Connect(host.port());
  const std::string get = "GET /big.bin HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_EQ(write(reader, get.data(), get.size()), static_cast<ssize_t>(get.size()));
  char some[4096];
  ASSERT_GT(read(reader, some, sizeof some), 0);
  close(reader);
  ASSERT_TRUE(Eventually([&] { return host.Log(); }, "\"path\":\"/big.bin\",\"status\":499")) << host.Log();
}

// What dorvak-host prints and its exit status, run to its end with these arguments.
std::pair<int, std::string> RunHost(const std::string& args) {
  std::FILE* pipe = popen((std::string(DORVAK_HOST) + " " + args + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(ServiceTest, CheckConfigAndStartFailuresSayWhyWhereTheyAreSeen) {
  TestSite site;
  TempDir dir;
  const std::string config = dir / "host.conf";
  std::ofstream(config) << "port = 18104  # main\nroot = " << site.root() << "\nthreads = 4\nthreads = 5\n";
  auto [fine, said] = RunHost("--config " + config + " --check-config");
  EXPECT_EQ(fine, 0) << said;
  EXPECT_NE(said.find(config + ":4: threads is given on line 3 too; this line's value wins (warning)"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("the settings of " + config + " are fine"), std::string::npos) << said;

  std::ofstream(config) << "port = x\nno-exec = ../elsewhere\nmetrics-allow = localhost\nroot = " << site.root()
                        << "\n";
  auto [bad, problems] = RunHost("--check-config --config=" + config + " --root " + site.root() + "/static.txt");
  EXPECT_EQ(bad, 2) << problems;
  const std::vector<std::string> lines = Lines(problems);
  ASSERT_EQ(lines.size(), 4u) << problems;
  EXPECT_EQ(lines[0].rfind(config + ":1: port takes", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind(config + ":3: metrics-allow takes client addresses and CIDR ranges: \"localhost\"", 0), 0u)
      << lines[1];
  EXPECT_EQ(lines[2], "--root names a file, not a folder: " + site.root() + "/static.txt");
  EXPECT_EQ(lines[3], config + ":2: no-exec must name a folder inside the site, not ../elsewhere");
  // Nothing was made outside the site.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(site.root()).parent_path() / "elsewhere"));
  // Serving with such settings is refused with the status the unit does not restart on.
  EXPECT_EQ(RunHost("--config " + config).first, 2);

  // A start that fails says why on standard error even when the log is a file.
  HostProcess first({"--root", site.root(), "--state-dir", site.state()});
  const std::string log = dir / "host.log";
  auto [busy, why] = RunHost("--root " + site.root() + " --state-dir " + site.state() + " --port " +
                             std::to_string(first.port()) + " --log " + log);
  EXPECT_EQ(busy, 1);
  EXPECT_NE(why.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos) << why;
  EXPECT_NE(why.find("choose another port with --port N"), std::string::npos) << why;
  EXPECT_NE(ReadAll(log).find("Z dorvak-host: error: cannot listen on"), std::string::npos) << ReadAll(log);
  auto [no_address, not_there] = RunHost("--root " + site.root() + " --state-dir " + site.state() +
                                         " --port 0 --bind nowhere");
  EXPECT_EQ(no_address, 1);
  EXPECT_NE(not_there.find("dorvak-host: not an address to listen on: nowhere"), std::string::npos) << not_there;
  // A store's address that does not read is a usage error; one that does not answer, a
  // start that failed.
  auto [no_store, unread] = RunHost("--root " + site.root() + " --state-dir " + site.state() +
                                    " --port 0 --session-store memcached://x");
  EXPECT_EQ(no_store, 2);
  EXPECT_NE(unread.find("the session store \"memcached://x\" is neither"), std::string::npos) << unread;
  auto [no_log, reason] = RunHost("--root " + site.root() + " --state-dir " + site.state() + " --port 0 --log " +
                                  dir.path() + "/missing/host.log");
  EXPECT_EQ(no_log, 1);
  EXPECT_NE(reason.find("cannot open the log " + dir.path() + "/missing/host.log: No such file or directory"),
            std::string::npos)
      << reason;
}

}  // namespace
}  // namespace dorvak::testing
