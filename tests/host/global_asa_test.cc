// global.asa over real HTTP: the application's and sessions' events in both languages,
// objects of Session and Application scope, a page's own <object> tags, and the session's
// code page and LCID.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/host_process.h"
#include "tests/host/shared_host.h"

namespace dorvak::testing {
namespace {

constexpr char kGlobalAsa[] = R"(<script language="VBScript" runat="server">
Sub Application_OnStart
  Application("started") = Application("started") + 1
End Sub

Sub Session_OnStart
  Application.Lock
  Application("sessions") = Application("sessions") + 1
  Application.Unlock
  Session("began") = "yes"
  If Request.QueryString("bounce") = "1" Then Response.Redirect "/landing.asp"
End Sub

Sub Session_OnEnd
  Application.Lock
  Application("ended") = Application("ended") & Session("name") & ";"
  Application.Unlock
End Sub
</script>
<SCRIPT LANGUAGE="JScript" RUNAT="Server">
function Application_OnEnd() {
  throw new Error("the application ends after " + Application("sessions") + " sessions");
}
</SCRIPT>
<object runat="server" scope="Session" id="SessionUpload" progid="DorvakUpLoad.UpLoad"></object>
<OBJECT RUNAT=Server SCOPE=Application ID=SiteUpload PROGID="DorvakUpLoad.UpLoad">
</OBJECT>
)";

// For a session that has started, the answer reads like "1,7,yes": starts of the application,
// sessions so far, and the mark Session_OnStart left.
constexpr char kCount[] = R"(<%= Application("started") & "," & Application("sessions") & "," & Session("began") %>)";
constexpr char kName[] = R"(<% Session("name") = Request.QueryString("n") %>named)";
constexpr char kAbandon[] = "<% Session.Abandon %>abandoned";
constexpr char kEnded[] = R"(<%= Application("ended") %>)";
// Each request adds one to both objects before reporting, so a session's first visit gives
// "1;N;1;1;SiteUpload;1;True", where N depends on earlier visits by any session. Key counts from
// 1, and an unknown name gives Empty instead of an error.
constexpr char kStatic[] = R"(<%
SessionUpload.FileMaxSize = SessionUpload.FileMaxSize + 1
SiteUpload.FileMaxSize = SiteUpload.FileMaxSize + 1
Response.Write SessionUpload.FileMaxSize & ";" & SiteUpload.FileMaxSize & ";" & Session.StaticObjects.Count & ";" & _
  Application.StaticObjects.Count & ";" & Application.StaticObjects.Key(1) & ";" & _
  Session.StaticObjects("SessionUpload").FileMaxSize & ";" & IsEmpty(Session.StaticObjects("nothing"))
%>)";
// Only reads the two counters, so a test can check totals with it without moving them.
constexpr char kStaticJs[] = R"(<%@ Language="JScript" %><%= SessionUpload.FileMaxSize + "/" + SiteUpload.FileMaxSize %>)";
// A read, a while, then a write: pages of one session at once would lose counts if the
// object were not theirs one at a time.
constexpr char kHold[] = R"(<%
n = SessionUpload.FileMaxSize
t = Timer
Do While Timer - t < 0.2 : Loop
SessionUpload.FileMaxSize = n + 1
%><%= SessionUpload.FileMaxSize %>)";
// The tag itself writes nothing, but the line break after it is page text, which is why the
// expected body is "\n5".
constexpr char kPageObject[] = R"(<object runat="server" id="up" progid="DorvakUpLoad.UpLoad"></object>
<% up.FileMaxSize = up.FileMaxSize + 5 : Response.Write up.FileMaxSize %>)";
// No class has this progid. The error must come at missing.Anything, after On Error Resume Next is
// in force, for the page to report it; an object made before the code ran would fail where the
// page could not catch it.
constexpr char kBadPageObject[] = R"(<object runat="server" id="missing" progid="No.Such.Class"></object><%
On Error Resume Next
x = missing.Anything
Response.Write "made on use: " & Err.Number & " " & (Err.Description <> "")
%>)";
constexpr char kSetCodePage[] = R"(<% Session.CodePage = 65001 : Session.LCID = 2057 %><%= Session.CodePage %>)";
constexpr char kReadCodePage[] = R"(<%= Response.CodePage & " " & Response.Charset & " " & Response.LCID %>)";
// The code page comes from the directive and the LCID from the session, so one answer shows which
// of the two the directive overrides.
constexpr char kOwnCodePage[] = R"(<%@ CodePage=936 %><%= Response.CodePage & " " & Session.LCID %>)";
constexpr char kLanding[] = "landed";

