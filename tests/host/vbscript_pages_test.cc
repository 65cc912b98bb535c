// VBScript pages through dorvak-host over real HTTP: the upload page as people write it,
// a page that parses a body itself with the byte functions, errors that pages handle and
// errors that end them, Class_Terminate, and the choice of language.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/host/shared_host.h"

namespace dorvak::testing {
namespace {

// ReadDatas gates the rest of the page: without it there are no fields or files to show. SaveAs is
// tried file by file, and a refused one prints ErrDescription before the loop goes on, so one bad
// file does not stop those after it.
constexpr char kSample[] = R"(<%
Set up = Server.CreateObject("DorvakUpLoad.UpLoad")
up.AllowExtName = "jpg,gif,png"
up.FileMaxSize = 2 * 1024 * 1024
up.ID = Request.QueryString("id")
If up.ReadDatas() Then
  Response.Write "Note: " & Server.HTMLEncode(up.Forms("note")) & "<br>"
  For Each f In up.Files
    If f.SaveAs(False, "upload/") Then
      Response.Write f.FileName & " saved<br>"
    Else
      Response.Write f.FileName & ": " & up.ErrDescription & "<br>"
    End If
  Next
End If
Set up = Nothing
%>)";

// Finds the first file of a multipart body with InStrB and MidB, as pages did before
// upload components.
constexpr char kOwnParser[] = R"(<%
Function BytesToText(b)
  Dim i, s
  For i = 1 To LenB(b)
    s = s & Chr(AscB(MidB(b, i, 1)))
  Next
  BytesToText = s
End Function
data = Request.BinaryRead(Request.TotalBytes)
crlf = ChrB(13) & ChrB(10)
boundary = LeftB(data, InStrB(data, crlf) - 1)
at = InStrB(data, ChrB(Asc("f")) & ChrB(Asc("i")) & ChrB(Asc("l")) & ChrB(Asc("e")) & ChrB(Asc("n")))
nameStart = InStrB(at, data, ChrB(34)) + 1
nameEnd = InStrB(nameStart, data, ChrB(34))
fileName = BytesToText(MidB(data, nameStart, nameEnd - nameStart))
bodyStart = InStrB(nameEnd, data, crlf & crlf) + 4
bodyEnd = InStrB(bodyStart, data, crlf & boundary)
Response.Write fileName & "=" & BytesToText(MidB(data, bodyStart, bodyEnd - bodyStart)) & " of " & LenB(data)
%>)";

// Err.Clear stands between the two failures so that the second number printed belongs to
// NoSuchMember and is not left over from FileMaxSize. The last line runs with error handling off
// again and shows that the refused assignment left the limit at 0.
constexpr char kOnError[] = R"(<%
Set up = Server.CreateObject("DorvakUpLoad.UpLoad")
On Error Resume Next
up.FileMaxSize = "many"
If Err.Number <> 0 Then Response.Write "refused: " & Err.Number & " " & Err.Description & ";"
Err.Clear
up.NoSuchMember = 1
Response.Write Err.Number & ";"
On Error GoTo 0
Response.Write "max=" & up.FileMaxSize
%>)";

// Reads one query string in several ways. With id=7&a=x&a=y, Request.QueryString("a") joins to "x,
// y", its item 2 is "y" and its Count is 2, while the collection's own Count is 3 because a
// repeated name counts once per value. A name that was not sent is Empty through Request(), yet
// still a string list through Request.Form.
constexpr char kIntrinsics[] = R"(<%
Response.ContentType = "text/plain"
Session("k") = Request("id") & "!"
Response.Write "id=" & Request("id") & " session=" & Session("k") & " a=" & Request.QueryString("a")
Response.Write " second=" & Request.QueryString("a")(2) & " of " & Request.QueryString("a").Count & " each="
For Each v In Request.QueryString("a")
  Response.Write v & ";"
Next
Response.Write " missing=" & IsEmpty(Request("missing")) & TypeName(Request.Form("none")) & (Request("none") = "")
Response.Write " count=" & Request.QueryString.Count & " names="
For Each name In Request.QueryString
  Response.Write name & ","
