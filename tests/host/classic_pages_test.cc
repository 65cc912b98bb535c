// Pages as people wrote them for the classic host, in both languages, over real HTTP:
// streamed output (Response.Buffer, Flush), AppendToLog, Server.Execute and Transfer, the
// error page with Server.GetLastError, URLPathEncode, MapPath and Sleep.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/pattern.h"
#include "tests/host/shared_host.h"

namespace dorvak::testing {
namespace {

// Writes before it reads its body, so that a client sees the first part while the page
// is still running.
constexpr char kStream[] = R"(<%
Response.Cookies("early") = "a"
Response.Buffer = False
Response.Write "first;"
%>literal;<%
data = Request.BinaryRead(Request.TotalBytes)
Response.Write "got " & LenB(data) & ";"
On Error Resume Next
Response.AddHeader "X-Late", "1"
Response.Write "header " & Err.Number & ";"
Err.Clear
Response.Cookies("early") = "b"
Response.Write "cookie " & Err.Number & ";"
Err.Clear
Response.Cookies("late") = "c"
Response.Write "new cookie " & Err.Number & ";"
Err.Clear
Response.Status = "404 Not Found"
Response.Write "status " & Err.Number & ";"
Err.Clear
Response.Clear
Response.Write "clear " & Err.Number & ";"
Err.Clear
Response.Buffer = True
Response.Write "buffer " & Err.Number
%>)";
constexpr char kFlushJs[] = R"(<%@ Language="JScript" %><%
Response.AddHeader("X-Early", "1");
Response.Write("a");
Response.Flush();
%>b<%
Response.Write(Response.Buffer ? "c" : "?");
%>)";
constexpr char kFailsAfterFlush[] = "<% Response.Write \"sent\" : Response.Flush\nx = 1 / 0 %>";
constexpr char kAppendToLog[] = R"(<% Response.AppendToLog "order=42 " & vbLf & "forged" %>logged)";

constexpr char kExecuteMain[] = R"(<%
Response.Write "main1;"
Server.Execute "exec/child-js.asp"
Response.Write "main2;" & TypeName(shared) & ";"
Server.Transfer "/exec/end.asp"
Response.Write "never"
%>)";
constexpr char kExecuteChildJs[] = R"(<%@ Language="JScript" %><% var shared = 1; %>child sees <%= Request.QueryString("q") %>;)";
constexpr char kExecuteEnd[] = R"(end;<%= TypeName(shared) %>)";
constexpr char kExecuteFaults[] = R"(<%
On Error Resume Next
For Each path In Array("missing.asp", "exec/fails.asp", "../outside.asp", "exec/recurse.asp", "x.asp?a=1")
  Err.Clear
  Server.Execute path
  Response.Write path & "=" & Err.Number & " " & Err.Description & vbLf
Next
%>)";
constexpr char kExecuteFails[] = "<%\nx = 1\ny = CLng(\"many\")\n%>";
constexpr char kExecuteRecurse[] = R"(<% Server.Execute "recurse.asp" %>)";
constexpr char kExecuteEnds[] = R"(<% Response.Write "in;" : Server.Execute "exec/ender.asp" : Response.Write "never" %>)";
constexpr char kExecuteEnder[] = R"(<%@ Language="JScript" %><% Response.Write("ender;"); Response.End(); %>)";

constexpr char kErrorPage[] = R"(<%
Set e = Server.GetLastError()
Response.Write "status=" & Response.Status & ";number=" & Hex(e.Number) & ";category=" & e.Category & _
  ";description=" & e.Description & ";file=" & e.File & ";line=" & e.Line & ";source=" & Trim(e.Source)
%>)";
constexpr char kFailsVb[] = "<html>\n<%\nx = 1\ny = x / 0\n%>";
constexpr char kFailsJs[] = "<%@ Language=\"JScript\" %>\n<%\nvar o = null;\no.name = 1;\n%>";
constexpr char kFailsToCompile[] = "<%\nIf True Then\n%>";
// Errors whose text reads like another kind's: the error page says what they are.
constexpr char kRaisesVb[] = "<%\nErr.Raise vbObjectError + 513, \"mine\", \"VBScript runtime error 13: not mine\"\n%>";
constexpr char kThrowsJs[] = "<%@ Language=\"JScript\" %>\n<%\nthrow \"VBScript runtime error 13: Type mismatch\";\n%>";
constexpr char kFailsToCompileJs[] = "<%@ Language=\"JScript\" %>\n<%\nvar x = ;\n%>";