class GlobalAsaTest : public SharedHostTest<GlobalAsaTest> {
 public:
  static void AddPages(TestSite& site) {
    // Each name is also the path a test requests, so renaming an entry means changing the Get
    // calls too.
    const std::pair<const char*, const char*> pages[] = {
        {"global.asa", kGlobalAsa},       {"count.asp", kCount},         {"name.asp", kName},
        {"abandon.asp", kAbandon},        {"ended.asp", kEnded},         {"static.asp", kStatic},
        {"static-js.asp", kStaticJs},     {"hold.asp", kHold},           {"page-object.asp", kPageObject},
        {"bad-page-object.asp", kBadPageObject}, {"set-code-page.asp", kSetCodePage},
        {"read-code-page.asp", kReadCodePage},   {"own-code-page.asp", kOwnCodePage}, {"landing.asp", kLanding}};
    for (const auto& [name, text] : pages) site.Page(name, text);
  }
};

// A new session's cookie, from a first request.
std::string NewSession(int port) { return CookieOf(Get(port, "/count.asp")); }

TEST_F(GlobalAsaTest, ApplicationStartsOnceAndEachNewSessionStarts) {
  // The first request starts the session; the later ones send its cookie and so must not raise the
  // count.
  const std::string cookie = NewSession(port());
  HttpReply again = Get(port(), "/count.asp", cookie);
  const std::string seen = again.body;
  ASSERT_EQ(seen.substr(0, 2), "1,") << seen;  // Application_OnStart ran once, whatever came first
  EXPECT_EQ(seen.substr(seen.size() - 4), ",yes") << seen;
  // Parsing starts after "1," and stops at the next comma: "1,7,yes" gives 7. Exactly one more
  // session then makes the expected answer "1,8,yes".
  const int sessions = std::stoi(seen.substr(2));
  NewSession(port());
  EXPECT_EQ(Get(port(), "/count.asp", cookie).body, "1," + std::to_string(sessions + 1) + ",yes");
  // Session_OnStart may answer for the page: here it sends new visitors elsewhere.
  HttpReply bounced = Get(port(), "/count.asp?bounce=1");
  EXPECT_EQ(bounced.status, 302);
  EXPECT_EQ(bounced.Header("Location"), "/landing.asp");
}

TEST_F(GlobalAsaTest, AbandonRunsSessionOnEndWithTheSessionsValues) {
  const std::string cookie = NewSession(port());
  EXPECT_EQ(Get(port(), "/name.asp?n=bob", cookie).body, "named");
  EXPECT_EQ(Get(port(), "/abandon.asp", cookie).body, "abandoned");
  // This request carries no cookie, so it runs in another session and can see the name only
  // through Application. A search is used because other sessions may have added entries of their
  // own.
  EXPECT_NE(Get(port(), "/ended.asp").body.find("bob;"), std::string::npos);
}

