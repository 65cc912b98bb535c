// A JScript page's global environment is its own: what one request leaves in it (a global
// made by assignment, a property on a built-in or its prototype, a built-in replaced or
// frozen, also by a page that then fails or ends early) is not there for the next request
// on the same page thread, although a page thread keeps an environment that its last
// request left as it was; a page that another runs with Server.Execute gets its own
// without ending its caller's, which its script timeout still ends; and the objects a
// page leaves in cycles are released as it ends.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/fixtures/host_process.h"
#include "tests/host/shared_host.h"

namespace dorvak::testing {
namespace {

// What each leaves behind, and how the next request looks for it.
struct Trace {
  const char* leave;  // writes "left", or fails
  const char* look;
};
constexpr Trace kTraces[] = {
    {"leftBehind = 'secret';", "typeof leftBehind == 'undefined'"},
    {"this.leftBehind = 'secret';", "typeof this.leftBehind == 'undefined'"},
    {"String.prototype.leftBehind = 'secret';", "''.leftBehind === undefined"},
    {"Object.prototype.leftBehind = 'secret';", "({}).leftBehind === undefined"},
    {"Array.prototype.push('secret');", "Array.prototype.length == 0"},
    {"Math.random = function () { return 4; };", "Math.random() < 1"},
    {"JSON.leftBehind = { secret: 1 };", "JSON.leftBehind === undefined"},
    {"Object.defineProperty(Object.prototype, 'spy', { get: function () { return 'secret'; } });",
     "({}).spy === undefined"},
    {"(0, eval)('var declared = \\'secret\\'');", "typeof declared == 'undefined'"},
    {"Array.prototype.length = 3;", "[].concat(Array.prototype).length == 0"},
    {"Math.max.leftBehind = 'secret';", "Math.max.leftBehind === undefined"},
    {"Object.freeze(Math);", "!Object.isFrozen(Math)"},
    {"Object.setPrototypeOf(JSON, Array.prototype);", "Object.getPrototypeOf(JSON) === Object.prototype"},
    {"ScriptEngine.leftBehind = 'secret';", "ScriptEngine.leftBehind === undefined"},
    // Date.prototype is a Date here, whose time a page can set.
    {"Date.prototype.setTime(new Date().getTime());", "isNaN(Date.prototype.getTime())"},
    {"Object.prototype.leftBehind = 'secret'; Response.Write('left'); Response.End();", "({}).leftBehind === undefined"},
    {"String.prototype.leftBehind = 'secret'; throw new Error('the page fails');", "''.leftBehind === undefined"},
};

// The ways a page reaches the objects of its run: each writes "reached". A page is handed
// script objects only for those its code may reach, which must include these.
constexpr const char* kReaches[] = {
    "Response.Write('reached');",
    "eval('Resp' + 'onse').Write('reached');",
    "arguments[0].Write('reached');",
    "\\u0052esponse.Write('reached');",
    "Session('k') = 'reached'; var f = function () { return Session('k'); }; __out(f());",
    "var s = Server; __out(typeof s.MapPath('/') == 'string' ? 'reached' : 'lost');",
};

// Each request of the same page that leaves nothing behind runs as the first one did.
constexpr const char* kCounter = "counter = (typeof counter == 'undefined' ? 0 : counter) + 1; __out(counter);";

class PageEnvironmentTest : public SharedHostTest<PageEnvironmentTest> {
 public:
  static void AddPages(TestSite& site) {
    for (size_t i = 0; i < std::size(kTraces); ++i) {
      site.Page("leave" + std::to_string(i) + ".asp",
                std::string("<%@ Language=\"JScript\" %><% ") + kTraces[i].leave + " %>left");
      site.Page("look" + std::to_string(i) + ".asp",
                std::string("<%@ Language=\"JScript\" %><%= (") + kTraces[i].look + ") ? 'clean' : 'leaked' %>");
    }
    for (size_t i = 0; i < std::size(kReaches); ++i) {
      site.Page("reach" + std::to_string(i) + ".asp", std::string("<%@ Language=\"JScript\" %><% ") + kReaches[i] + " %>");
    }
    site.Page("outer.asp", R"(<%@ Language="JScript" %><% var mine = [1, 2, 3];
Server.Execute("inner.asp");
Response.Write(" outer " + mine.join("")); %>)");
    site.Page("inner.asp", R"(<%@ Language="JScript" %><% var theirs = "inner"; Response.Write(theirs); %>)");
    site.Page("outer-loops.asp", R"(<%@ Language="JScript" %><% Server.ScriptTimeout = 1;
Server.Execute("inner.asp");
while (true) {} %>)");
    site.Page("counter.asp", std::string("<%@ Language=\"JScript\" %><% ") + kCounter + " %>");
    // The stream sits in a cycle (the closure and the page's scope that holds it) and is
    // never closed: its text reaches the file when the page lets go of it.
    site.Page("cycle.asp", R"(<%@ Language="JScript" %><%
var fso = Server.CreateObject("Scripting.FileSystemObject");
var stream = fso.CreateTextFile(Server.MapPath("cycle.txt"), true);
function kept() { return stream; }
stream.Write("written " + Request.QueryString("n")); %>done)");
    site.Page("read.asp", R"(<%@ Language="JScript" %><%
var fso = Server.CreateObject("Scripting.FileSystemObject");
Response.Write(fso.OpenTextFile(Server.MapPath("cycle.txt")).ReadAll()); %>)");
  }
  // One page thread: every request runs on the same heap.
  static std::vector<std::string> HostArgs() { return {"--threads", "1"}; }
};

TEST_F(PageEnvironmentTest, NothingOneRequestLeavesIsThereForTheNext) {
  for (size_t i = 0; i < std::size(kTraces); ++i) {
    const std::string n = std::to_string(i);
    const bool fails = std::string(kTraces[i].leave).find("throw") != std::string::npos;
    for (int round = 0; round < 2; ++round) {
      // The second time right after the first: the thread had no time to make the next
      // environment ready.
      HttpReply left = Get(port(), "/leave" + n + ".asp");
      if (fails) {
        ASSERT_EQ(left.status, 500) << kTraces[i].leave;
      } else {
        ASSERT_EQ(left.body, "left") << kTraces[i].leave;
      }
      EXPECT_EQ(Get(port(), "/look" + n + ".asp").body, "clean") << kTraces[i].leave;
      EXPECT_EQ(Get(port(), "/counter.asp").body, "1") << kTraces[i].leave;
    }
  }
}

TEST_F(PageEnvironmentTest, APageReachesTheObjectsOfItsRunHoweverItNamesThem) {
  for (size_t i = 0; i < std::size(kReaches); ++i) {
    EXPECT_EQ(Get(port(), "/reach" + std::to_string(i) + ".asp").body, "reached") << kReaches[i];
  }
}

TEST_F(PageEnvironmentTest, APageRunByAnotherHasItsOwnEnvironmentAndLeavesItsCallersAlone) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Get(port(), "/outer.asp").body, "inner outer 123");
    EXPECT_EQ(Get(port(), "/counter.asp").body, "1");
  }
}

TEST_F(PageEnvironmentTest, APageThatRanAnotherIsStillEndedAtItsScriptTimeout) {
  const auto asked = std::chrono::steady_clock::now();
  HttpReply r = Get(port(), "/outer-loops.asp");
  EXPECT_EQ(r.status, 500);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  EXPECT_EQ(Get(port(), "/counter.asp").body, "1");
}

TEST_F(PageEnvironmentTest, ObjectsAPageLeavesInCyclesAreReleasedAsItEnds) {
  for (const char* n : {"1", "2"}) {
    ASSERT_EQ(Get(port(), std::string("/cycle.asp?n=") + n).body, "done");
    EXPECT_EQ(Get(port(), "/read.asp").body, std::string("written ") + n);
  }
}

}  // namespace
}  // namespace dorvak::testing
