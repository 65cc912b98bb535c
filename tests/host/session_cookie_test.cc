// What a request that brings no session cookie gets back: a session (and its cookie) only
// when the page, a component or global.asa uses one, and for every page of a site whose
// global.asa has a Session_OnStart, as the classic host ran it.
#include <gtest/gtest.h>

#include <string>

#include "tests/fixtures/host_process.h"
#include "tests/host/shared_host.h"

namespace dorvak::testing {
namespace {

constexpr char kOnStart[] = R"(<script language="VBScript" runat="server">
Sub Session_OnStart
  Session("began") = "yes"
End Sub
</script>
)";

struct Case {
  const char* page;
  const char* text;
  bool cookie;          // on a site without Session_OnStart
  bool cookie_onstart;  // on a site with one
};

const Case kCases[] = {
    {"hello.asp", "hello", false, true},
    {"hello-js.asp", R"(<%@ Language="JScript" %>hello)", false, true},
    {"read.asp", R"(<%= IsEmpty(Session("x")) %>)", true, true},
    {"write-js.asp", R"(<%@ Language="JScript" %><% Session("j") = 1 %>js)", true, true},
    {"contents.asp", "<%= Session.Contents.Count %>", true, true},
    {"timeout.asp", "<%= Session.Timeout %>", true, true},
    {"id.asp", "<%= Session.SessionID %>", true, true},
    {"static.asp", "<%= Session.StaticObjects.Count %>", false, true},
    {"component.asp", R"(<% Set up = Server.CreateObject("DorvakUpLoad.UpLoad") %>made)", false, true},
    // The cookie goes with the head: a session first used after it went out is made then.
    {"flushed.asp", R"(<% Response.Flush %><% Session("x") = 1 %>late)", true, true},
    {"unbuffered.asp", R"(<% Response.Buffer = False %>early)", true, true},
    {"abandoned.asp", "<% Session.Abandon %>gone", false, false},
    {"off.asp", "<%@ EnableSessionState=False %>off", false, false},
};

void AddCases(TestSite& site) {
  for (const Case& c : kCases) site.Page(c.page, c.text);
  site.Page("began.asp", R"(<%= Session("began") %>)");
  site.Page("put.asp", R"(<% Session("n") = 5 %>put)");
  site.Page("get.asp", R"(<%= Session("n") %>)");
}

class SessionCookieTest : public SharedHostTest<SessionCookieTest> {
 public:
  static void AddPages(TestSite& site) { AddCases(site); }
};

class SessionCookieOnStartTest : public SharedHostTest<SessionCookieOnStartTest> {
 public:
  static void AddPages(TestSite& site) {
    site.Page("global.asa", kOnStart);
    AddCases(site);
  }
};

void ExpectCookies(int port, bool onstart) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.page);
    HttpReply reply = Get(port, std::string("/") + c.page);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string cookie = CookieOf(reply);
    const bool wanted = onstart ? c.cookie_onstart : c.cookie;
    EXPECT_EQ(!cookie.empty(), wanted) << reply.Header("Set-Cookie");
    if (!cookie.empty()) {
      EXPECT_EQ(cookie.rfind("DORVAKSESSION=", 0), 0u) << cookie;
    }
  }
}

// The session that the cookie names is the one the page used: its identifier as the page
// read it, and its values on the next request.
void ExpectTheSessionLives(int port) {
  HttpReply first = Get(port, "/id.asp");
  const std::string cookie = CookieOf(first);
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(cookie, "DORVAKSESSION=" + first.body);
  HttpReply again = Get(port, "/id.asp", cookie);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(again.Header("Set-Cookie"), "");

  HttpReply put = Get(port, "/put.asp");
  ASSERT_FALSE(CookieOf(put).empty());
  EXPECT_EQ(Get(port, "/get.asp", CookieOf(put)).body, "5");
}

TEST_F(SessionCookieTest, ACookielessPageGetsASessionOnlyWhenItUsesOne) {
  ExpectCookies(port(), false);
  ExpectTheSessionLives(port());
}

TEST_F(SessionCookieTest, AnUnknownCookieIsReplacedOnlyWhenThePageUsesTheSession) {
  const std::string invented = "DORVAKSESSION=0123456789abcdef0123456789abcdef";
  EXPECT_EQ(Get(port(), "/hello.asp", invented).Header("Set-Cookie"), "");
  HttpReply read = Get(port(), "/read.asp", invented);
  EXPECT_FALSE(CookieOf(read).empty());
  EXPECT_NE(CookieOf(read), invented);
}

TEST_F(SessionCookieOnStartTest, EveryPageWithSessionStateGetsASessionThatSessionOnStartBegan) {
  ExpectCookies(port(), true);
  ExpectTheSessionLives(port());
  const std::string cookie = CookieOf(Get(port(), "/hello.asp"));
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(Get(port(), "/began.asp", cookie).body, "yes");
}

}  // namespace
}  // namespace dorvak::testing