TEST_F(GlobalAsaTest, ObjectsOfSessionScopeAreEachSessionsOwnAndOfApplicationScopeShared) {
  const std::string a = NewSession(port());
  const std::string b = NewSession(port());
  HttpReply first = Get(port(), "/static.asp", a);
  ASSERT_EQ(first.status, 200) << first.body;
  // The session's part is the single digit 1, so the shared counter begins at offset 2:
  // "1;4;1;..." gives 4.
  const int site = std::stoi(first.body.substr(2));
  EXPECT_EQ(first.body, "1;" + std::to_string(site) + ";1;1;SiteUpload;1;True");
  EXPECT_EQ(Get(port(), "/static.asp", a).body.substr(0, 2), "2;");
  HttpReply other = Get(port(), "/static.asp", b);
  // Session b's own object starts afresh at 1, while the shared one has now been raised by three
  // visits: with 4 at the first, it stands at 6. The compared prefix is cut to the length of that
  // number.
  EXPECT_EQ(other.body.substr(0, 2 + std::to_string(site + 2).size()), "1;" + std::to_string(site + 2)) << other.body;
  // The same objects from JScript.
  EXPECT_EQ(Get(port(), "/static-js.asp", a).body, "2/" + std::to_string(site + 2));
}

TEST_F(GlobalAsaTest, PagesOfOneSessionTakeItsObjectOneAtATime) {
  const std::string cookie = NewSession(port());
  // The body begins with the session's counter and stoi stops at the semicolon, so this is 1 in a
  // new session.
  const int before = std::stoi(Get(port(), "/static.asp", cookie).body);
  std::vector<std::thread> pages;
  // Each page holds the value it read for 0.2 s before writing it back. Pages that overlapped
  // would read the same number, and the total would fall short of before + 4.
  for (int i = 0; i < 4; ++i) pages.emplace_back([&] { Get(port(), "/hold.asp", cookie); });
  for (std::thread& t : pages) t.join();
  // The slash is part of the comparison, so an expected 5 cannot match a counter of 50.
  EXPECT_EQ(Get(port(), "/static-js.asp", cookie).body.substr(0, std::to_string(before + 4).size() + 1),
            std::to_string(before + 4) + "/");
}

TEST_F(GlobalAsaTest, APagesOwnObjectTagsAreMadeOnFirstUse) {
  EXPECT_EQ(Get(port(), "/page-object.asp").body, "\n5");
  EXPECT_EQ(Get(port(), "/page-object.asp").body, "\n5");  // a new one for each page
  EXPECT_EQ(Get(port(), "/bad-page-object.asp").body, "made on use: 429 True");
}

TEST_F(GlobalAsaTest, TheSessionsCodePageAndLcidHoldForItsLaterPages) {
  const std::string cookie = NewSession(port());
  EXPECT_EQ(Get(port(), "/read-code-page.asp", cookie).body, "936 gbk 1033");
  EXPECT_EQ(Get(port(), "/set-code-page.asp", cookie).body, "65001");
  EXPECT_EQ(Get(port(), "/read-code-page.asp", cookie).body, "65001 utf-8 2057");
  // A page's own directive wins.
  EXPECT_EQ(Get(port(), "/own-code-page.asp", cookie).body, "936 2057");
  // A new session starts from the host's defaults again, so the change stayed with the session
  // that made it.
  EXPECT_EQ(Get(port(), "/read-code-page.asp", NewSession(port())).body, "936 gbk 1033");
}

TEST_F(GlobalAsaTest, ASessionThatExpiresEndsAndTheApplicationEndsWithTheHost) {
  // A host of its own, as the test needs a short timeout, stops the process and reads its log. The
  // timeout is in minutes: 0.02 is 1.2 s.
  HostProcess host({"--root", site_->root(), "--state-dir", site_->state(), "--session-timeout", "0.02"});
  const std::string cookie = CookieOf(Get(host.port(), "/count.asp"));
  EXPECT_EQ(Get(host.port(), "/name.asp?n=carol", cookie).body, "named");
  // 1.2 s idle, then the next sweep.
  EXPECT_TRUE(Eventually([&] { return Get(host.port(), "/ended.asp").body; }, "carol;"));
  // Application_OnEnd throws during the stop, yet the exit status must still be 0: the error goes
  // to the log only.
  EXPECT_EQ(host.Stop(), 0);
  EXPECT_NE(host.Log().find("global.asa: Application_OnEnd: /global.asa, line 22: Error: the application ends after "),
            std::string::npos)
      << host.Log();
}

