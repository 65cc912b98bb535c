// The byte budget of sessions over the real host, in memory and in Redis: a page that
// fills its session with long texts fails at the store that would cross the bound, with
// error 7 and the setting named, and the session keeps what it held before.
#include <gtest/gtest.h>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/services.h"
#include "tests/host/site.h"

namespace dorvak::testing {
namespace {

// Stores texts of a million characters (2,000,000 bytes in UTF-16) under k1, k2, ...
// until one fails, and says how far it got.
constexpr char kFill[] = R"(<%
On Error Resume Next
Dim big, i, number, description
big = Space(1000000)
For i = 1 To 6
  Session("k" & i) = big
  If Err.Number <> 0 Then Exit For
Next
number = Err.Number
description = Err.Description
On Error GoTo 0
Response.Write "stored=" & Session.Contents.Count & " err=" & number & " " & description
%>)";
constexpr char kCount[] = R"(<%= Session.Contents.Count & ":" & Len(Session("k1")) & ":" & Len(Session("k3")) %>)";

struct Store {
  const char* name;
  bool redis;
};
void PrintTo(const Store& store, std::ostream* out) { *out << store.name; }

class HostSessionBudgetTest : public ::testing::TestWithParam<Store> {
 protected:
  HostSessionBudgetTest() {
    site.Page("fill.asp", kFill);
    site.Page("count.asp", kCount);
  }
  std::vector<std::string> Args(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--root", site.root(), "--state-dir", site.state()};
    if (GetParam().redis) {
      redis = std::make_unique<RedisServer>();
      args.insert(args.end(), {"--session-store", redis->url()});
    }
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  TestSite site;
  std::unique_ptr<RedisServer> redis;
};

// The default bound (4 MiB a session) takes two such texts and refuses the third.
TEST_P(HostSessionBudgetTest, AStoreOverTheSessionsBoundFailsThePageAndKeepsTheRest) {
  HostProcess host(Args());
  HttpReply filled = Get(host.port(), "/fill.asp");
  EXPECT_EQ(filled.status, 200) << filled.body;
  EXPECT_NE(filled.body.find("stored=2 err=7 Session(\"k3\") was not stored: the session would hold 6000"),
            std::string::npos)
      << filled.body;
  EXPECT_NE(filled.body.find("over the limit of 4194304 (--session-max-bytes)"), std::string::npos) << filled.body;
  EXPECT_EQ(Get(host.port(), "/count.asp", CookieOf(filled)).body, "2:1000000:0");
  // Unhandled, the failure fails the page, saying why.
  site.Page("unhandled.asp", "<% Session(\"a\") = Space(1000000) : Session(\"b\") = Space(1500000) %>");
  HttpReply failed = Get(host.port(), "/unhandled.asp");
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find("--session-max-bytes"), std::string::npos) << failed.body;
}

TEST_P(HostSessionBudgetTest, TheBoundIsASetting) {
  HostProcess host(Args({"--session-max-bytes", "5000000"}));
  EXPECT_NE(Get(host.port(), "/fill.asp").body.find("stored=2 err=7"), std::string::npos);
  HostProcess unbounded(Args({"--session-max-bytes", "0"}));
  EXPECT_EQ(Get(unbounded.port(), "/fill.asp").body, "stored=6 err=0 ");
}

INSTANTIATE_TEST_SUITE_P(Stores, HostSessionBudgetTest, ::testing::Values(Store{"memory", false}, Store{"redis", true}),
                         [](const ::testing::TestParamInfo<Store>& p) { return std::string(p.param.name); });

// In memory, every session together has a bound too: the sessions of other visitors
// count, until they end.
TEST(SessionStoreBudgetTest, TheMemoryStoresSessionsTogetherHaveABound) {
  TestSite site;
  site.Page("fill.asp", kFill);
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--session-store-max-bytes", "5000000",
                    "--session-timeout", "0.02"});
  EXPECT_NE(Get(host.port(), "/fill.asp").body.find("stored=2 err=7"), std::string::npos);
  HttpReply second = Get(host.port(), "/fill.asp");  // another visitor
  EXPECT_NE(second.body.find("stored=0 err=7 Session(\"k1\") was not stored: the host's sessions together would hold "
                             "6000"),
            std::string::npos)
      << second.body;
  EXPECT_NE(second.body.find("over the limit of 5000000 (--session-store-max-bytes)"), std::string::npos)
      << second.body;
  // Once the first visitor's session has ended (1.2 s idle), its bytes are free again.
  EXPECT_TRUE(Eventually([&] { return Get(host.port(), "/fill.asp").body; }, "stored=2 err=7"));
}

}  // namespace
}  // namespace dorvak::testing
