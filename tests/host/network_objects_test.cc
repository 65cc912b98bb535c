// The host's XML, HTTP and mail objects through real pages over the real host, against
// real peers started once for the suite: an HTTP server, the same over TLS with a
// certificate nobody trusts, and an SMTP server (aiosmtpd) that keeps what it receives.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/shared_host.h"

namespace dorvak::testing {
namespace {

// The peers' process: its ports come on its first line.
class NetworkPeers {
 public:
  // Forks, turns the child into the Python script with its standard output on the pipe, and blocks
  // until the first line comes. A line such as "http=8001 https=8002 smtp=8003" fills the three
  // port fields; another line, or end of file because the script did not start, throws. A
  // constructed object therefore has its ports.
  NetworkPeers() {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      // What the script prints now goes to the parent. Its one argument is the temporary
      // directory, under whose "mail" Mail() and MailCount() look for what arrived.
      dup2(out[1], 1);
      close(out[0]);
      std::string script = std::string(DORVAK_SOURCE_DIR) + "/tests/fixtures/network_peers.py";
      execl("/usr/bin/python3", "python3", script.c_str(), dir_.path().c_str(), nullptr);
      // Reached only when execl fails. _exit skips the exit handlers and buffered output the child
      // copied from the test process, and its end closes the pipe, so the parent reads end of
      // file.
      _exit(127);
    }
    // The parent has to drop its own copy of the write end: while that is open, fgets would wait
    // forever for a child that died without printing a line.
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[256] = {};
    bool got = std::fgets(line, sizeof line, in) != nullptr;
    std::fclose(in);
    if (!got || std::sscanf(line, "http=%d https=%d smtp=%d", &http_, &https_, &smtp_) != 3) {
      throw std::runtime_error("the network peers did not start");
    }
  }
  // waitpid collects the killed child so that no zombie stays. This body runs before the members
  // are destroyed, so the process is gone by the time dir_ goes.
  ~NetworkPeers() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  int http() const { return http_; }
  int https() const { return https_; }
  int smtp() const { return smtp_; }

  // The message whose text holds `marker`, as the server received it (its envelope in
  // `envelope`), waiting a little for it; empty when none came.
  std::string Mail(const std::string& marker, std::string* envelope = nullptr) const {
    // A hundred rounds with 20 ms of sleep each: a message that does not come costs about two
    // seconds before the empty answer.
    for (int i = 0; i < 100; ++i) {
      // The "mail" directory must exist by now, since this form of directory_iterator throws when
      // it cannot open one.
      for (const auto& entry : std::filesystem::directory_iterator(dir_ / "mail")) {
        if (entry.path().extension() != ".json") continue;
        std::string base = entry.path().string();
        // Cuts the five characters of ".json": "mail/7.json" becomes "mail/7", and with ".eml"
        // added it names the message text that belongs to this envelope.
        base.resize(base.size() - 5);
        std::string text = Slurp(base + ".eml");
        // A text file that is not there yet reads as empty, so its message is passed over here and
        // looked at again in a later round.
        if (text.find(marker) == std::string::npos) continue;
        if (envelope != nullptr) *envelope = Slurp(entry.path().string());
        return text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }
  // Counts one envelope file for each message, adding the comparison as 0 or 1. Unlike Mail() it
  // does not wait, so a message still on its way is not in the number.
  size_t MailCount() const {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "mail")) n += entry.path().extension() == ".json";
    return n;
  }

 private:
  // Binary mode keeps the CRLF line ends that the tests compare. A file that cannot be opened
  // gives an empty string, not an error.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempDir dir_;
  pid_t pid_ = -1;
  int http_ = 0, https_ = 0, smtp_ = 0;
};

// The path comes from the query, so one page serves all the charset cases. The answer goes out as
// UTF-8 (code page 65001), which is why the test can spell its expected bodies in UTF-8 bytes.
constexpr char kGet[] = R"(<%@ CodePage=65001 %><%
Set x = Server.CreateObject("MSXML2.ServerXMLHTTP.6.0")
x.open "GET", "http://127.0.0.1:" & Request("port") & Request("path"), False
x.send
Response.Write x.status & "|" & x.statusText & "|" & x.responseText
%>)";