Next
Response.Write " html=" & Server.HTMLEncode("<b>") & " type=" & TypeName(Request)
%>)";

constexpr char kCompileError[] = "<%\nResponse.Write \"ran\"\nIf True Then\n%>";
constexpr char kRuntimeError[] = "<html>\n<%\nResponse.Write \"before\"\nx = 1 / 0\n%>";
constexpr char kBadInclude[] = "<%\nx = 1\ny = CInt(\"not a number\")\n%>";
constexpr char kIncludes[] = "<p>\n<!--#include file=\"vb-bad.inc\" -->\n</p>";
// The order of output is the point: a loses its only reference in the middle of the page and
// reports before "[page ends]", while b lives until the page is torn down and must still be able
// to write to the response.
constexpr char kTerminate[] = R"(<%
Class Tracker
  Public Name
  Private Sub Class_Terminate
    Response.Write "[" & Name & " gone]"
  End Sub
End Class
Set a = New Tracker : a.Name = "a"
Set b = New Tracker : b.Name = "b"
Set a = Nothing
Response.Write "[page ends]"
%>)";
// The day, 21, cannot be a month, so a mix-up of day and month would show when the date is read
// back.
constexpr char kDateSet[] = R"(<% Session("when") = #12/21/2026 5:39:44 PM# : Session("list") = 1 %>)";
constexpr char kDateGetVb[] = R"(<%= TypeName(Session("when")) & " " & Session("when") %>)";
// instanceof proves that the stored value arrives as a real Date object and not as text or a
// number. getMonth counts from 0, hence the 1 added to get 12 for December.
constexpr char kDateGetJs[] = R"(<%@ Language="JScript" %><% var d = Session("when"); %><%=
  (d instanceof Date) + " " + d.getFullYear() + "-" + (d.getMonth() + 1) + "-" + d.getDate() + " " + d.getHours() %>)";
// An array is refused by the Session with error 13. Resume Next lets the page print that number
// instead of ending.
constexpr char kArrayInSession[] = R"(<% On Error Resume Next : Session("a") = Array(1) : Response.Write Err.Number %>)";
// A read, a while, then a write: without the lock, pages running at once lose counts.
constexpr char kCount[] = R"(<%
Application.Lock
n = Application("hits")
If IsEmpty(n) Then n = 0
For i = 1 To 20000 : Next
Application("hits") = n + 1
Application.Unlock
%><%= Application("hits") %>)";
// Ends without Unlock on purpose: the host has to release the lock itself, or the next page that
// calls Application.Lock would wait for it.
constexpr char kLockAndLeave[] = "<% Application.Lock %>left locked";
// Adds a second name beside the one the VBScript pages count in, then lists the names, which shows
// that both languages work on the same Application.
constexpr char kApplicationJs[] = R"(<%@ Language="JScript" %><%
Application("js") = "set by JScript";
var keys = [];
for (var e = new Enumerator(Application.Contents); !e.atEnd(); e.moveNext()) keys.push(e.item());
%><%= Application("hits") + " " + keys.join(",") %>)";
constexpr char kScriptBlocks[] = R"(<p><%= Helper(21) %></p>
<SCRIPT LANGUAGE="VBScript"
        RUNAT="Server">
Function Helper(x)
  Helper = x * Factor
End Function
</SCRIPT>
<script>var client = "<%= Helper(1) %>";</script>
<script runat=server>
Const Factor = 2
</script><% If Request("fail") = "1" Then x = 1 / 0 %>)";
constexpr char kJsScriptBlock[] = R"(<%@ Language="JScript" %><script runat="server" language="JScript">
function helper(x) { return x + 1; }
</script><%= helper(41) %>)";
// Procedures in the page's other language, called from its own code both ways.
constexpr char kJsInVb[] = R"page(<script runat="server" language="JScript">
var calls = 0;
function twice(x) { calls++; return x * 2; }
function greet(name) { return "hi " + name + " (" + calls + ")"; }
function fails() { return undefinedThing; }
</script><%
Response.Write twice(21) & " " & greet("vb")
If Request("fail") = "1" Then x = fails()
%>)page";
// Twice returns a number that JScript's + joins to the blank as text, giving "42 JS!". JScript
// names are case-sensitive, so the calls use the spelling of the declarations.
constexpr char kVbInJs[] = R"(<%@ Language="JScript" %><script language="VBScript" runat="server">
Function Twice(x)
  Twice = x * 2
