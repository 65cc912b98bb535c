// One session's pages take turns: concurrent requests of one session lose no update (in
// memory and in Redis), a progress poll of the session runs while its upload waits for the
// body, a page that declares EnableSessionState=False takes no turn and has no Session, and
// a page that never ends lets its session go at its script timeout.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/fixtures/services.h"
#include "tests/host/shared_host.h"

namespace dorvak::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Each reads the count, works a while, and writes it back one higher: without turns, two
// requests that overlap write the same count.
constexpr char kCountVb[] = R"(<%
n = Session("n")
For i = 1 To 3000 : x = x & "" : Next
Session("n") = n + 1
%><%= Session("n") %>)";
constexpr char kCountJs[] = R"(<%@ Language="JScript" %><%
var n = Session("n");
for (var i = 0, x = ""; i < 3000; i++) x += "";
Session("n") = n + 1;
%><%= Session("n") %>)";
constexpr char kRead[] = R"(<%= Session("n") %>)";
constexpr char kStart[] = R"(<% Session("n") = 0 %>started)";
// Holds its session for 1.5 s of script time.
constexpr char kHold[] = R"(<%@ Language="JScript" %><% Session("held") = 1;
var until = new Date().getTime() + 1500; while (new Date().getTime() < until) {} %>held)";
constexpr char kNoSession[] = R"(<%@ EnableSessionState=False Language="JScript" %><%
try { Response.Write(Session("n")); } catch (e) { Response.Write("no session: " + e.number % 65536); } %>)";
constexpr char kNeverEnds[] = R"(<% Server.ScriptTimeout = 1
Session("stuck") = 1
Do
Loop %>)";

// `threads` clients at once, `each` requests apiece, of `path` with `cookie`; the failures.
int Hammer(const std::vector<int>& ports, const std::string& path, const std::string& cookie, int threads,
           int each) {
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < threads; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        if (Get(ports[static_cast<size_t>(t) % ports.size()], path, cookie).status != 200) ++failed;
      }
    });
  }
  for (std::thread& c : clients) c.join();
  return failed;
}

class SessionTurnsTest : public SharedHostTest<SessionTurnsTest> {
 public:
  static void AddPages(TestSite& site) {
    site.Page("count-vb.asp", kCountVb);
    site.Page("count-js.asp", kCountJs);
    site.Page("read.asp", kRead);
    site.Page("start.asp", kStart);
    site.Page("hold.asp", kHold);
    site.Page("no-session.asp", kNoSession);
    site.Page("never-ends.asp", kNeverEnds);
  }
  // 64 clients of one address at once: more than one address's default share of connections.
  static std::vector<std::string> HostArgs() {
    return {"--threads", "64", "--throttle-body", "200000", "--max-connections-per-client", "1000"};
  }
};

TEST_F(SessionTurnsTest, SixtyFourConcurrentIncrementsOfOneSessionLoseNothing) {
  for (const char* page : {"/count-vb.asp", "/count-js.asp"}) {
    const std::string cookie = CookieOf(Get(port(), "/start.asp"));
    ASSERT_FALSE(cookie.empty());
    EXPECT_EQ(Hammer({port()}, page, cookie, 64, 5), 0) << page;
    EXPECT_EQ(Get(port(), "/read.asp", cookie).body, "320") << page;
  }
}

