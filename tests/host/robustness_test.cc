// What no page and no client can do to the host: a page that recurses without end, one
// that reaches for the engine's internals, one that asks for more body than there is, a
// slow client whose progress must follow it, idle connections, oversized heads, bad flags,
// a stop while a page runs, and memory that must come back after large pages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/host/site.h"

namespace dorvak::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr char kRecurse[] = "<%@ Language=\"JScript\" %><% function f(n) { return [1].map(function () { return f(n + 1); }); }\nf(0); %>";
// With the engine's object a page could run the release finalizer of an object that the
// bridge is still using.
constexpr char kFinalizer[] = R"(<%@ Language="JScript" %><%
var up = Server.CreateObject("DorvakUpLoad.UpLoad");
up.AllowExtName = { toString: function () { Duktape.fin(up)(up); return "txt"; } };
%>)";
constexpr char kReadAll[] = R"(<%@ Language="JScript" %><% var b = Request.BinaryRead(2147483647); %><%= Request.TotalBytes + ":" + b.length %>)";
constexpr char kLong[] = R"(<%@ Language="JScript" %><% Server.ScriptTimeout = 60;
var t = new Date().getTime(); while (new Date().getTime() - t < 8000) {} %>done)";
constexpr char kContents[] = R"(<%@ Language="JScript" %><%
var keys = ["k5", "K2", "k8", "k1", "k7", "k3", "k6", "k4"];
for (var i = 0; i < keys.length; i++) Session(keys[i]) = i;
Session("k8") = "again";
var at = [], names = [];
for (var i = 1; i <= Session.Contents.Count; i++) at.push(Session.Contents(i));
for (var e = new Enumerator(Session.Contents); !e.atEnd(); e.moveNext()) names.push(e.item());
%><%= at.join(",") + " " + names.join(",") %>)";

class RobustnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, text] : {std::pair{"recurse.asp", kRecurse}, {"finalizer.asp", kFinalizer},
                                     {"read-all.asp", kReadAll}, {"long.asp", kLong}, {"contents.asp", kContents}}) {
      site_.Page(name, text);
    }
  }
  TestSite site_;
};

TEST_F(RobustnessTest, PagesEndInScriptErrorsAndTheHostServesOn) {
  HostProcess host({"--root", site_.root(), "--state-dir", site_.state()});
  struct Case {
    const char* page;
    const char* error;
  };
  const Case cases[] = {
      {"/recurse.asp", "RangeError: C stack depth limit"},
      {"/finalizer.asp", "identifier &#39;Duktape&#39; undefined"},
  };
  for (const Case& c : cases) {
    HttpReply r = Get(host.port(), c.page);
    EXPECT_EQ(r.status, 500) << c.page;
    EXPECT_NE(r.body.find(c.error), std::string::npos) << c.page << ": " << r.body;
    EXPECT_EQ(Get(host.port(), "/static.txt").body, "plain file\n") << "after " << c.page;
  }
}

// A NUL byte in a path once cut the path short at the root, whose index page then
// routed to itself without end until the host's stack ran out.
TEST_F(RobustnessTest, PathsWithNulBytesNameNothing) {
  site_.Page("index.asp", "index");
  HostProcess host({"--root", site_.root(), "--state-dir", site_.state()});
  for (const char* path : {"/%00", "/%00/", "/index.asp%00.txt", "/upload/%00", "/a%00b/"}) {
    EXPECT_EQ(Get(host.port(), path).status, 404) << path;
  }
  EXPECT_EQ(Get(host.port(), "/").body, "index");
  EXPECT_EQ(Get(host.port(), "/static.txt").body, "plain file\n");
}

TEST_F(RobustnessTest, BinaryReadNeverAllocatesPastTheBody) {
  HostProcess host({"--root", site_.root(), "--state-dir", site_.state()});
  HttpReply r = Post(host.port(), "/read-all.asp", "abc", "application/octet-stream");
  EXPECT_EQ(r.body, "3:3");
  EXPECT_LT(StatusKiB(host.pid(), "VmHWM"), 128 * 1024) << "peak resident kB";
}