End Function
Function Shout(s)
  Shout = UCase(s) & "!"
End Function
</script><%= Twice(21) + " " + Shout("js") %>)";
// Resume Next is switched on only before the bad Domain, so a failure in an earlier line would end
// the page and fail the test. Count is read before "bad" is touched, which is why it is 2.
constexpr char kCookies[] = R"(<%
Response.Expires = -1
Response.CacheControl = "no-cache"
Response.Cookies("last") = "a b&c"
Response.Cookies("prefs")("lang") = "en"
Response.Cookies("prefs")("size") = 10
Response.Cookies("prefs").Expires = #1/1/2030#
Response.Cookies("prefs").HttpOnly = True
Response.Cookies("prefs").Path = "/app"
Response.Write Response.Cookies("prefs")("lang") & Response.Cookies("prefs").HasKeys & Response.Cookies.Count
On Error Resume Next
Response.Cookies("bad").Domain = "x.com" & vbCrLf & "Set-Cookie: evil=1"
Response.Write " " & Err.Number
%>)";
// What would split the answer's head, or add to a cookie what the page did not mean:
// each refused with error 5, one at a time.
constexpr char kHeadSplitting[] = R"(<%
On Error Resume Next
Sub Try(what)
  Response.Write what & "=" & Err.Number & vbLf
  Err.Clear
End Sub
Response.AddHeader "X-Cr", "a" & vbCr & "X-Injected: 1" : Try "value with a CR"
Response.AddHeader "X-Lf", "a" & vbLf & "X-Injected: 1" : Try "value with a LF"
Response.AddHeader "X Blank", "v" : Try "name with a blank"
Response.AddHeader "X:Colon", "v" : Try "name with a colon"
Response.ContentType = "text/plain" & vbCr & "X-Injected: 1" : Try "type with a CR"
Response.Status = "200 OK" & vbCr & "X-Injected: 1" : Try "status with a CR"
Response.Cookies("c") = "v"
Response.Cookies("c").Path = "/; domain=evil.example" : Try "path with a semicolon"
Response.Cookies("c").Domain = "example.test; HttpOnly" : Try "domain with a semicolon"
Response.Cookies("c").Secure = True : Try "secure"
Response.AddHeader "X-Fine", "fine" : Try "a plain header"
%>)";
// A name given twice, as a page reads it: all its values, one of them, and the names in
// the order sent.
constexpr char kRepeatedNames[] = R"(<%
Set q = Request.QueryString
Response.Write q("a") & "|" & q("a").Count & "|" & q("a")(2) & "|" & q.Count & "|" & q.Key(1) & q.Key(2) & q.Key(3) & "|" & Request("a")
%>)";
// Assigning to a call is how JScript sets an indexed property of a host object, so the engine has
// to accept this form. The expiry is passed as a string here, not as a date.
constexpr char kCookiesJs[] = R"(<%@ Language="JScript" %><% Response.Cookies("js") = "1"; Response.ExpiresAbsolute = "1/1/2031"; %>)";
// Values that a test can fix are printed as they are; the port, the raw header blocks and the disk
// path vary by run and are reduced to True or False. Both header searches begin with a line feed,
// so X-Known must not be the first header sent. ALL_RAW keeps the name as sent, while ALL_HTTP
// gives it in capitals with HTTP_ in front.
constexpr char kVariables[] = R"(<%
Response.ContentType = "text/plain"
For Each name In Array("REQUEST_METHOD", "QUERY_STRING", "SCRIPT_NAME", "URL", "PATH_INFO", "SERVER_NAME", _
                       "SERVER_PROTOCOL", "REMOTE_ADDR", "LOCAL_ADDR", "HTTPS", "HTTP_X_KNOWN", "CONTENT_LENGTH", _
                       "APPL_MD_PATH")
  Response.Write name & "=" & Request.ServerVariables(name) & vbLf
