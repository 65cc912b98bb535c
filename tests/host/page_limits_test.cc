// A page's limits over the real host: its script timeout holds by the clock whatever the
// page does (allocating, building strings, growing arrays, one long native call).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/fixtures/host_process.h"
#include "tests/host/site.h"

namespace dorvak::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct LimitCase {
  const char* name;
  const char* page;
};

// Each runs for ever (or for minutes) unless its one-second timeout ends it.
const LimitCase kOverruns[] = {
    {"js-join.asp", R"(<%@ Language="JScript" %><% Server.ScriptTimeout = 1;
var a = []; while (true) a.push(new Array(1000001).join("x")); %>)"},
    {"js-objects.asp", R"(<%@ Language="JScript" %><% Server.ScriptTimeout = 1;
var a = []; for (var i = 0; ; i++) a.push({n: i, s: "v" + i}); %>)"},
    {"js-concat.asp", R"(<%@ Language="JScript" %><% Server.ScriptTimeout = 1;
var s = ""; for (;;) s += "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"; %>)"},
    {"js-caught.asp", R"(<%@ Language="JScript" %><% Server.ScriptTimeout = 1;
for (;;) { try { var a = []; for (;;) a.push(new Array(100001).join("y")); } catch (e) {} } %>)"},
    {"js-regexp.asp", R"(<%@ Language="JScript" %><% Server.ScriptTimeout = 1;
/(a+)+b/.test("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"); %>)"},
    {"vb-redim.asp", R"(<% Server.ScriptTimeout = 1
Dim a(), n
n = 0
Do
  n = n + 10000
  ReDim Preserve a(n)
Loop %>)"},
    {"vb-string.asp", R"(<% Server.ScriptTimeout = 1
Dim s, i
For i = 0 To 100000
  s = String(20000000, "x")
Next %>)"},
    {"vb-replace.asp", R"(<% Server.ScriptTimeout = 1
On Error Resume Next
Dim s, i
s = String(20000000, "x")
For i = 0 To 100000
  s = Left(Replace(s, "x", "y"), 20000000)
  s = Left(Replace(s, "y", "x"), 20000000)
Next %>)"},
};

TEST(PageLimitsTest, AScriptTimeoutHoldsByTheClockWhateverThePageDoes) {
  TestSite site;
  for (const LimitCase& c : kOverruns) site.Page(c.name, c.page);
  site.Page("hello.asp", "hello");
  HostProcess host({"--root", site.root(), "--state-dir", site.state()});
  for (const LimitCase& c : kOverruns) {
    const auto start = Clock::now();
    HttpReply r = Get(host.port(), std::string("/") + c.name);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_EQ(r.status, 500) << c.name;
    EXPECT_NE(r.body.find("Script timed out"), std::string::npos) << c.name << ": " << r.body;
    EXPECT_NE(r.body.find("script timeout (1 seconds)"), std::string::npos) << c.name << ": " << r.body;
    EXPECT_GE(took.count(), 1000) << c.name;
    EXPECT_LT(took.count(), 2000) << c.name;
    EXPECT_EQ(Get(host.port(), "/hello.asp").body, "hello") << "after " << c.name;
  }
}

TEST(PageLimitsTest, TheHostsDefaultTimeoutHoldsToo) {
  TestSite site;
  site.Page("spin.asp", "<% Dim s\nDo\n  s = String(1000000, \"x\")\nLoop %>");
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--script-timeout", "1"});
  const auto start = Clock::now();
  HttpReply r = Get(host.port(), "/spin.asp");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_NE(r.body.find("script timeout (1 seconds)"), std::string::npos) << r.body;
}

}  // namespace
}  // namespace dorvak::testing