TEST_F(RobustnessTest, ProgressFollowsASlowClientChunkByChunk) {
  HostProcess host({"--root", site_.root(), "--state-dir", site_.state()});
  std::string cookie = CookieOf(Get(host.port(), "/session-set.asp"));
  std::string body = MultipartBody("AB").File("f", "slow.bin", std::string(24647, 's')).Build();
  ASSERT_EQ(body.size(), 24768u);
  int fd = Connect(host.port());
  std::string first = PostHead("/upload.asp?id=slow", body.size(), cookie) + body.substr(0, 10000);
  ASSERT_EQ(send(fd, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
  // Three whole chunks of 3096 bytes have arrived; the fourth waits for more.
  std::string reading;
  for (auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until;) {
    reading = Get(host.port(), "/progress.asp?id=slow", cookie).body;
    if (reading == "24768,9288,38") break;
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(reading, "24768,9288,38");
  std::string rest = body.substr(10000);
  ASSERT_EQ(send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
  char buf[4096];
  std::string answer;
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  EXPECT_NE(answer.find("file slow.bin 24647 bin true 0"), std::string::npos) << answer;
}

TEST_F(RobustnessTest, IdleConnectionsHoldNoPageThread) {
  // 200 connections from one address: more than its default share.
  HostProcess host({"--root", site_.root(), "--state-dir", site_.state(), "--threads", "4",
                    "--max-connections-per-client", "1000"});
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(Connect(host.port()));
  // Half of them have begun a head and stopped.
  for (size_t i = 0; i < idle.size(); i += 2) send(idle[i], "GET /static.txt HTTP/1.1\r\n", 26, MSG_NOSIGNAL);
  auto start = Clock::now();
  HttpReply r = Get(host.port(), "/session-get.asp");
  EXPECT_EQ(r.status, 200);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  for (int fd : idle) close(fd);
}

TEST_F(RobustnessTest, AnOversizedHeadIsRefused) {
  HostProcess host({"--root", site_.root(), "--state-dir", site_.state()});
  std::string big = "GET /static.txt HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100 * 1024, 'h') + "\r\n\r\n";
  EXPECT_EQ(Request(host.port(), {big}).status, 431);
  // 100 fields (Host and 99 more) are taken; one more is refused.
  std::string fields = "GET /static.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  for (int i = 0; i < 98; ++i) fields += "X-F" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(Request(host.port(), {fields + "\r\n"}).status, 200);
  EXPECT_EQ(Request(host.port(), {fields + "X-Last: v\r\n\r\n"}).status, 431);
  EXPECT_EQ(Get(host.port(), "/static.txt").status, 200);
}

// Framing that two readers of the stream (this host and a proxy before it) could take
// differently: refused, and the connection closed, so that no byte runs as a request.
TEST_F(RobustnessTest, AmbiguousFramingIsRefusedAndCloses) {
  HostProcess host({"--root", site_.root(), "--state-dir", site_.state()});
  const std::string smuggled = "GET /static.txt HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"two different lengths", "POST /echo.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 50\r\n\r\n",
       400},
      {"a length and chunked", "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
       400},
      {"chunked to a page", "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411},
      {"chunked to a file", "POST /static.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411},
      {"gzip alone", "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"identity", "GET /static.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n", 400},
      {"chunked not last", "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 400},
      {"chunked last", "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       411},
      {"a POST without a length", "POST /echo.asp HTTP/1.1\r\nHost: x\r\n\r\n", 411},
      {"a PUT without a length", "PUT /static.txt HTTP/1.1\r\nHost: x\r\n\r\n", 411},
      {"a malformed version", "GET /static.txt HTTP/1.\r\nHost: x\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply reply = Request(host.port(), {c.request + smuggled});
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.Header("Connection"), "close");
    EXPECT_EQ(reply.body.find("HTTP/1.1"), std::string::npos) << "a second answer: " << reply.body;
  }
  // The same length twice says one thing; a GET needs no length.
  HttpReply same = Request(host.port(), {"POST /echo.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                         "Content-Length: 2\r\nContent-Length: 2\r\n\r\nok"});
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(same.body, "ok");
  EXPECT_EQ(Get(host.port(), "/static.txt").status, 200);
  // Nothing the client sent is echoed into a status line.
  for (const std::string& line : {std::string("GET / HTTP/1.1\x01\r\n\r\n"), std::string("GET / XTTP/1.1\r\n\r\n")}) {
    HttpReply bad = Request(host.port(), {line});
    EXPECT_EQ(bad.status, 400);
  }
}

int OpenDescriptors(pid_t pid) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// User and system time of a process so far, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state ... cmajflt
  long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

// One request on an open connection; its answer's status line, or "" when none comes
// within `wait`.
std::string StatusLineOf(int fd, const std::string& path, milliseconds wait) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return "";
  timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return "";
  std::string got(buf, static_cast<size_t>(n));
  return got.substr(0, got.find("\r\n"));
}

// Out of descriptors the host neither spins nor stops: it waits (and says so once), and
// frees descriptors by closing the connections that sit idle between requests longest.
TEST_F(RobustnessTest, OutOfDescriptorsTheHostBacksOffAndShedsIdleConnections) {
#ifdef DORVAK_SANITIZED
  // The sanitizers' own checks need descriptors (UndefinedBehaviorSanitizer tests memory
  // with a pipe before it reads a vptr), so with none left they report faults that are
  // not there.
  GTEST_SKIP() << "runs out of descriptors, which the sanitizers' runtime needs";
#endif
  HostProcess host({"--root", site_.root(), "--state-dir", site_.state()});
  constexpr int kRoom = 24;
  const rlimit limit{static_cast<rlim_t>(OpenDescriptors(host.pid()) + kRoom),
                     static_cast<rlim_t>(OpenDescriptors(host.pid()) + kRoom)};
  ASSERT_EQ(prlimit(host.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  // Connections that never send a head fill the room; none of them can be shed.
  std::vector<int> silent;
  for (int i = 0; i < kRoom + 8; ++i) silent.push_back(Connect(host.port()));
  std::this_thread::sleep_for(milliseconds(500));
  const long before = CpuTicks(host.pid());
  std::this_thread::sleep_for(milliseconds(2000));
  const long used = CpuTicks(host.pid()) - before;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 5) << "ticks in 2 s while out of descriptors";
  EXPECT_TRUE(Eventually([&] { return host.Log(); }, "out of file descriptors"));
  for (int fd : silent) close(fd);

  // Kept-alive connections that served a request fill it again; each newcomer is served,
  // the oldest idle ones closed for it.
  std::vector<int> kept;
  for (int i = 0; i < 2 * kRoom; ++i) {
    kept.push_back(Connect(host.port()));
    ASSERT_EQ(StatusLineOf(kept.back(), "/missing.txt", milliseconds(5000)), "HTTP/1.1 404 Not Found") << i;
  }
  EXPECT_EQ(StatusLineOf(kept.front(), "/missing.txt", milliseconds(1000)), "") << "the oldest was not shed";
  EXPECT_EQ(StatusLineOf(kept.back(), "/missing.txt", milliseconds(5000)), "HTTP/1.1 404 Not Found");
  for (int fd : kept) close(fd);
  const size_t told = host.Log().find("out of file descriptors");
  EXPECT_EQ(host.Log().find("out of file descriptors", told + 1), std::string::npos) << "said more than once a minute";
}

// Behind a trusted proxy the client is the one the proxy names, for the page, the log, the
// local-client rule of error details and the metrics' allow-list; anyone else's
// forwarding headers are ignored, as they are without the setting.
TEST_F(RobustnessTest, TheClientBehindATrustedProxy) {
  site_.Page("who.asp", "<%= Request.ServerVariables(\"REMOTE_ADDR\") & \" \" & "
                        "Request.ServerVariables(\"HTTPS\") %>");
  site_.Page("fails.asp", "<% Err.Raise 5, \"x\", \"secret detail\" %>");
  auto ask = [](int port, const std::string& path, const std::string& headers, const char* source = nullptr) {
    return Request(port, {"GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers + "\r\n"},
                   milliseconds(0), source);
  };
  const std::string forwarded = "X-Forwarded-For: 6.6.6.6, 203.0.113.5\r\nX-Forwarded-Proto: https\r\n";
  {
    HostProcess plain({"--root", site_.root(), "--state-dir", site_.state()});
    EXPECT_EQ(ask(plain.port(), "/who.asp", forwarded).body, "127.0.0.1 off");
  }
  HostProcess host({"--root", site_.root(), "--state-dir", site_.state(), "--trusted-proxies", "127.0.0.1/32"});
  HttpReply who = ask(host.port(), "/who.asp", forwarded);
  EXPECT_EQ(who.body, "203.0.113.5 on");
  EXPECT_NE(who.Header("Set-Cookie").find("; Secure"), std::string::npos) << who.Header("Set-Cookie");
  EXPECT_EQ(ask(host.port(), "/who.asp", "Forwarded: for=\"[2001:db8::7]:80\"\r\n").body, "2001:db8::7 off");
  // From an address that is no trusted proxy the headers say nothing.
  EXPECT_EQ(ask(host.port(), "/who.asp", forwarded, "127.0.0.2").body, "127.0.0.2 off");
  // A remote client through the proxy is not a local one.
  HttpReply failed = ask(host.port(), "/fails.asp", forwarded);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body.find("secret detail"), std::string::npos) << failed.body;
  EXPECT_NE(ask(host.port(), "/fails.asp", "").body.find("secret detail"), std::string::npos);
  EXPECT_EQ(ask(host.port(), "/metrics", forwarded).status, 404);
  EXPECT_EQ(ask(host.port(), "/metrics", "").status, 200);
  EXPECT_TRUE(Eventually([&] { return host.Log(); }, "203.0.113.5 GET /who.asp"));
}

TEST_F(RobustnessTest, SessionContentsKeepTheOrderOfStoring) {
  HostProcess host({"--root", site_.root(), "--state-dir", site_.state()});
  EXPECT_EQ(Get(host.port(), "/contents.asp").body, "0,1,again,3,4,5,6,7 k5,K2,k8,k1,k7,k3,k6,k4");
}

TEST_F(RobustnessTest, AStopEndsAPageThatOutlivesTheDeadline) {
  HostProcess host({"--root", site_.root(), "--state-dir", site_.state(), "--stop-deadline", "1"});
  auto running = std::async(std::launch::async, [&] { return Get(host.port(), "/long.asp"); });
  std::this_thread::sleep_for(milliseconds(300));
  auto start = Clock::now();
  EXPECT_EQ(host.Stop(), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
  HttpReply r = running.get();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.Header("Retry-After"), "5");
}

TEST_F(RobustnessTest, MemoryComesBackAfterLargePages) {
#ifdef DORVAK_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
  HostProcess host({"--root", site_.root(), "--state-dir", site_.state()});
  MultipartBody fields("AB");
  for (int i = 0; i < 20000; ++i) fields.Field("f" + std::to_string(i), "value-" + std::to_string(i));
  const std::string body = fields.Build();
  long after_first = 0;
  for (int i = 0; i < 24; ++i) {
    ASSERT_EQ(Post(host.port(), "/upload.asp", body, MultipartType("AB")).status, 200);
    if (i == 0) after_first = StatusKiB(host.pid(), "VmRSS");
  }
  long after_all = StatusKiB(host.pid(), "VmRSS");
  RecordProperty("resident_kib_after_one", static_cast<int>(after_first));
  RecordProperty("resident_kib_after_all", static_cast<int>(after_all));
  EXPECT_LT(after_all - after_first, 16 * 1024) << "kB resident after one: " << after_first << ", after 24: " << after_all;
}

TEST(FlagsTest, ValuesOutOfRangeStopTheHost) {
  for (const char* flags : {"--port 99999", "--read-timeout 9999999999", "--session-timeout 1e300", "--threads 0"}) {
    std::string command = std::string(DORVAK_HOST) + " " + flags + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    int status = pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 2) << flags;
    EXPECT_NE(out.find("not \""), std::string::npos) << flags << ": " << out;
  }
}

}  // namespace
}  // namespace dorvak::testing