constexpr char kPostJs[] = R"(<%@ Language="JScript" CodePage=65001 %><%
var x = Server.CreateObject("Microsoft.XMLHTTP");
x.open("POST", "http://127.0.0.1:" + Request("port") + "/echo", false);
x.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
x.setRequestHeader("X-Custom", "v1");
x.send("a=1&b=\u00e9");
Response.Write(x.readyState + "|" + x.getResponseHeader("X-Twice") + "|" + x.getResponseHeader("content-type") + "|" +
               x.responseText);
%>)";

// Credentials go to the host the page named, not to the one it is redirected to.
constexpr char kCredentials[] = R"(<%
Set x = Server.CreateObject("MSXML2.ServerXMLHTTP")
x.open "GET", "http://localhost:" & Request("port") & "/echo", False, "user", "pw"
x.setRequestHeader "Cookie", "k=v"
x.send
Response.Write x.responseText & vbLf
x.open "GET", "http://localhost:" & Request("port") & "/redirect-by-address", False, "user", "pw"
x.setRequestHeader "Cookie", "k=v"
x.send
Response.Write x.responseText & vbLf
Set w = Server.CreateObject("WinHttp.WinHttpRequest.5.1")
w.Open "GET", "http://localhost:" & Request("port") & "/redirect", False
w.SetCredentials "win", "http"
w.Option(6) = False
w.Send
Response.Write w.Status & " " & w.GetResponseHeader("Location")
%>)";

// Each part ends in a line feed, which lets the test match the later parts as one run of lines.
// MidB counts from 1, so position 256 is the last byte of a 256-byte body, while childNodes(1)
// counts from 0 and is the second item. With async off, load returns whether the document was
// read.
constexpr char kDocuments[] = R"(<%@ CodePage=65001 %><%
base = "http://127.0.0.1:" & Request("port")
Set x = Server.CreateObject("WinHttp.WinHttpRequest.5.1")
Set d = Server.CreateObject("MSXML2.DOMDocument")
d.loadXML "<r><v>1</v></r>"
x.Open "PUT", base & "/echo", False
x.Send d
Response.Write x.ResponseText & vbLf
x.Open "GET", base & "/xml", False
x.Send
Set doc = x.responseXML
Response.Write doc.selectNodes("//item").length & "|" & doc.selectSingleNode("//item[@n='2']").text & vbLf
For Each item In doc.selectNodes("//item") : Response.Write item.text & "," : Next
Response.Write doc.documentElement.childNodes(1).getAttribute("n") & vbLf
x.Open "GET", base & "/bytes", False
x.Send
b = x.ResponseBody
Response.Write LenB(b) & "|" & AscB(MidB(b, 256, 1)) & "|" & TypeName(b) & vbLf
Set loaded = Server.CreateObject("MSXML2.DOMDocument.6.0")
loaded.async = False
Response.Write loaded.load(base & "/xml") & "|" & loaded.documentElement.childNodes.length & "|"
Response.Write loaded.load(base & "/missing") & "|" & Hex(loaded.parseError.errorCode) & vbLf
%>)";

// Under On Error Resume Next a number stays in Err until it is cleared, so Try clears it after
// printing; otherwise a later step that succeeds would show the earlier failure. The short
// timeouts are set on a second object, y, and leave the requests of x as they were.
constexpr char kFailures[] = R"(<%@ CodePage=65001 %><%
port = Request("port")
On Error Resume Next
Sub Try(name)
  Response.Write name & "=" & Hex(Err.Number) & vbLf
  Err.Clear
End Sub
Set x = Server.CreateObject("MSXML2.ServerXMLHTTP")
x.open "GET", "ftp://127.0.0.1:" & port & "/x", False : Try "ftp"
x.open "GET", "file:///etc/passwd", False : Try "file"
x.open "GET", "http://127.0.0.1:" & port & "/echo", False
x.setRequestHeader "X-A", "v" & vbCrLf & "X-Injected: 1" : Try "value with a line break"
x.setRequestHeader "Bad Name", "v" : Try "name with a blank"
s = x.status : Try "status before send"
x.open "GET", "https://127.0.0.1:" & Request("tls") & "/echo", False
x.send : Try "untrusted certificate"
x.open "GET", "https://127.0.0.1:" & Request("tls") & "/echo", False
x.setOption 2, 13056
x.send : Try "certificate errors ignored"
Response.Write "status=" & x.status & vbLf
Set y = Server.CreateObject("MSXML2.ServerXMLHTTP")
y.setTimeouts 1000, 1000, 1000, 1000
y.open "GET", "http://127.0.0.1:" & port & "/slow", False
y.send : Try "slow answer"
y.open "GET", "http://127.0.0.1:" & Request("closed") & "/", False
y.send : Try "nobody listens"
%>)";