Next
Response.Write "port=" & (Request.ServerVariables("SERVER_PORT") > 0) & vbLf
Response.Write "raw=" & (InStr(Request.ServerVariables("ALL_RAW"), vbLf & "X-Known: yes" & vbCrLf) > 0) & vbLf
Response.Write "http=" & (InStr(Request.ServerVariables("ALL_HTTP"), vbLf & "HTTP_X_KNOWN:yes" & vbLf) > 0) & vbLf
Response.Write "translated=" & (Request.ServerVariables("PATH_TRANSLATED") = Server.MapPath("/vb-variables.asp"))
%>)";
// Works while its client is there, as a page that streams would.
constexpr char kWatchClient[] = R"(<%
Application("client") = "there"
t = Timer
Do While Response.IsClientConnected And Timer - t < 10
Loop
If Not Response.IsClientConnected Then Application("client") = "gone after " & Int(Timer - t) & " s"
%>)";
// Reads from a separate request what the watching page stored, since that page's own client is
// gone by then.
constexpr char kClientState[] = "<%= Application(\"client\") %>";
// The loop has no exit, so nothing but the script timeout can end this page.
constexpr char kBusy[] = "<% Server.ScriptTimeout = 1\nDo\nLoop %>";
// Valid VBScript but a syntax error in JScript, because the call has no parentheses. The same page
// therefore shows which default language the host took.
constexpr char kNoDirective[] = "<% Response.Write TypeName(1) %>";
constexpr char kJScript[] = R"(<%@ language=jscript %><% Response.Write(typeof 1) %>)";

// a is made before any change and has a point, b after LCID 1046 and has a comma. SetLocale
// returns the locale it replaces, so x is 1046, and under 1031 "2,5" converts to 2.5, doubled to
// 5. Both LCID and GetLocale then read 1031.
constexpr char kLocaleOfResponse[] = R"(<%
a = CStr(1.5)
Response.LCID = 1046
b = CStr(1.5)
x = SetLocale(1031)
Response.Write a & " " & b & " " & CDbl("2,5") * 2 & " " & x & " " & Response.LCID & " " & GetLocale()
%>)";
constexpr char kLocaleOfSessionSet[] = R"(<% Session.LCID = 1046 %>set)";
constexpr char kLocaleOfSessionGet[] = R"(<%= GetLocale() & " " & CStr(0.25) %>)";
// Changes the locale inside an executed page; the caller's next conversion shows whether the
// change outlives that page.
constexpr char kLocaleOfExecuted[] = R"(<% Response.LCID = 1033 %>[<%= CStr(0.5) %>])";
constexpr char kLocaleAroundExecute[] = R"(<%
SetLocale 1046
Server.Execute "vb-locale-executed.asp"
Response.Write CStr(1.5) & " " & GetLocale()
%>)";