constexpr char kEncodeAndMap[] = R"(<%
Response.ContentType = "text/plain"
Response.Write Server.URLPathEncode("/a b/c%d.asp?x=a b&y=1") & vbLf
For Each path In Array("", "/", "here.asp", "../top.asp", "/sub/./x/../y.asp", "..\sub\z.asp")
  Response.Write "[" & path & "]" & Mid(Server.MapPath(path), Len(Server.MapPath("/")) + 1) & vbLf
Next
On Error Resume Next
x = Server.MapPath("../../etc/passwd")
Response.Write "leaves=" & Err.Number
%>)";

constexpr char kSleep[] = R"(<%
t = Timer
Server.Sleep 200
Response.Write (Timer - t >= 0.18) & ";"
On Error Resume Next
Server.Sleep 20000
Response.Write Err.Number
%>)";

// Cookies written with keys and read back on the next request, Request's search, and the
// server variables walked with an Enumerator.
constexpr char kCookiesJs[] = R"(<%@ Language="JScript" %><%
Response.Cookies("prefs")("lang") = "en & fr";
Response.Cookies("prefs")("size") = 10;
Response.Cookies("plain") = "a;b";
var c = Request.Cookies("prefs");
Response.Write(c.HasKeys + "|" + c("lang") + "|" + c("size") + "|" + Request.Cookies("plain") + "|" + Request("plain") +
               "|" + Request.ClientCertificate.Count + "|");
var names = [];
for (var e = new Enumerator(Request.ServerVariables); !e.atEnd(); e.moveNext()) {
  if (/^HTTP_/.test(e.item())) names.push(e.item());
}
Response.Write(names.join(","));
%>)";

// Reads its body in small pieces, as pages and components do.
constexpr char kReadInPieces[] = R"(<%
total = 0
Do While total < Request.TotalBytes
  piece = Request.BinaryRead(3096)
  If LenB(piece) = 0 Then Exit Do
  total = total + LenB(piece)
  last = AscB(RightB(piece, 1))
Loop
Response.Write total & " " & last
%>)";

class ClassicPagesTest : public SharedHostTest<ClassicPagesTest> {
 public:
  static void AddPages(TestSite& site) {
    const std::pair<const char*, const char*> pages[] = {
        {"stream.asp", kStream},
        {"flush-js.asp", kFlushJs},
        {"fails-after-flush.asp", kFailsAfterFlush},
        {"append-to-log.asp", kAppendToLog},
        {"execute-main.asp", kExecuteMain},
        {"exec/child-js.asp", kExecuteChildJs},
        {"exec/end.asp", kExecuteEnd},
        {"execute-faults.asp", kExecuteFaults},
        {"exec/fails.asp", kExecuteFails},
        {"exec/recurse.asp", kExecuteRecurse},
        {"execute-ends.asp", kExecuteEnds},
        {"exec/ender.asp", kExecuteEnder},
        {"errors/500.asp", kErrorPage},
        {"fails-vb.asp", kFailsVb},
        {"fails-js.asp", kFailsJs},
        {"fails-to-compile.asp", kFailsToCompile},
        {"raises-vb.asp", kRaisesVb},
        {"throws-js.asp", kThrowsJs},
        {"fails-to-compile-js.asp", kFailsToCompileJs},
        {"sub/encode-and-map.asp", kEncodeAndMap},
        {"sleep.asp", kSleep},
        {"cookies-js.asp", kCookiesJs},
        {"read-in-pieces.asp", kReadInPieces},
    };
    for (const auto& [name, text] : pages) site.Page(name, text);
  }
  static std::vector<std::string> HostArgs() { return {"--error-page", "/errors/500.asp"}; }
};

// Reads from `fd` into `raw` until it holds `wanted`, at most `wait`.
bool ReadUntil(int fd, std::string& raw, const std::string& wanted, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  char buf[4096];
  while (raw.find(wanted) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    raw.append(buf, static_cast<size_t>(n));
  }
  return true;
}