// The brackets around &x; show what became of the entity: "[]" when it was dropped, "[TOPSECRET]"
// had the file been read. The second half moves an element made by one document into another and
// saves that one twice, to a file and to the response.
constexpr char kXml[] = R"(<%@ CodePage=65001 %><%
Set d = Server.CreateObject("Microsoft.XMLDOM")
d.async = False
ok = d.loadXML("<!DOCTYPE a [<!ENTITY x SYSTEM ""file://" & Request("secret") & """>]><a>[&x;]</a>")
Response.Write ok & "|" & d.documentElement.text & "|"
ok = d.load(Server.MapPath("xxe.xml"))
Response.Write ok & "|" & d.xml & "|"
Set root = d.createElement("saved")
root.setAttribute "by", "page"
Set fresh = Server.CreateObject("MSXML2.DOMDocument.6.0")
Set fresh.documentElement = root
fresh.save Server.MapPath("files/saved.xml")
Response.Write fresh.parseError.errorCode & vbLf
fresh.save Response
%>)";

// Port, password and subject come from the request, so the same page serves both the accepted and
// the refused login. On Error Resume Next stands just before Send: a mistake in the set-up fails
// the whole page and is not reported as a result of sending.
constexpr char kMailConfigured[] = R"(<%@ CodePage=65001 %><%
schema = "http://schemas.microsoft.com/cdo/configuration/"
Set c = Server.CreateObject("CDO.Configuration")
Set f = c.Fields
f.Item(schema & "sendusing") = 2
f.Item(schema & "smtpserver") = "127.0.0.1"
f.Item(schema & "smtpserverport") = CLng(Request("port"))
f.Item(schema & "smtpauthenticate") = 1
f.Item(schema & "sendusername") = "mailer"
f(schema & "sendpassword") = Request("password")
f.Item(schema & "smtpconnectiontimeout").Value = 10
f.Update
Set m = Server.CreateObject("CDO.Message")
Set m.Configuration = c
m.From = "Site <site@example.com>"
m.To = "owner@example.com"
m.CC = "Zoë <cc@example.com>"
m.BCC = "hidden@example.com"
m.Subject = Request("subject") & " café"
m.TextBody = "A file arrived." & vbCrLf & "Line 2 " & Request("subject")
m.HTMLBody = "<p>A file arrived.</p>"
m.AddAttachment Server.MapPath("files/report.txt")
On Error Resume Next
m.Send
Response.Write "send=" & Hex(Err.Number) & " " & Err.Description
%>)";

// Sets no configuration, so the message has to go to the server the host was started with.
// Printing Fields.Count after Send shows whether that default leaks into the fields a page can
// read.
constexpr char kMailDefaultJs[] = R"(<%@ Language="JScript" CodePage=65001 %><%
var m = Server.CreateObject("CDO.Message");
m.From = "pages@example.com";
m.To = "b@example.com; c@example.com";
m.Subject = "from jscript";
m.TextBody = "hello from the default server";
m.Send();
Response.Write("sent " + m.Configuration.Fields.Count);
%>)";

// The steps build on each other. "no recipient" holds only if the refused To left nothing behind,
// and a valid To is set before the last Send so that a missing recipient is not what fails there.
constexpr char kMailRefused[] = R"(<%@ CodePage=65001 %><%
On Error Resume Next
Sub Try(name)
  Response.Write name & "=" & Hex(Err.Number) & vbLf
  Err.Clear
End Sub
Set m = Server.CreateObject("CDO.Message")
m.Subject = "x" & vbCrLf & "Bcc: victim@example.com" : Try "subject with a line break"
m.To = "a@example.com" & vbLf & "Bcc: victim@example.com" : Try "to with a line break"
m.From = "a@example.com" & vbCr & "X: y" : Try "from with a line break"
m.From = "a@example.com"
m.TextBody = "never sent"
m.Send : Try "no recipient"
m.To = "b@example.com"
m.AddAttachment Server.MapPath("files/none.txt") : Try "missing attachment"
m.Configuration.Fields("http://schemas.microsoft.com/cdo/configuration/sendusing") = 1
m.Send : Try "pickup folder"
%>)";

// Prints Err.Number in decimal, unlike the other pages, which use Hex: the 70 in the test is
// VBScript's "Permission denied".
constexpr char kOutbound[] = R"(<%@ CodePage=65001 %><%
On Error Resume Next
Sub Try(name)
  Response.Write name & "=" & Err.Number & vbLf
  Err.Clear
End Sub
Set x = Server.CreateObject("MSXML2.ServerXMLHTTP")
x.open "GET", "http://localhost:" & Request("port") & "/echo", False
x.send : Try "by name"
x.open "GET", "http://127.0.0.1:" & Request("port") & "/echo", False
x.send : Try "by address"
x.open "GET", "http://localhost:" & Request("port") & "/redirect", False
x.send : Try "redirected by name"
x.open "GET", "http://localhost:" & Request("port") & "/redirect-by-address", False
x.send : Try "redirected to an address"
Set m = Server.CreateObject("CDO.Message")
m.From = "a@example.com" : m.To = "b@example.com" : m.TextBody = "x"
m.Send : Try "mail"
%>)";

class NetworkObjectsTest : public SharedHostTest<NetworkObjectsTest> {
 public:
  static void SetUpTestSuite() {
    // Must come before the base's set-up: HostArgs() reads the SMTP port through peers_, which is
    // null until this line.
    peers_ = new NetworkPeers();
    SharedHostTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    // The reverse of the set-up, so the peers outlive the host that was started against them.
    SharedHostTest::TearDownTestSuite();
    delete peers_;
  }
  static void AddPages(TestSite& site) {
    site.Page("net/get.asp", kGet);
    site.Page("net/post.asp", kPostJs);
    site.Page("net/documents.asp", kDocuments);
    site.Page("net/credentials.asp", kCredentials);
    site.Page("net/failures.asp", kFailures);
    site.Page("net/xml.asp", kXml);
    // The parameter entity is used inside the DTD itself, so a parser that follows it reads the
    // file without any reference in the body. The test looks for "root:" as the sign of that.
    site.Page("net/xxe.xml", "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><a>kept</a>");
    // SendsMailWithBodiesAndAnAttachment looks for these exact bytes in Base64 ("UmVwb3J0..."), so
    // a change here needs a change there. "net/files/none.txt" is not made, as the page for
    // refused mail needs it missing.
    site.Page("net/files/report.txt", "Report line 1\nsecond\n");
    site.Page("net/mail.asp", kMailConfigured);
    site.Page("net/mail-js.asp", kMailDefaultJs);
    site.Page("net/mail-refused.asp", kMailRefused);
    site.Page("net/outbound.asp", kOutbound);
    site.Page("net/secret.txt", "TOPSECRET");
  }
  static std::vector<std::string> HostArgs() {
    return {"--codepage", "65001", "--smtp-server", "127.0.0.1:" + std::to_string(peers_->smtp())};
  }
  // The HTTP peer's port as text for a query string; port() in lower case is where the host under
  // test listens.
  static std::string Port() { return std::to_string(peers_->http()); }

  // Owned by the suite: made in SetUpTestSuite, deleted in TearDownTestSuite, and shared by the
  // tests between, so mail from one test is still there for the next.
  static inline NetworkPeers* peers_ = nullptr;
};

// The peer's bytes differ by charset, but the page always writes UTF-8: the é of /latin1 is
// expected as C3 A9. The XML case keeps its ISO-8859-1 declaration, since responseText decodes the
// text without rewriting it. A 404 is an ordinary answer with a body, not an error.
TEST_F(NetworkObjectsTest, GetsAnswersDecodedByTheirCharset) {
  struct Case {
    const char* path;
    const char* body;
  } cases[] = {
      {"/latin1", "200|OK|caf\xC3\xA9"},
      {"/gbk", "200|OK|\xE4\xB8\xAD\xE6\x96\x87"},
      {"/utf8", "200|OK|\xE4\xB8\xAD\xC3\xA9"},
      {"/missing", "404|Not Found|nothing here"},
      {"/xml-latin1", "200|OK|<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xC3\xA9</a>"},
  };
  for (const Case& c : cases) {
    HttpReply reply = Get(port(), std::string("/net/get.asp?port=") + Port() + "&path=" + c.path);
    EXPECT_EQ(reply.body, c.body) << c.path;
  }
  // The page sees only the final answer of a followed redirect: status 200, with the echo
  // reporting the path it was sent to.
  HttpReply redirected = Get(port(), "/net/get.asp?port=" + Port() + "&path=/redirect");
  EXPECT_NE(redirected.body.find("200|OK|{"), std::string::npos) << redirected.body;
  EXPECT_NE(redirected.body.find("\"path\": \"/echo?from=redirect\""), std::string::npos) << redirected.body;
}

TEST_F(NetworkObjectsTest, PostsTextWithThePagesHeaders) {
  HttpReply reply = Get(port(), "/net/post.asp?port=" + Port());
  const std::string& b = reply.body;
  // rfind with position 0 can match only at the start, so this is a prefix test. readyState is 4
  // once a synchronous send returns, and the two X-Twice values come joined as "a, b".
  EXPECT_EQ(b.rfind("4|a, b|application/json; charset=utf-8|", 0), 0u) << b;
  EXPECT_NE(b.find("\"method\": \"POST\""), std::string::npos) << b;
  EXPECT_NE(b.find("\"x-custom\": \"v1\""), std::string::npos) << b;
  EXPECT_NE(b.find("\"content-type\": \"application/x-www-form-urlencoded\""), std::string::npos) << b;
  // The text goes as UTF-8 (the echo shows its bytes one by one).
  EXPECT_NE(b.find("\"body\": \"a=1&b=\\u00c3\\u00a9\""), std::string::npos) << b;
}

TEST_F(NetworkObjectsTest, CredentialsStayWithTheNamedHost) {
  HttpReply reply = Get(port(), "/net/credentials.asp?port=" + Port());
  // The page writes three lines: the echo for the named host, the echo after the redirect, and
  // WinHttp's status and location, which has no line feed after it. The cuts rely on each echo
  // being a single line.
  size_t split = reply.body.find('\n');
  ASSERT_NE(split, std::string::npos) << reply.body;
  size_t split2 = reply.body.find('\n', split + 1);
  ASSERT_NE(split2, std::string::npos) << reply.body;
  std::string named = reply.body.substr(0, split), redirected = reply.body.substr(split + 1, split2 - split - 1);
  // WinHttp's spelling: a login given after Open, and redirects turned off.
  EXPECT_EQ(reply.body.substr(split2 + 1), "302 /echo?from=redirect");
  // The Base64 form of "user:pw", the login given to open.
  EXPECT_NE(named.find("\"authorization\": \"Basic dXNlcjpwdw==\""), std::string::npos) << named;
  EXPECT_NE(named.find("\"cookie\": \"k=v\""), std::string::npos) << named;
  EXPECT_NE(redirected.find("\"path\": \"/echo\""), std::string::npos) << redirected;
  EXPECT_EQ(redirected.find("authorization"), std::string::npos) << redirected;
  EXPECT_EQ(redirected.find("cookie"), std::string::npos) << redirected;
}

TEST_F(NetworkObjectsTest, SendsAndReceivesDocumentsAndBytes) {
  HttpReply reply = Get(port(), "/net/documents.asp?port=" + Port());
  const std::string& b = reply.body;
  EXPECT_NE(b.find("\"method\": \"PUT\""), std::string::npos) << b;
  EXPECT_NE(b.find("<r><v>1</v></r>"), std::string::npos) << b;
  // The page set no content type for the PUT; this one comes from sending a document object.
  EXPECT_NE(b.find("\"content-type\": \"text/xml;charset=UTF-8\""), std::string::npos) << b;
  // "one,two," is the loop's output and the "2" after it the attribute of the second item. A load
  // that fails returns False and leaves its number in parseError instead of raising an error.
  EXPECT_NE(b.find("\n2|two\none,two,2\n256|255|Byte()\nTrue|2|False|800C0006\n"), std::string::npos) << b;
}

TEST_F(NetworkObjectsTest, RefusesWhatIsUnsafeWithTheClassicNumbers) {
  int closed = 0;
  {
    // A port nobody listens on: one that was free a moment ago.
    HostProcess probe({"--root", site_->root(), "--state-dir", site_->state()});
    // The number is copied to the outer variable because probe ends at the closing brace, before
    // the page tries to connect.
    closed = probe.port();
  }
  HttpReply reply = Get(port(), "/net/failures.asp?port=" + Port() + "&tls=" + std::to_string(peers_->https()) +
                                    "&closed=" + std::to_string(closed));
  // Compared as a whole, so the lines must keep the order of the Try calls in the page.
  // "status=200" shows that the request with certificate errors ignored got a real answer, not
  // just no error.
  EXPECT_EQ(reply.body,
            "ftp=80072EE6\n"
            "file=80072EE6\n"
            "value with a line break=5\n"
            "name with a blank=5\n"
            "status before send=8000000A\n"
            "untrusted certificate=80072F8F\n"
            "certificate errors ignored=0\n"
            "status=200\n"
            "slow answer=80072EE2\n"
            "nobody listens=80072EFD\n");
}

TEST_F(NetworkObjectsTest, XmlNeverReadsExternalEntities) {
  HttpReply reply = Get(port(), "/net/xml.asp?secret=" + site_->dir() / "net/secret.txt");
  const std::string& b = reply.body;
  EXPECT_EQ(b.find("TOPSECRET"), std::string::npos) << b;
  EXPECT_EQ(b.find("root:"), std::string::npos) << b;
  // Both documents loaded and the entity left nothing between the brackets, so the checks above do
  // not pass merely because parsing failed.
  EXPECT_EQ(b.rfind("True|[]|True|", 0), 0u) << b;
  EXPECT_NE(b.find("<a>kept</a>"), std::string::npos) << b;
  // Saved to a file, and to Response.
  EXPECT_EQ(site_->dir().Read("net/files/saved.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<saved by=\"page\"/>\n");
  // The leading 0 is parseError.errorCode, written just before the document is saved to Response.
  EXPECT_NE(b.find("0\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<saved by=\"page\"/>"), std::string::npos) << b;
}

TEST_F(NetworkObjectsTest, SendsMailWithBodiesAndAnAttachment) {
  HttpReply reply = Get(port(), "/net/mail.asp?port=" + std::to_string(peers_->smtp()) +
                                    "&password=s3cret-pass&subject=Upload-done-1");
  EXPECT_EQ(reply.body, "send=0 ");
  std::string envelope;
  // The marker is taken from the text body: the é in the subject makes that header travel in
  // Base64, where the plain words would not be found.
  std::string mail = peers_->Mail("Line 2 Upload-done-1", &envelope);
  ASSERT_FALSE(mail.empty());
  EXPECT_NE(envelope.find("\"from\": \"site@example.com\""), std::string::npos) << envelope;
  // The envelope names the recipients of To, CC and BCC in that order. The hidden one belongs here
  // but must not show in the message itself, as checked below.
  EXPECT_NE(envelope.find("[\"owner@example.com\", \"cc@example.com\", \"hidden@example.com\"]"), std::string::npos) << envelope;
  EXPECT_NE(envelope.find("\"login\": \"mailer\""), std::string::npos) << envelope;
  // Only what is not ASCII gets encoded in an address header: "Zoë" becomes "Wm/Dqw==", the UTF-8
  // bytes in Base64, while the address beside it stays readable.
  for (const char* wanted : {"From: Site <site@example.com>\r\n", "To: owner@example.com\r\n",
                             "Cc: =?UTF-8?B?Wm/Dqw==?= <cc@example.com>\r\n",
                             "Subject: =?UTF-8?B?VXBsb2FkLWRvbmUtMSBjYWbDqQ==?=\r\n", "multipart/alternative",
                             "Content-Type: text/plain; charset=utf-8", "Content-Type: text/html; charset=utf-8",
                             "A file arrived.\r\nLine 2 Upload-done-1\r\n", "<p>A file arrived.</p>", "filename=\"report.txt\"",
                             "Content-Type: text/plain\r\n", "UmVwb3J0IGxpbmUgMQpzZWNvbmQK"}) {
    EXPECT_NE(mail.find(wanted), std::string::npos) << wanted << "\n" << mail;
  }
  EXPECT_EQ(mail.find("hidden@example.com"), std::string::npos) << mail;
  EXPECT_EQ(mail.find("s3cret-pass"), std::string::npos);
}

TEST_F(NetworkObjectsTest, AWrongPasswordFailsAndNoPasswordIsLogged) {
  // The password goes in the form, as a page would take it: a query string is logged.
  const std::string form = "application/x-www-form-urlencoded";
  HttpReply reply = Post(port(), "/net/mail.asp?port=" + std::to_string(peers_->smtp()) + "&subject=never",
                         "password=wrong-secret-9", form);
  // Only the number is pinned; the description after it may vary but must not repeat the password.
  EXPECT_EQ(reply.body.rfind("send=80040211 ", 0), 0u) << reply.body;
  EXPECT_EQ(reply.body.find("wrong-secret-9"), std::string::npos) << reply.body;
  // A second message with the right password, so that the log is checked after an accepted login
  // as well as a refused one.
  Post(port(), "/net/mail.asp?port=" + std::to_string(peers_->smtp()) + "&subject=logged", "password=s3cret-pass", form);
  ASSERT_FALSE(peers_->Mail("Line 2 logged").empty());
  std::string log = host_->Log();
  EXPECT_EQ(log.find("wrong-secret-9"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret-pass"), std::string::npos) << log;
}

TEST_F(NetworkObjectsTest, JScriptPagesUseTheHostsDefaultServer) {
  HttpReply reply = Get(port(), "/net/mail-js.asp");
  EXPECT_EQ(reply.body, "sent 0");
  std::string envelope;
  std::string mail = peers_->Mail("hello from the default server", &envelope);
  ASSERT_FALSE(mail.empty());
  EXPECT_NE(envelope.find("[\"b@example.com\", \"c@example.com\"]"), std::string::npos) << envelope;
  // No login took place, as neither the page nor the host's arguments give a user name.
  EXPECT_NE(envelope.find("\"login\": null"), std::string::npos) << envelope;
  EXPECT_NE(mail.find("Subject: from jscript\r\n"), std::string::npos) << mail;
}

TEST_F(NetworkObjectsTest, AHeaderWithALineBreakIsRefusedAndNothingIsSent) {
  // Earlier tests may have left mail with the same peers, so the count is compared with this one,
  // not with zero.
  size_t before = peers_->MailCount();
  HttpReply reply = Get(port(), "/net/mail-refused.asp");
  EXPECT_EQ(reply.body,
            "subject with a line break=5\n"
            "to with a line break=5\n"
            "from with a line break=5\n"
            "no recipient=8004020C\n"
            "missing attachment=80070002\n"
            "pickup folder=80040222\n");
  EXPECT_EQ(peers_->MailCount(), before);
  // MailCount() looks once; this call keeps looking for about two seconds and so also catches a
  // message that arrives late.
  EXPECT_TRUE(peers_->Mail("never sent").empty());
}

// A host that may connect only to "localhost" by name: the same server by its address,
// or a redirect to it, is refused.
TEST_F(NetworkObjectsTest, TheOutboundListLimitsWherePagesConnect) {
  // Needs a host of its own, since the shared one is started without an outbound list. It serves
  // the same root, so the suite's pages are there too.
  HostProcess limited({"--root", site_->root(), "--state-dir", site_->state(), "--outbound-allow", "localhost",
                       "--smtp-server", "127.0.0.1:" + std::to_string(peers_->smtp())});
  HttpReply reply = Get(limited.port(), "/net/outbound.asp?port=" + Port());
  EXPECT_EQ(reply.body,
            "by name=0\n"
            "by address=70\n"
            "redirected by name=0\n"
            "redirected to an address=70\n"
            "mail=70\n");
}

}  // namespace
}  // namespace dorvak::testing
