// Several hosts sharing one Redis, as a site behind a balancer runs them: sessions and
// progress records seen from every host, through nginx too, and a Redis that goes away.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/fixtures/services.h"
#include "tests/host/site.h"

namespace dorvak::testing {
namespace {

using std::chrono::milliseconds;

// Pages that say which host answered.
constexpr char kWhoProgress[] = R"(<%@ Language="JScript" %><%
var p = Server.CreateObject("DorvakUpLoad.Progress");
p.ID = "upload-" + Request.QueryString("id");
Response.ContentType = "text/plain";
%><!--#include file="who.inc" -->:<%= p.CountByte + "," + p.ReadByte + "," + p.Percent %>)";
constexpr char kPut[] = R"(<%@ Language="JScript" %><% Session(String(Request.QueryString("k"))) = String(Request.QueryString("v")); %>)";
constexpr char kTyped[] = R"(<%@ Language="JScript" %><% Session("n") = 5; Session("d") = 1.5; Session("b") = true; Session("z") = null; %>)";
constexpr char kContents[] = R"(<%@ Language="JScript" %><%
var out = [];
for (var e = new Enumerator(Session.Contents); !e.atEnd(); e.moveNext()) {
  var v = Session(e.item());
  out.push(e.item() + "=" + (v === null ? "null" : typeof v + ":" + v));
}
Response.Write(out.join(","));
%>)";
constexpr char kRemove[] = R"(<%@ Language="JScript" %><% Session.Contents.Remove(String(Request.QueryString("k"))); %>)";
constexpr char kAbandon[] = R"(<%@ Language="JScript" %><% Session.Abandon(); %>)";

class SharedSite {
 public:
  explicit SharedSite(const std::string& who) {
    site.Page("who.inc", who);
    site.Page("who-progress.asp", kWhoProgress);
    site.Page("put.asp", kPut);
    site.Page("typed.asp", kTyped);
    site.Page("contents.asp", kContents);
    site.Page("remove.asp", kRemove);
    site.Page("abandon.asp", kAbandon);
  }
  std::vector<std::string> Args(const RedisServer& redis, std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"--root",          site.root(), "--state-dir", site.state(),
                                     "--session-store", redis.url()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  TestSite site;
};

// The key of the one session in the store.
std::string Key(const RedisServer& redis) { return redis.Cli({"KEYS", "dorvak:session:*"}); }

TEST(SharedSessionsTest, ASessionMadeOnOneHostIsTheSameOnEveryHost) {
  RedisServer redis;
  SharedSite a("A"), b("B");
  // Idle sessions end after 2.4 seconds.
  HostProcess one(a.Args(redis, {"--session-timeout", "0.04"}));
  HostProcess two(b.Args(redis, {"--session-timeout", "0.04"}));

  HttpReply made = Get(one.port(), "/put.asp?k=Name&v=first");
  const std::string cookie = CookieOf(made);
  ASSERT_EQ(cookie.size(), std::string("DORVAKSESSION=").size() + 32) << made.body;
  HttpReply read = Get(two.port(), "/contents.asp", cookie);
  EXPECT_EQ(read.body, "Name=string:first");
  EXPECT_EQ(read.Header("Set-Cookie"), "");  // valid on the other host as it is

  Get(two.port(), "/typed.asp", cookie);
  Get(one.port(), "/put.asp?k=NAME&v=again", cookie);  // keeps its place and its spelling
  EXPECT_EQ(Get(one.port(), "/contents.asp", cookie).body,
            "Name=string:again,n=number:5,d=number:1.5,b=boolean:true,z=null");
  Get(two.port(), "/remove.asp?k=d", cookie);
  EXPECT_EQ(Get(one.port(), "/contents.asp", cookie).body, "Name=string:again,n=number:5,b=boolean:true,z=null");
  // The store holds a hash of the identifier, never the identifier itself.
  const std::string id = cookie.substr(14);
  EXPECT_EQ(redis.Cli({"KEYS", "*" + id + "*"}), "");
  EXPECT_EQ(redis.Cli({"HGETALL", Key(redis)}).find(id), std::string::npos);
  const long ttl = std::stol(redis.Cli({"PTTL", Key(redis)}));
  EXPECT_GT(ttl, 1000);
  EXPECT_LE(ttl, 2400);

  // An identifier that a client invents is adopted by no host.
  const std::string invented = "DORVAKSESSION=0123456789abcdef0123456789abcdef";
  for (const HostProcess* host : {&one, &two}) {
    HttpReply reply = Get(host->port(), "/contents.asp", invented);
    EXPECT_EQ(reply.body, "");
    EXPECT_NE(CookieOf(reply), invented);
  }
  // The session, and the new one each refusal gave; nothing under the invented identifier.
  EXPECT_EQ(redis.Cli({"DBSIZE"}), "3");
  // Every host counts the sessions of the store.
  for (const HostProcess* host : {&one, &two}) {
    EXPECT_NE(Get(host->port(), "/metrics").body.find("\ndorvak_sessions 3\n"), std::string::npos);
  }

  // Abandoned on one host, gone on the other.
  Get(two.port(), "/abandon.asp", cookie);
  HttpReply after = Get(one.port(), "/contents.asp", cookie);
  EXPECT_EQ(after.body, "");
  EXPECT_NE(CookieOf(after), cookie);

  // Idle past its timeout, gone everywhere.
  const std::string idle = CookieOf(Get(one.port(), "/put.asp?k=x&v=1"));
  std::this_thread::sleep_for(milliseconds(3000));
  EXPECT_EQ(Get(two.port(), "/contents.asp", idle).body, "");
  EXPECT_EQ(one.Log().find(cookie.substr(14)), std::string::npos);  // identifiers never logged
}

TEST(SharedSessionsTest, AnUploadThroughTheBalancerIsWatchedFromBothHosts) {
  RedisServer redis;
  SharedSite a("A"), b("B");
  HostProcess one(a.Args(redis));
  HostProcess two(b.Args(redis));
  Balancer balancer({one.port(), two.port()});
  const std::string cookie = CookieOf(Get(balancer.port(), "/put.asp?k=x&v=1"));
  ASSERT_FALSE(cookie.empty());

  std::string body = MultipartBody("AB").File("f", "slow.bin", std::string(60000, 's')).Build();
  std::vector<std::string> pieces = {PostHead("/upload.asp?id=lb", body.size(), cookie)};
  const std::set<std::string> allowed = PossibleReadings(body.size());
  for (size_t at = 0; at < body.size(); at += 5000) pieces.push_back(body.substr(at, 5000));
  auto upload = std::async(std::launch::async, [&] { return Request(balancer.port(), pieces, milliseconds(120)); });

  std::map<std::string, long> last_read = {{"A", -1}, {"B", -1}};
  std::map<std::string, int> between = {{"A", 0}, {"B", 0}};
  std::vector<std::string> seen;
  while (upload.wait_for(milliseconds(30)) != std::future_status::ready) {
    HttpReply poll = Get(balancer.port(), "/who-progress.asp?id=lb", cookie);
    ASSERT_EQ(poll.status, 200) << poll.body;
    seen.push_back(poll.body);
    const std::string who = poll.body.substr(0, 1);
    const std::string reading = poll.body.substr(2);
    ASSERT_TRUE(allowed.count(reading)) << poll.body;
    if (std::stol(reading) != static_cast<long>(body.size())) continue;
    const long read = std::stol(reading.substr(reading.find(',') + 1));
    EXPECT_GE(read, last_read[who]) << ::testing::PrintToString(seen);  // never backwards on either host
    last_read[who] = read;
    if (read > 0 && read < static_cast<long>(body.size())) ++between[who];
  }
  HttpReply done = upload.get();
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_NE(done.body.find("file slow.bin 60000 bin true 0"), std::string::npos) << done.body;
  EXPECT_GT(between["A"], 0) << ::testing::PrintToString(seen);
  EXPECT_GT(between["B"], 0) << ::testing::PrintToString(seen);
  // The page's end removed the record for every host.
  EXPECT_EQ(Get(one.port(), "/who-progress.asp?id=lb", cookie).body, "A:100,1,2");
  EXPECT_EQ(Get(two.port(), "/who-progress.asp?id=lb", cookie).body, "B:100,1,2");
}

// Through the balancer as deploy/ configures it, each host sees each visitor's own address:
// in its pages, and in the limit on bodies from one client, which no longer lumps every
// visitor together as the balancer's address.
TEST(SharedSessionsTest, BehindTheBalancerEachClientIsItself) {
  RedisServer redis;
  SharedSite a("A"), b("B");
  for (SharedSite* site : {&a, &b}) {
    site->site.Page("remote.asp", "<%= Request.ServerVariables(\"REMOTE_ADDR\") %>");
    site->site.Page("slow.asp", "<% Dim b : b = Request.BinaryRead(Request.TotalBytes) %>ok");
  }
  const std::vector<std::string> trusting = {"--trusted-proxies", "127.0.0.1", "--max-client-bodies", "1"};
  HostProcess one(a.Args(redis, trusting));
  HostProcess two(b.Args(redis, trusting));
  Balancer balancer({one.port(), two.port()});
  EXPECT_EQ(Request(balancer.port(), {"GET /remote.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                      "X-Forwarded-For: 6.6.6.6\r\n\r\n"},
                    milliseconds(0), "127.0.0.7")
                .body,
            "127.0.0.7");
  // Four slow bodies at once from four addresses, one body a client allowed: all served.
  std::vector<std::future<HttpReply>> uploads;
  for (int i = 0; i < 4; ++i) {
    uploads.push_back(std::async(std::launch::async, [&, i] {
      const std::string source = "127.0.1." + std::to_string(i + 1);
      return Request(balancer.port(), {PostHead("/slow.asp", 4000, "", "application/octet-stream"),
                                       std::string(2000, 'x'), std::string(2000, 'y')},
                     milliseconds(600), source.c_str());
    }));
  }
  for (auto& upload : uploads) EXPECT_EQ(upload.get().status, 200);
}

TEST(SharedSessionsTest, ARedisThatGoesAwayFailsOnlyPagesThatTouchTheSession) {
  {
    // Unreachable at start: a clear message and exit 1.
    TestSite site;
    const std::string command = std::string(DORVAK_HOST) + " --root " + site.root() +
                                " --port 0 --session-store redis://127.0.0.1:" + std::to_string(FreePort()) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("cannot be reached"), std::string::npos) << out;
  }
  RedisServer redis;
  SharedSite a("A");
  HostProcess host(a.Args(redis));
  const std::string cookie = CookieOf(Get(host.port(), "/put.asp?k=x&v=1"));

  EXPECT_NE(Get(host.port(), "/metrics").body.find("\ndorvak_sessions 1\n"), std::string::npos);
  redis.Kill();
  // The metrics still answer, without the count they cannot know.
  HttpReply metrics = Get(host.port(), "/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.body.find("dorvak_sessions"), std::string::npos);
  HttpReply session_page = Get(host.port(), "/contents.asp", cookie);
  EXPECT_EQ(session_page.status, 500);
  EXPECT_NE(session_page.body.find("session store " + redis.url()), std::string::npos) << session_page.body;
  EXPECT_EQ(session_page.Header("Set-Cookie"), "");
  // An upload without an ID needs no session.
  std::string body = MultipartBody("AB").File("f", "quiet.txt", "q").Build();
  HttpReply upload = Post(host.port(), "/upload.asp", body, MultipartType("AB"), cookie);
  EXPECT_EQ(upload.status, 200) << upload.body;
  EXPECT_NE(upload.body.find("file quiet.txt 1 txt true 0"), std::string::npos) << upload.body;
  // With an ID the page fails, saying why.
  HttpReply watched = Post(host.port(), "/upload.asp?id=w", body, MultipartType("AB"), cookie);
  EXPECT_NE(watched.body.find("session store"), std::string::npos) << watched.body;

  redis.Start();
  // Back by itself; the old session went with the server's memory.
  HttpReply fresh = Get(host.port(), "/put.asp?k=y&v=2", cookie);
  EXPECT_EQ(fresh.status, 200) << fresh.body;
  const std::string renewed = CookieOf(fresh);
  EXPECT_NE(renewed, cookie);
  EXPECT_EQ(Get(host.port(), "/contents.asp", renewed).body, "y=string:2");
}

}  // namespace
}  // namespace dorvak::testing