// The tests fetch the pages above over HTTP and compare status, headers and body. AddPages is
// where a page text gets the name that the tests request. State crosses requests in two ways: the
// Session follows the cookie a test passes on, while the Application is common to the pages of a
// host. A new page that stores into the Application can therefore change what another test sees
// there.
class VBScriptPagesTest : public SharedHostTest<VBScriptPagesTest> {
 public:
  // A page is reached by the name given here, which the tests spell out again. vb-bad.inc must
  // keep the name that the include line in kIncludes uses.
  static void AddPages(TestSite& site) {
    const std::pair<const char*, const char*> pages[] = {
        {"vb-locale.asp", kLocaleOfResponse}, {"vb-locale-session-set.asp", kLocaleOfSessionSet},
        {"vb-locale-session-get.asp", kLocaleOfSessionGet}, {"vb-locale-executed.asp", kLocaleOfExecuted},
        {"vb-locale-around.asp", kLocaleAroundExecute},
        {"vb-sample.asp", kSample},        {"vb-own-parser.asp", kOwnParser}, {"vb-on-error.asp", kOnError},
        {"vb-intrinsics.asp", kIntrinsics}, {"vb-compile.asp", kCompileError}, {"vb-runtime.asp", kRuntimeError},
        {"vb-bad.inc", kBadInclude},        {"vb-includes.asp", kIncludes},    {"vb-terminate.asp", kTerminate},
        {"vb-date-set.asp", kDateSet},      {"vb-date-get.asp", kDateGetVb},   {"vb-date-get-js.asp", kDateGetJs},
        {"vb-array-session.asp", kArrayInSession},
        {"vb-count.asp", kCount},          {"vb-lock-leave.asp", kLockAndLeave}, {"vb-application.asp", kApplicationJs},
        {"vb-script-blocks.asp", kScriptBlocks}, {"vb-js-script-block.asp", kJsScriptBlock},
        {"vb-js-in-vb.asp", kJsInVb},      {"vb-vb-in-js.asp", kVbInJs},
        {"vb-cookies.asp", kCookies},      {"vb-cookies-js.asp", kCookiesJs},
        {"vb-head-splitting.asp", kHeadSplitting}, {"vb-repeated-names.asp", kRepeatedNames},
        {"vb-variables.asp", kVariables},
        {"vb-watch-client.asp", kWatchClient}, {"vb-client-state.asp", kClientState},
        {"vb-busy.asp", kBusy},            {"vb-plain.asp", kNoDirective},    {"vb-jscript.asp", kJScript}};
    for (const auto& [name, text] : pages) site.Page(name, text);
  }
};

TEST_F(VBScriptPagesTest, TheUploadPageAsPagesWriteIt) {
  MultipartBody body("----vb");
  // Three cases in one body: an allowed extension, one outside the list, and a file name with a
  // client's folder path, of which only pic.gif may remain.
  body.Field("note", "<hi>").File("a", "photo.png", "PNGDATA").File("b", "setup.exe", "MZ").File("c", "C:\\docs\\pic.gif", "GIF");
  HttpReply r = Post(port(), "/vb-sample.asp?id=vb1", body.Build(), MultipartType("----vb"));
  ASSERT_EQ(r.status, 200) << r.body << host_->Log();
  // rfind with position 0 is a prefix test. It stops after "setup.exe: ", so the wording of the
  // refusal is left open.
  EXPECT_EQ(r.body.rfind("Note: &lt;hi&gt;<br>photo.png saved<br>setup.exe: ", 0), 0u) << r.body;
  EXPECT_NE(r.body.find("<br>pic.gif saved<br>"), std::string::npos) << r.body;
  EXPECT_EQ(site_->dir().Read("upload/photo.png"), "PNGDATA");
  EXPECT_EQ(site_->dir().Read("upload/pic.gif"), "GIF");
  EXPECT_FALSE(std::filesystem::exists(site_->dir() / "upload/setup.exe"));
}

TEST_F(VBScriptPagesTest, APageThatParsesTheBodyWithByteFunctions) {
  MultipartBody body("----own");
  // The page looks for the first "filen", so the plain field before the file must be passed over.
  // The line break inside the content shows that the file ends at the boundary and not at the
  // first CRLF.
  body.Field("x", "1").File("f", "notes.txt", "line one\r\nline two");
  std::string built = body.Build();
  HttpReply r = Post(port(), "/vb-own-parser.asp", built, MultipartType("----own"));
  ASSERT_EQ(r.status, 200) << r.body << host_->Log();
  EXPECT_EQ(r.body, "notes.txt=line one\r\nline two of " + std::to_string(built.size()));
}

TEST_F(VBScriptPagesTest, OnErrorResumeNextAroundAFailingMember) {
  HttpReply r = Get(port(), "/vb-on-error.asp");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "refused: 13 Type mismatch;438;max=0") << r.body;
}