TEST_F(SessionTurnsTest, AProgressPollOfTheSessionAnswersWithinFiftyMillisecondsThroughoutAnUpload) {
  const std::string cookie = CookieOf(Get(port(), "/start.asp"));
  // 300 kB at the host's 200 kB/s: about 1.5 s of reading the body.
  const std::string body = MultipartBody("AB").File("f", "slow.bin", std::string(300000, 's')).Build();
  const std::set<std::string> allowed = PossibleReadings(body.size());
  auto upload = std::async(std::launch::async, [&] {
    return Request(port(), {PostHead("/upload.asp?id=turns", body.size(), cookie), body});
  });
  int between = 0;
  Clock::duration slowest{};
  while (upload.wait_for(milliseconds(20)) != std::future_status::ready) {
    const auto asked = Clock::now();
    HttpReply poll = Get(port(), "/progress.asp?id=turns", cookie);
    slowest = std::max(slowest, Clock::now() - asked);
    ASSERT_EQ(poll.status, 200) << poll.body;
    ASSERT_TRUE(allowed.count(poll.body)) << poll.body;
    const long total = std::stol(poll.body);
    const long read = std::stol(poll.body.substr(poll.body.find(',') + 1));
    if (total == static_cast<long>(body.size()) && read > 0 && read < total) ++between;
  }
  HttpReply done = upload.get();
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_NE(done.body.find("file slow.bin 300000 bin true"), std::string::npos) << done.body;
  EXPECT_GT(between, 10);
#ifndef DORVAK_SANITIZED
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(slowest).count(), 50);
#endif
}

TEST_F(SessionTurnsTest, APageWithoutSessionStateTakesNoTurnAndHasNoSession) {
  const std::string cookie = CookieOf(Get(port(), "/start.asp"));
  auto hold = std::async(std::launch::async, [&] { return Get(port(), "/hold.asp", cookie); });
  std::this_thread::sleep_for(milliseconds(300));
  const auto asked = Clock::now();
  HttpReply free = Get(port(), "/no-session.asp", cookie);
  const auto free_took = Clock::now() - asked;
  HttpReply waited = Get(port(), "/read.asp", cookie);
  const auto waited_took = Clock::now() - asked;
  EXPECT_EQ(free.body, "no session: 424");
  EXPECT_EQ(free.Header("Set-Cookie"), "");
  EXPECT_EQ(CookieOf(Get(port(), "/no-session.asp")), "");  // nor a new one
  EXPECT_LT(free_took, milliseconds(500));   // while hold.asp has the session
  EXPECT_GT(waited_took, milliseconds(700));  // after it
  EXPECT_EQ(waited.body, "0");
  EXPECT_EQ(hold.get().body, "held");
}

TEST_F(SessionTurnsTest, APageThatNeverEndsLetsItsSessionGoAtItsScriptTimeout) {
  const std::string cookie = CookieOf(Get(port(), "/start.asp"));
  auto stuck = std::async(std::launch::async, [&] { return Get(port(), "/never-ends.asp", cookie); });
  std::this_thread::sleep_for(milliseconds(200));
  const auto asked = Clock::now();
  HttpReply next = Get(port(), "/read.asp", cookie);
  const auto took = Clock::now() - asked;
  EXPECT_EQ(next.body, "0");
  EXPECT_GT(took, milliseconds(400));
  EXPECT_LT(took, milliseconds(3000));
  EXPECT_EQ(stuck.get().status, 500);
}

TEST(SharedSessionTurnsTest, ConcurrentIncrementsOnTwoHostsOfOneRedisLoseNothing) {
  RedisServer redis;
  TestSite site;
  site.Page("count-vb.asp", kCountVb);
  site.Page("count-js.asp", kCountJs);
  site.Page("read.asp", kRead);
  site.Page("start.asp", kStart);
  std::vector<std::string> args = {"--root", site.root(), "--state-dir", site.state(), "--session-store",
                                   redis.url(), "--threads", "32"};
  HostProcess one(args), two(args);
  for (const char* page : {"/count-vb.asp", "/count-js.asp"}) {
    const std::string cookie = CookieOf(Get(one.port(), "/start.asp"));
    ASSERT_FALSE(cookie.empty());
    EXPECT_EQ(Hammer({one.port(), two.port()}, page, cookie, 64, 3), 0) << page;
    EXPECT_EQ(Get(two.port(), "/read.asp", cookie).body, "192") << page;
  }
  // Nothing is left locked.
  EXPECT_EQ(redis.Cli({"KEYS", "dorvak:lock:*"}), "");
}

}  // namespace
}  // namespace dorvak::testing