TEST_F(ClassicPagesTest, AnUnbufferedPageReachesTheClientWhileItRuns) {
  int fd = Connect(port());
  ASSERT_GE(fd, 0);
  const std::string head =
      "POST /stream.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n";
  ASSERT_EQ(send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  // The page waits for the body, so "first;" and the literal text after it can only be
  // here if they were sent as written.
  std::string raw;
  ASSERT_TRUE(ReadUntil(fd, raw, "literal;", std::chrono::seconds(5))) << raw;
  EXPECT_NE(raw.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("Content-Length"), std::string::npos) << raw;
  ASSERT_EQ(send(fd, "hello", 5, 0), 5);
  ReadUntil(fd, raw, "\r\n0\r\n\r\n", std::chrono::seconds(5));
  close(fd);
  bool complete = false;
  const std::string body = Dechunk(raw.substr(raw.find("\r\n\r\n") + 4), &complete);
  EXPECT_TRUE(complete) << raw;
  // Once the head is out, headers, cookies (old and new), the status, Clear and
  // Buffer = True are refused.
  EXPECT_EQ(body, "first;literal;got 5;header 5;cookie 5;new cookie 5;status 5;clear 5;buffer 5");
  EXPECT_NE(raw.find("Set-Cookie: early=a; path=/"), std::string::npos) << raw;
}

TEST_F(ClassicPagesTest, FlushSendsTheHeadAndWhatIsWritten) {
  HttpReply r = Get(port(), "/flush-js.asp");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(r.Header("X-Early"), "1");
  EXPECT_EQ(r.body, "abc");
  // An HTTP/1.0 client has no chunks: the body ends with the connection.
  HttpReply old = Request(port(), {"GET /flush-js.asp HTTP/1.0\r\nHost: x\r\n\r\n"});
  EXPECT_EQ(old.Header("Transfer-Encoding"), "");
  EXPECT_EQ(old.Header("Connection"), "close");
  EXPECT_EQ(old.body, "abc");
  // A buffered page is sent whole, with its length.
  HttpReply plain = Get(port(), "/exec/end.asp");
  EXPECT_EQ(plain.Header("Content-Length"), std::to_string(plain.body.size()));
}

TEST_F(ClassicPagesTest, AnErrorAfterTheHeadWentOutEndsTheBody) {
  HttpReply r = Get(port(), "/fails-after-flush.asp");
  EXPECT_EQ(r.status, 200);  // said before the error
  EXPECT_EQ(r.body.rfind("sent\r\n[/fails-after-flush.asp, line 2: VBScript runtime error 11: Division by zero]", 0), 0u)
      << r.body;
  // The connection is good for the next request.
  EXPECT_EQ(Get(port(), "/exec/end.asp").status, 200);
}

TEST_F(ClassicPagesTest, AppendToLogAddsToTheRequestsLineEscaped) {
  EXPECT_EQ(Get(port(), "/append-to-log.asp").body, "logged");
  std::string log;
  for (int i = 0; i < 50 && log.find("/append-to-log.asp 200") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = host_->Log();
  }
  EXPECT_NE(log.find("/append-to-log.asp 200 6 "), std::string::npos) << log;
  // After the request's identifier, at the line's end.
  EXPECT_TRUE(Holds(log, "ms id=[0-9a-f]{32} order=42 \\\\x0aforged\n")) << log;
}

TEST_F(ClassicPagesTest, ExecuteAndTransferRunAnotherPageInItsOwnLanguage) {
  HttpReply r = Get(port(), "/execute-main.asp?q=x");
  ASSERT_EQ(r.status, 200) << r.body;
  // The other page sees this request; its variables stay its own.
  EXPECT_EQ(r.body, "main1;child sees x;main2;Empty;end;Empty");
  // Response.End in an executed page ends the page that ran it.
  EXPECT_EQ(Get(port(), "/execute-ends.asp").body, "in;ender;");
}

TEST_F(ClassicPagesTest, ExecuteFailuresAreErrorsThePageCanHandle) {
  HttpReply r = Get(port(), "/execute-faults.asp");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            "missing.asp=53 Server.Execute: no page at /missing.asp\n"
            "exec/fails.asp=13 Server.Execute: /exec/fails.asp, line 3: VBScript runtime error 13: Type mismatch\n"
            "../outside.asp=5 Server.Execute: the path leaves the site\n"
            "exec/recurse.asp=28 Server.Execute: /exec/recurse.asp, line 1: VBScript runtime error 28: Server.Execute: "
            "pages nest more than 8 deep\n"
            "x.asp?a=1=5 Server.Execute takes a page's path without a query; the page sees this request\n")
      << r.body;
}