TEST_F(VBScriptPagesTest, IntrinsicsAsPagesUseThem) {
  HttpReply r = Get(port(), "/vb-intrinsics.asp?id=7&a=x&a=y");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "id=7 session=7! a=x, y second=y of 2 each=x;y; missing=TrueIStringListTrue count=3 names=id,a,a, html=&lt;b&gt; type=Request") << r.body;
}

TEST_F(VBScriptPagesTest, ErrorsNameThePageTheLineAndTheFault) {
  struct Case {
    const char* page;
    // Searched for in the HTML of the error page, so an apostrophe has to be written here as its
    // entity.
    const char* shown;
  };
  const Case cases[] = {
      {"/vb-compile.asp", "/vb-compile.asp, line 4: VBScript compilation error: Expected &#39;End If&#39;"},
      {"/vb-runtime.asp", "/vb-runtime.asp, line 4: VBScript runtime error 11: Division by zero"},
      {"/vb-includes.asp", "/vb-bad.inc, line 3: VBScript runtime error 13: Type mismatch"},
  };
  for (const Case& c : cases) {
    HttpReply r = Get(port(), c.page);
    EXPECT_EQ(r.status, 500) << c.page;
    EXPECT_NE(r.body.find(c.shown), std::string::npos) << r.body;
    // Only the runtime page writes this word, but the check is harmless for the other two.
    EXPECT_EQ(r.body.find("before"), std::string::npos) << r.body;
  }
  // Kept out of the table because it has no line to name: the page runs until its own limit of one
  // second.
  HttpReply busy = Get(port(), "/vb-busy.asp");
  EXPECT_EQ(busy.status, 500);
  EXPECT_NE(busy.body.find("script timeout (1 seconds)"), std::string::npos) << busy.body;
  EXPECT_EQ(Get(port(), "/vb-plain.asp").status, 200);  // the host lives on
}

TEST_F(VBScriptPagesTest, ADateInTheSessionIsADateInBothLanguages) {
  // The cookie ties the later requests to the session that holds the date. Without it they would
  // find no value under "when".
  std::string cookie = CookieOf(Get(port(), "/vb-date-set.asp"));
  EXPECT_EQ(Get(port(), "/vb-date-get.asp", cookie).body, "Date 12/21/2026 5:39:44 PM");
  EXPECT_EQ(Get(port(), "/vb-date-get-js.asp", cookie).body, "true 2026-12-21 17");
  EXPECT_EQ(Get(port(), "/vb-array-session.asp", cookie).body, "13");
}

TEST_F(VBScriptPagesTest, ApplicationIsSharedByEveryPageAndItsLockKeepsChangesWhole) {
  // 8 clients with 10 requests each must leave the counter at 80. A single lost update would show
  // in the exact numbers below, which also need an Application that nothing has counted in before.
  constexpr int kClients = 8, kEach = 10;
  std::vector<std::thread> clients;
  // Atomic because all the client threads add to it.
  std::atomic<int> failed{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) failed += Get(port(), "/vb-count.asp").status != 200;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failed.load(), 0);
  // A page that ends holding the lock lets go of it.
  EXPECT_EQ(Get(port(), "/vb-lock-leave.asp").body, "left locked");
  // The 81st count. It can be reached only if the lock left behind by the page before has been
  // released.
  EXPECT_EQ(Get(port(), "/vb-count.asp").body, std::to_string(kClients * kEach + 1));
  // This page reads the counter without raising it, so it still shows 81. The list is compared
  // whole, so any other name in the Application by this time would fail the test.
  EXPECT_EQ(Get(port(), "/vb-application.asp").body, std::to_string(kClients * kEach + 1) + " hits,js");
}

TEST_F(VBScriptPagesTest, ServerScriptBlocksHoldCodeOfThePagesLanguage) {
  // The block's procedures serve the whole page and a client's script stays text.
  EXPECT_EQ(Get(port(), "/vb-script-blocks.asp").body, "<p>42</p>\n\n<script>var client = \"2\";</script>\n");
  // Lines count through the blocks' tags.
  HttpReply r = Get(port(), "/vb-script-blocks.asp?fail=1");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("/vb-script-blocks.asp, line 11: VBScript runtime error 11"), std::string::npos) << r.body;
  EXPECT_EQ(Get(port(), "/vb-js-script-block.asp").body, "42");
}

