// A JScript page's global environment is its own: what one request leaves in it (a global
// made by assignment, a property on a built-in or its prototype, a built-in replaced) is
// not there for the next request on the same page thread, and a page that another runs
// with Server.Execute gets its own without ending its caller's.
#include <gtest/gtest.h>

#include "tests/fixtures/host_process.h"
#include "tests/host/shared_host.h"

namespace dorvak::testing {
namespace {

// What each leaves behind, and how the next request looks for it.
struct Trace {
  const char* leave;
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
};

class PageEnvironmentTest : public SharedHostTest<PageEnvironmentTest> {
 public:
  static void AddPages(TestSite& site) {
    for (size_t i = 0; i < std::size(kTraces); ++i) {
      site.Page("leave" + std::to_string(i) + ".asp",
                std::string("<%@ Language=\"JScript\" %><% ") + kTraces[i].leave + " %>left");
      site.Page("look" + std::to_string(i) + ".asp",
                std::string("<%@ Language=\"JScript\" %><%= (") + kTraces[i].look + ") ? 'clean' : 'leaked' %>");
    }
    site.Page("outer.asp", R"(<%@ Language="JScript" %><% var mine = [1, 2, 3];
Server.Execute("inner.asp");
Response.Write(" outer " + mine.join("")); %>)");
    site.Page("inner.asp", R"(<%@ Language="JScript" %><% var theirs = "inner"; Response.Write(theirs); %>)");
  }
  // One page thread: every request runs on the same heap.
  static std::vector<std::string> HostArgs() { return {"--threads", "1"}; }
};

TEST_F(PageEnvironmentTest, NothingOneRequestLeavesIsThereForTheNext) {
  for (size_t i = 0; i < std::size(kTraces); ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(Get(port(), "/leave" + n + ".asp").body, "left") << kTraces[i].leave;
    EXPECT_EQ(Get(port(), "/look" + n + ".asp").body, "clean") << kTraces[i].leave;
    // Also when the thread had no time to make the next environment ready.
    ASSERT_EQ(Get(port(), "/leave" + n + ".asp").body, "left");
    EXPECT_EQ(Get(port(), "/look" + n + ".asp").body, "clean") << kTraces[i].leave;
  }
}

TEST_F(PageEnvironmentTest, APageRunByAnotherHasItsOwnEnvironmentAndLeavesItsCallersAlone) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(port(), "/outer.asp").body, "inner outer 123");
}

}  // namespace
}  // namespace dorvak::testing
