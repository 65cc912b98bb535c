// A page's limits over the real host: its script timeout holds by the clock whatever the
// page does (allocating, building strings, growing arrays, one long native call), and its
// memory budget ends a page that holds too much, for that page alone, with the memory
// given back afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/fixtures/host_process.h"
#include "tests/host/site.h"

namespace dorvak::testing {
namespace {

using Clock = std::chrono::steady_clock;

// How late after its limit a page may answer: a second, and more where the sanitizers'
// allocators and checks slow the freeing of a page's heap.
#ifdef DORVAK_SANITIZED
constexpr int kLateMs = 6000;
#else
constexpr int kLateMs = 1000;
#endif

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
    EXPECT_LT(took.count(), 1000 + kLateMs) << c.name;
    EXPECT_EQ(Get(host.port(), "/hello.asp").body, "hello") << "after " << c.name;
  }
}

TEST(PageLimitsTest, TheHostsDefaultTimeoutHoldsToo) {
  TestSite site;
  site.Page("spin.asp", "<% Dim s\nDo\n  s = String(1000000, \"x\")\nLoop %>");
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--script-timeout", "1"});
  const auto start = Clock::now();
  HttpReply r = Get(host.port(), "/spin.asp");
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000 + kLateMs));
  EXPECT_NE(r.body.find("script timeout (1 seconds)"), std::string::npos) << r.body;
}

// Each would hold a few hundred MiB; a page that catches the error still ends.
const LimitCase kHogs[] = {
    {"js-hog.asp", R"(<%@ Language="JScript" %><%
var a = []; for (var i = 0; i < 3000000; i++) a.push({n: i, s: "value " + i}); %>done)"},
    {"js-hog-caught.asp", R"(<%@ Language="JScript" %><%
var a = [];
for (var k = 0; k < 10; k++) { try { for (var i = 0; i < 3000000; i++) a.push("value " + i + k); } catch (e) {} } %>done)"},
    {"vb-hog.asp", R"(<% Dim a(), i
ReDim a(3000000)
For i = 0 To 3000000
  a(i) = "a value of the page, number " & i
Next %>done)"},
    {"vb-hog-resumed.asp", R"(<% On Error Resume Next
Dim a(), i
ReDim a(3000000)
For i = 0 To 3000000
  a(i) = "a value of the page, number " & i
Next %>done)"},
    {"vb-text.asp", R"(<% Dim s
s = String(60000000, "x") & String(60000000, "y") %>done)"},
};

TEST(PageLimitsTest, APageOverItsMemoryLimitFailsAloneAndItsMemoryComesBack) {
  TestSite site;
  for (const LimitCase& c : kHogs) site.Page(c.name, c.page);
  site.Page("hello.asp", "hello");
  site.Page("js-hello.asp", "<%@ Language=\"JScript\" %><%= [1, 2, 3].join(\"-\") %>");
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--threads", "1", "--page-memory-limit",
                    std::to_string(64 << 20)});
  // Both engines have run once: what stays resident from here on is the pages' own.
  ASSERT_EQ(Get(host.port(), "/js-hello.asp").body, "1-2-3");
  ASSERT_EQ(Get(host.port(), "/hello.asp").body, "hello");
  [[maybe_unused]] const long before = StatusKiB(host.pid(), "VmRSS");
  for (const LimitCase& c : kHogs) {
    HttpReply r = Get(host.port(), std::string("/") + c.name);
    EXPECT_EQ(r.status, 500) << c.name;
    EXPECT_NE(r.body.find("runtime error 7: Out of memory"), std::string::npos) << c.name << ": " << r.body;
    EXPECT_EQ(Get(host.port(), "/js-hello.asp").body, "1-2-3") << "after " << c.name;
    EXPECT_EQ(Get(host.port(), "/hello.asp").body, "hello") << "after " << c.name;
#ifndef DORVAK_SANITIZED
    // The sanitizer's allocator keeps freed memory in quarantine.
    long after = 0;
    for (int i = 0; i < 50; ++i) {
      after = StatusKiB(host.pid(), "VmRSS");
      if (after - before < 64 * 1024) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LT(after - before, 64 * 1024) << c.name << ": kB resident before " << before << ", after " << after;
#endif
  }
}

TEST(PageLimitsTest, APageWithinItsMemoryLimitRuns) {
  TestSite site;
  site.Page("fits.asp", R"(<%@ Language="JScript" %><%
var a = []; for (var i = 0; i < 100000; i++) a.push({n: i}); %><%= a.length %>)");
  site.Page("vb-fits.asp", "<% Dim s\ns = String(1000000, \"x\") %><%= Len(s) %>");
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--page-memory-limit", std::to_string(64 << 20)});
  EXPECT_EQ(Get(host.port(), "/fits.asp").body, "100000");
  EXPECT_EQ(Get(host.port(), "/vb-fits.asp").body, "1000000");
}

}  // namespace
}  // namespace dorvak::testing