TEST(GlobalAsa, AnEventThatNeverEndsDoesNotHoldTheHostsStop) {
  TestSite site;
  // The event sets its mark before it loops, so ending.asp can show that it is running. It takes
  // no Application.Lock, which would keep that page waiting.
  site.Page("global.asa", "<script runat=\"server\">\nSub Session_OnEnd\n  Application(\"ending\") = 1\n  Do\n  Loop\nEnd Sub\n</script>");
  site.Page("name.asp", kName);
  site.Page("ending.asp", "<%= Application(\"ending\") %>");
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--session-timeout", "0.02"});
  Get(host.port(), "/name.asp?n=x");
  EXPECT_TRUE(Eventually([&] { return Get(host.port(), "/ending.asp").body; }, "1"));
  // Timing starts only once the event is known to be looping, so the bound covers the stop alone.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(host.Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// With one page thread, the second of two such events is still queued when the host's
// stop ends the first: it must end as soon as it starts, not run to its script timeout.
TEST(GlobalAsa, AnEventQueuedBehindOneThatNeverEndsDoesNotHoldTheHostsStop) {
  TestSite site;
  site.Page("global.asa", "<script runat=\"server\">\nSub Session_OnEnd\n  Do\n  Loop\nEnd Sub\n</script>");
  site.Page("name.asp", kName);
  // The one page thread serves pages and events alike. Once an event loops no page can answer, so
  // this test waits a fixed time instead of polling a page as the one above does.
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--session-timeout", "0.02", "--threads", "1"});
  // Neither request sends a cookie, so each starts a session of its own and there are two events
  // to run.
  Get(host.port(), "/name.asp?n=x");
  Get(host.port(), "/name.asp?n=y");
  // Both sessions end in the same sweep: one event runs, the other waits for the thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(host.Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A Session_OnStart that fails ends the page before any of its code runs, the blocks of
// its other language too.
TEST(GlobalAsa, ASessionStartThatFailsRunsNoneOfThePage) {
  TestSite site;
  site.Page("global.asa", "<script runat=\"server\">\nSub Session_OnStart\n  x = 1 / 0\nEnd Sub\n</script>");
  // Each block would leave its own word in Application("ran"), so a block that ran could be told
  // from the other.
  site.Page("both.asp",
            "<script language=\"JScript\" runat=\"server\">\nApplication(\"ran\") = \"other;\";\n</script>\n"
            "<% Application(\"ran\") = Application(\"ran\") & \"own;\" %>");
  // With session state off this page starts no session; otherwise the failing Session_OnStart
  // would end it as well and nothing could be read.
  site.Page("ran.asp", "<%@ EnableSessionState=False %><%= Application(\"ran\") %>");
  HostProcess host({"--root", site.root(), "--state-dir", site.state()});
  HttpReply failed = Get(host.port(), "/both.asp");
  EXPECT_EQ(failed.status, 500);
  // Said where it happened, as the language says it.
  EXPECT_NE(failed.body.find("/global.asa, line 3: VBScript runtime error 11: Division by zero"), std::string::npos)
      << failed.body;
  HttpReply ran = Get(host.port(), "/ran.asp");
  EXPECT_EQ(ran.status, 200) << ran.body;
  EXPECT_EQ(ran.body, "");
}

TEST(GlobalAsa, OneThatDoesNotCompileStopsTheHostFromStarting) {
  TestSite site;
  site.Page("global.asa", "<script runat=\"server\">\nSub Application_OnStart\n  If True Then\nEnd Sub\n</script>");
  // Stays empty if the host starts after all, and the search below then fails.
  std::string why;
  try {
    HostProcess host({"--root", site.root(), "--state-dir", site.state()});
  } catch (const std::runtime_error& e) {
    why = e.what();
  }
  EXPECT_NE(why.find("global.asa does not compile: /global.asa, line 4: VBScript compilation error"), std::string::npos)
      << why;
}

}  // namespace
}  // namespace dorvak::testing