TEST_F(VBScriptPagesTest, ServerScriptBlocksInTheOtherLanguageServeThePagesCode) {
  // The 1 in parentheses is the call count that twice raised and greet read, so the block's
  // variables live on between calls from the page.
  EXPECT_EQ(Get(port(), "/vb-js-in-vb.asp").body, "42 hi vb (1)");
  EXPECT_EQ(Get(port(), "/vb-vb-in-js.asp").body, "42 JS!");
  // An error in the other language's procedure names its own line, from the page's line.
  HttpReply r = Get(port(), "/vb-js-in-vb.asp?fail=1");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("/vb-js-in-vb.asp, line 8: VBScript runtime error 5: ReferenceError"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("/vb-js-in-vb.asp, line 5)"), std::string::npos) << r.body;
}

TEST_F(VBScriptPagesTest, WhatWouldSplitTheHeadIsRefused) {
  HttpReply r = Get(port(), "/vb-head-splitting.asp");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            "value with a CR=5\nvalue with a LF=5\nname with a blank=5\nname with a colon=5\n"
            "type with a CR=5\nstatus with a CR=5\npath with a semicolon=5\ndomain with a semicolon=5\n"
            "secure=0\na plain header=0\n");
  EXPECT_EQ(r.Header("X-Injected"), "");
  EXPECT_EQ(r.Header("X-Fine"), "fine");
  const std::string cookies = r.Header("Set-Cookie");
  // Path and domain were refused, so the cookie keeps the default path and gains no domain, while
  // the valid Secure setting made after them still applies.
  EXPECT_NE(cookies.find("c=v; path=/; secure"), std::string::npos) << cookies;
  EXPECT_EQ(cookies.find("evil"), std::string::npos) << cookies;
}

TEST_F(VBScriptPagesTest, ANameGivenTwiceKeepsBothValuesInOrder) {
  // In order: the joined values of a, their count, the second one, the count of all values, the
  // names by position (b, a, a), and the joined values again through Request itself.
  EXPECT_EQ(Get(port(), "/vb-repeated-names.asp?b=x&a=1&a=2").body, "1, 2|2|2|3|baa|1, 2");
}

TEST_F(VBScriptPagesTest, CookiesAndExpiryAsPagesSetThem) {
  HttpReply r = Get(port(), "/vb-cookies.asp");
  ASSERT_EQ(r.status, 200) << r.body;
  // "en" is the key read back, "True" is HasKeys, 2 is the number of cookies, and 5 is the error
  // from the refused domain.
  EXPECT_EQ(r.body, "enTrue2 5");
  const std::string cookies = r.Header("Set-Cookie");
  EXPECT_NE(cookies.find("last=a+b%26c; path=/"), std::string::npos) << cookies;
  // The = and & that separate the keys stay unescaped, unlike the & inside the plain value above,
  // which becomes %26. The match ends after the year and leaves the time of day open.
  EXPECT_NE(cookies.find("prefs=lang=en&size=10; expires=Tue, 01 Jan 2030 "), std::string::npos) << cookies;
  EXPECT_NE(cookies.find("; path=/app; HttpOnly"), std::string::npos) << cookies;
  EXPECT_EQ(cookies.find("evil"), std::string::npos) << cookies;
  EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
  EXPECT_NE(r.Header("Expires").find(" GMT"), std::string::npos);
  HttpReply js = Get(port(), "/vb-cookies-js.asp");
  EXPECT_NE(js.Header("Set-Cookie").find("js=1; path=/"), std::string::npos) << js.Header("Set-Cookie");
  EXPECT_NE(js.Header("Expires").find("2031"), std::string::npos) << js.Header("Expires");
}