TEST_F(ClassicPagesTest, TheErrorPageReadsWhatEndedThePage) {
  struct Case {
    const char* page;
    const char* answer;
  } cases[] = {
      {"/fails-vb.asp",
       "status=500 Internal Server Error;number=800A000B;category=VBScript runtime;description=Division by zero;"
       "file=/fails-vb.asp;line=4;source=y = x / 0"},
      {"/fails-to-compile.asp",
       "status=500 Internal Server Error;number=80004005;category=VBScript compilation;description=Expected 'End If';"
       "file=/fails-to-compile.asp;line=3;source=%>"},
      {"/raises-vb.asp",
       "status=500 Internal Server Error;number=80040201;category=VBScript runtime;"
       "description=VBScript runtime error 13: not mine;file=/raises-vb.asp;line=2;"
       "source=Err.Raise vbObjectError + 513, \"mine\", \"VBScript runtime error 13: not mine\""},
  };
  for (const Case& c : cases) {
    HttpReply r = Get(port(), c.page);
    EXPECT_EQ(r.status, 500) << c.page;
    EXPECT_EQ(r.body, c.answer) << c.page;
  }
  HttpReply js = Get(port(), "/fails-js.asp");
  EXPECT_EQ(js.status, 500);
  EXPECT_NE(js.body.find("number=80004005;category=JScript runtime;description=TypeError"), std::string::npos)
      << js.body;
  EXPECT_NE(js.body.find(";file=/fails-js.asp;line=4;source=o.name = 1;"), std::string::npos) << js.body;
  // A thrown value that is no Error has no line of its own.
  HttpReply thrown = Get(port(), "/throws-js.asp");
  EXPECT_EQ(thrown.status, 500);
  EXPECT_EQ(thrown.body.rfind("status=500 Internal Server Error;number=80004005;category=JScript runtime;"
                              "description=VBScript runtime error 13: Type mismatch;file=/throws-js.asp;",
                              0),
            0u)
      << thrown.body;
  HttpReply syntax = Get(port(), "/fails-to-compile-js.asp");
  EXPECT_EQ(syntax.status, 500);
  EXPECT_NE(syntax.body.find("number=80004005;category=JScript compilation;description=SyntaxError"), std::string::npos)
      << syntax.body;
}

TEST_F(ClassicPagesTest, URLPathEncodeAndMapPathAsPagesUseThem) {
  HttpReply r = Get(port(), "/sub/encode-and-map.asp");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            "/a%20b/c%25d.asp?x=a b&y=1\n"
            "[]/sub\n"
            "[/]\n"
            "[here.asp]/sub/here.asp\n"
            "[../top.asp]/top.asp\n"
            "[/sub/./x/../y.asp]/sub/y.asp\n"
            "[..\\sub\\z.asp]/sub/z.asp\n"
            "leaves=5");
}

TEST_F(ClassicPagesTest, CookiesWithKeysComeBackAsTheyWereWritten) {
  HttpReply first = Get(port(), "/cookies-js.asp");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, "false|||||0|HTTP_HOST,HTTP_CONNECTION");
  const std::string set = first.Header("Set-Cookie");
  EXPECT_NE(set.find("prefs=lang=en+%26+fr&size=10; path=/"), std::string::npos) << set;
  EXPECT_NE(set.find("plain=a%3Bb; path=/"), std::string::npos) << set;
  HttpReply second = Get(port(), "/cookies-js.asp", "prefs=lang=en+%26+fr&size=10; plain=a%3Bb");
  EXPECT_EQ(second.body, "true|en & fr|10|a;b|a;b|0|HTTP_HOST,HTTP_CONNECTION,HTTP_COOKIE");
}

TEST_F(ClassicPagesTest, ARequestRightAfterABodyOnOneConnectionIsReadAsItsOwn) {
  // The body is read in small pieces behind which the host reads ahead; the next request,
  // sent at once on the same connection, must reach it whole. A large body is read with
  // the socket out of the I/O threads' watch, which then take it back for the next request.
  for (size_t size : {size_t{300000}, (size_t{2} << 20) + 5}) {
    SCOPED_TRACE(size);
    std::string body(size, 'a');
    body.back() = 'z';
    const std::string both = "POST /read-in-pieces.asp HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
                             "GET /exec/end.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    int fd = Connect(port());
    ASSERT_GE(fd, 0);
    const timeval patience{20, 0};  // a connection the host forgot fails the test, not hangs it
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    size_t sent = 0;
    while (sent < both.size()) {
      ssize_t n = send(fd, both.data() + sent, both.size() - sent, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      sent += static_cast<size_t>(n);
    }
    std::string raw;
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<size_t>(n));
    close(fd);
    const size_t second = raw.find("HTTP/1.1 ", 1);
    ASSERT_NE(second, std::string::npos) << raw;
    const std::string first_body = raw.substr(raw.find("\r\n\r\n") + 4, second - raw.find("\r\n\r\n") - 4);
    EXPECT_EQ(first_body, std::to_string(size) + " 122");
    EXPECT_EQ(raw.substr(raw.size() - 9), "end;Empty") << raw.substr(second);
  }
}

TEST_F(ClassicPagesTest, SleepWaitsWithinItsBounds) { EXPECT_EQ(Get(port(), "/sleep.asp").body, "True;5"); }

}  // namespace
}  // namespace dorvak::testing