TEST_F(VBScriptPagesTest, ServerVariablesOfARequestWhoseEveryPartIsKnown) {
  // Written out by hand so that no client library adds or reorders headers. The Host header
  // carries a port that SERVER_NAME must drop.
  HttpReply r = Request(port(), {"GET /vb-variables.asp?a=1&b=two HTTP/1.1\r\nHost: example.test:8123\r\n"
                                 "X-Known: yes\r\nConnection: close\r\n\r\n"});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            "REQUEST_METHOD=GET\nQUERY_STRING=a=1&b=two\nSCRIPT_NAME=/vb-variables.asp\nURL=/vb-variables.asp\n"
            "PATH_INFO=/vb-variables.asp\nSERVER_NAME=example.test\nSERVER_PROTOCOL=HTTP/1.1\nREMOTE_ADDR=127.0.0.1\n"
            "LOCAL_ADDR=127.0.0.1\nHTTPS=off\nHTTP_X_KNOWN=yes\nCONTENT_LENGTH=0\nAPPL_MD_PATH=/LM/W3SVC/1/ROOT\n"
            "port=True\nraw=True\nhttp=True\ntranslated=True");
}

TEST_F(VBScriptPagesTest, IsClientConnectedTurnsFalseWhenTheClientGoes) {
  // A bare socket, because the test has to hang up while the page is still running.
  int fd = Connect(port());
  ASSERT_GE(fd, 0);
  const std::string request = "GET /vb-watch-client.asp HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // Gives the page time to start and store "there". The query that follows is answered while that
  // page is still looping, so the host must run both at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Get(port(), "/vb-client-state.asp").body, "there");
  close(fd);
  std::string state;
  // Polls for about 5 seconds, less than the 10 after which the page gives up by itself. If it
  // gave up with the client still connected, the state would stay "there" and the check below
  // would fail.
  for (int i = 0; i < 100 && state.rfind("gone", 0) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state = Get(port(), "/vb-client-state.asp").body;
  }
  EXPECT_EQ(state.rfind("gone after ", 0), 0u) << state;
}

TEST_F(VBScriptPagesTest, ClassTerminateRunsWhenTheLastReferenceGoes) {
  EXPECT_EQ(Get(port(), "/vb-terminate.asp").body, "[a gone][page ends][b gone]");
}

TEST_F(VBScriptPagesTest, PagesWithoutADirectiveFollowTheDefaultLanguage) {
  EXPECT_EQ(Get(port(), "/vb-plain.asp").body, "Integer");
  EXPECT_EQ(Get(port(), "/vb-jscript.asp").body, "number");
  // A second host on the same site and state folder, differing in the default language, so the
  // change in the result comes from that option.
  HostProcess jscript_host({"--root", site_->root(), "--state-dir", site_->state(), "--default-language", "JScript"});
  HttpReply r = Get(jscript_host.port(), "/vb-plain.asp");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("SyntaxError"), std::string::npos) << r.body;
}

// Response.LCID and Session.LCID are the locale the engine converts numbers in, the same
// one SetLocale and GetLocale change and read; a page run by Server.Execute shares it.
TEST_F(VBScriptPagesTest, ResponseAndSessionLcidAreTheEnginesLocale) {
  EXPECT_EQ(Get(port(), "/vb-locale.asp").body, "1.5 1,5 5 1046 1031 1031");
  const std::string cookie = CookieOf(Get(port(), "/vb-locale-session-set.asp"));
  EXPECT_EQ(Get(port(), "/vb-locale-session-get.asp", cookie).body, "1046 0,25");
  // Without the cookie the request is a new session and gets the default locale, so the LCID set
  // in one session does not spread to others.
  EXPECT_EQ(Get(port(), "/vb-locale-session-get.asp").body, "1033 0.25");
  // The executed page sets 1033 over the caller's 1046, and the caller goes on with 1033: "1.5"
  // and not "1,5".
  EXPECT_EQ(Get(port(), "/vb-locale-around.asp").body, "[0.5]1.5 1033");
}

}  // namespace
}  // namespace dorvak::testing
