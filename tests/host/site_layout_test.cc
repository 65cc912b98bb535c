// Sites laid out as classic sites are, served over real HTTP: include spellings and where
// they count, names in any letter case, byte-order marks, default documents, validators
// and ranges of static files, and JScript pages as they were written. Each row of the
// table is a small folder of its own in one shared site.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/host_process.h"
#include "tests/host/shared_host.h"

namespace dorvak::testing {
namespace {

// The UTF-8 form of U+FEFF. Rows wrap it in std::string because two character arrays cannot be
// joined with +.
constexpr char kBom[] = "\xEF\xBB\xBF";

// One row of the table: the files to write, the request to send and the reply to expect. AddPages
// uses the files before the host starts, and EachLayoutAnswersAsTheClassicHostDid uses the rest.
// The members are filled by position, so a new one belongs at the end, with a default, or the
// existing rows shift.
struct Layout {
  // Shown with each failure through SCOPED_TRACE, which is how a failing row is told from the
  // others.
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // paths under the root
  std::string path;                                         // what is asked
  // Each line must end in CRLF, since Ask puts this text directly before the blank line that ends
  // the request head.
  std::string headers;                                      // extra request header lines
  int status;
  std::string body;  // the whole body, unless `contains`
  // When true, body need only occur somewhere in the reply. An empty body with contains set
  // matches anything, so those rows (the 301 and the 403) check the status and headers alone.
  bool contains = false;
  // Only the headers named here are compared; others in the reply do not matter.
  std::vector<std::pair<std::string, std::string>> expect;  // headers and their values
};

// The table is built at the first call and then shared, so the files written by AddPages and the
// replies checked by the test come from the same rows. Rows share one site, so each keeps to a
// folder of its own; two rows writing the same path would leave only the later text.
const std::vector<Layout>& Layouts() {
  // Some expected values, worked out. In i6 the directive stays text inside a string, and its 31
  // characters are counted. In n3 no name matches exactly, and Foo.txt wins because F (0x46) sorts
  // before f (0x66). The last 3 of 10 bytes are 7-9. In j7, a() is 2 and b() is 2 * 2, joined as
  // "24". In j3, the array a(1, 2) has 2 * 3 = 6 elements, and getMonth gives 11 for December
  // because months count from 0.
  static const std::vector<Layout> layouts = {
      // Includes: the documented spelling with blanks, any case, either quote, virtual.
      {"spaced include", {{"i1/p.asp", "a<!-- #include file=\"lib.inc\" -->b"}, {"i1/lib.inc", "[lib]"}}, "/i1/p.asp", "",
       200, "a[lib]b"},
      {"upper-case include", {{"i2/p.asp", "<!--#INCLUDE FILE='lib.inc'-->"}, {"i2/lib.inc", "[lib]"}}, "/i2/p.asp", "",
       200, "[lib]"},
      {"virtual include with blanks",
       {{"i3/p.asp", "<!--  #Include  Virtual = \"/i3/sub/lib.inc\"  -->"}, {"i3/sub/lib.inc", "[v]"}}, "/i3/p.asp",
       "", 200, "[v]"},
      {"include named in another case",
       {{"i4/p.asp", "<!--#include file=\"LIB.INC\"--><!--#include file=\"../I4/Shared/Two.inc\"-->"},
        {"i4/lib.inc", "1"}, {"i4/shared/two.inc", "2"}},
       "/i4/p.asp", "", 200, "12"},
      {"include in a VBScript comment is code",
       {{"i5/p.asp", "<%\n' <!-- #include file=\"p.asp\" -->\nResponse.Write \"ok\"\n%>"}}, "/i5/p.asp", "", 200, "ok"},
      {"include in a JScript string is code",
       {{"i6/p.asp", "<%@ Language=\"JScript\" %><% var s = \"<!--#include file='gone.inc'-->\"; %><%= s.length %>"}},
       "/i6/p.asp", "", 200, "31"},
      {"include in a server script block is code",
       {{"i7/p.asp", "<script runat=\"server\" language=\"VBScript\">\n' <!--#include file=\"gone.inc\"-->\n"
                     "Function F() : F = \"f\" : End Function\n</script><%= F() %>"}},
       "/i7/p.asp", "", 200, "f"},
      {"a cycle names its chain",
       {{"i8/p.asp", "<!--#include file=\"a.inc\"-->"}, {"i8/a.inc", "<!--#include file=\"b.inc\"-->"},
        {"i8/b.inc", "<!--#include file=\"A.inc\"-->"}},
       "/i8/p.asp", "", 500, "/i8/p.asp -&gt; /i8/a.inc -&gt; /i8/b.inc -&gt; /i8/a.inc", true},
      {"an include that leaves the site", {{"i9/p.asp", "<!--#include file=\"../../etc/passwd\"-->"}}, "/i9/p.asp", "",
       500, "lies outside the site", true},
      // Byte-order marks: never output; a page's makes it UTF-8 unless its directive says.
      {"bom of an include", {{"b1/p.asp", "<!--#include file=\"lib.inc\"-->"}, {"b1/lib.inc", std::string(kBom) + "x"}},
       "/b1/p.asp", "", 200, "x"},
      {"bom of a page", {{"b2/p.asp", std::string(kBom) + "<%= Response.CodePage %>"}}, "/b2/p.asp", "", 200, "65001",
       false, {{"content-type", "text/html; charset=utf-8"}}},
      {"bom and a directive", {{"b3/p.asp", std::string(kBom) + "<%@ CodePage=936 %><%= Response.CodePage %>"}},
       "/b3/p.asp", "", 200, "936"},
      // Names in any case: URLs, Server.Execute; the exact name first.
      {"url in another case", {{"n1/Index.asp", "<%= \"run\" %>"}}, "/N1/INDEX.ASP", "", 200, "run"},
      {"exact name first", {{"n2/Foo.txt", "upper"}, {"n2/foo.txt", "lower"}}, "/n2/foo.txt", "", 200, "lower"},
      {"folded name in byte order", {{"n3/Foo.txt", "upper"}, {"n3/foo.txt", "lower"}}, "/n3/FOO.TXT", "", 200,
       "upper"},
      {"letters beyond ASCII fold too", {{"n5/\xC3\x84pfel.txt", "apples"}}, "/n5/%C3%A4PFEL.TXT", "", 200, "apples"},
      {"execute in another case", {{"n4/p.asp", "<% Server.Execute \"Child.ASP\" %>!"}, {"n4/child.asp", "child"}},
       "/n4/p.asp", "", 200, "child!"},
      {"map path to the names on disk",
       {{"m1/Data/File.TXT", "x"},
        {"m1/p.asp", "<% n = Len(Server.MapPath(\"/\")) + 1 %><%= Mid(Server.MapPath(\"/M1/data/file.txt\"), n) & \"|\" & "
                     "Mid(Server.MapPath(\"DATA/new.txt\"), n) & \"|\" & Mid(Server.MapPath(\"gone/x\"), n) %>"}},
       "/m1/p.asp", "", 200, "/m1/Data/File.TXT|/m1/Data/new.txt|/m1/gone/x"},
      {"upload folder in any case", {{"upload/Odd.asp", "<%= 1 + 1 %>"}}, "/UpLoad/ODD.asp", "", 200,
       "<%= 1 + 1 %>", false, {{"x-content-type-options", "nosniff"}}},
      // Default documents.
      {"default.asp before index.asp", {{"d1/default.asp", "<%= \"default\" %>"}, {"d1/index.asp", "index"}}, "/d1/",
       "", 200, "default"},
      {"index.html", {{"d2/index.html", "<p>static</p>"}}, "/D2/", "", 200, "<p>static</p>", false,
       {{"content-type", "text/html; charset=utf-8"}}},
      {"default document in another case", {{"d3/Default.ASP", "<%= \"D\" %>"}}, "/d3/", "", 200, "D"},
      {"folder without its slash", {{"d4/index.htm", "x"}}, "/d4?a=1", "", 301, "", true,
       {{"location", "/d4/?a=1"}}},
      {"no listing", {{"d5/other.txt", "x"}}, "/d5/", "", 403, "", true},
      // Static files as HTTP clients expect them.
      {"validators", {{"h1/ten.txt", "0123456789"}}, "/h1/ten.txt", "", 200, "0123456789", false,
       {{"accept-ranges", "bytes"}, {"content-type", "text/plain; charset=utf-8"}}},
      {"range", {{"h2/ten.txt", "0123456789"}}, "/h2/ten.txt", "Range: bytes=2-4\r\n", 206, "234", false,
       {{"content-range", "bytes 2-4/10"}, {"content-length", "3"}}},
      {"open range", {{"h3/ten.txt", "0123456789"}}, "/h3/ten.txt", "Range: bytes=7-\r\n", 206, "789", false,
       {{"content-range", "bytes 7-9/10"}}},
      {"suffix range", {{"h4/ten.txt", "0123456789"}}, "/h4/ten.txt", "Range: bytes=-3\r\n", 206, "789", false,
       {{"content-range", "bytes 7-9/10"}}},
      {"range past the end", {{"h5/ten.txt", "0123456789"}}, "/h5/ten.txt", "Range: bytes=10-\r\n", 416, "", false,
       {{"content-range", "bytes */10"}}},
      {"several ranges get the whole", {{"h6/ten.txt", "0123456789"}}, "/h6/ten.txt", "Range: bytes=0-1,4-5\r\n", 200,
       "0123456789"},
      {"stale if-range gets the whole", {{"h7/ten.txt", "0123456789"}}, "/h7/ten.txt",
       "Range: bytes=0-1\r\nIf-Range: \"other\"\r\n", 200, "0123456789"},
      {"if-none-match any", {{"h8/ten.txt", "0123456789"}}, "/h8/ten.txt", "If-None-Match: *\r\n", 304, ""},
      {"if-modified-since later", {{"h9/ten.txt", "0123456789"}}, "/h9/ten.txt",
       "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n", 304, ""},
      {"if-modified-since earlier", {{"h10/ten.txt", "0123456789"}}, "/h10/ten.txt",
       "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n", 200, "0123456789"},
      {"mime of a font", {{"h11/f.woff", "wOFF"}}, "/h11/f.woff", "", 200, "wOFF", false, {{"content-type", "font/woff"}}},
      {"pages stay private", {{"h12/p.asp", "p"}}, "/h12/p.asp", "", 200, "p", false,
       {{"cache-control", "private"}, {"content-type", "text/html"}}},
      // A page's type names a charset only where the page chose one.
      {"charset given", {{"t1/p.asp", "<% Response.Charset = \"windows-1252\" %>"}}, "/t1/p.asp", "", 200, "", false,
       {{"content-type", "text/html; charset=windows-1252"}}},
      {"code page of the directive", {{"t2/p.asp", "<%@ CodePage=65001 %>"}}, "/t2/p.asp", "", 200, "", false,
       {{"content-type", "text/html; charset=utf-8"}}},
      {"code page set by the page", {{"t3/p.asp", "<% Response.CodePage = 65001 %>"}}, "/t3/p.asp", "", 200, "", false,
       {{"content-type", "text/html; charset=utf-8"}}},
      // Response.Write in the page's code page: ASCII as it is, other text encoded.
      {"Response.Write in code page 936",
       {{"w1/p.asp", "<%@ CodePage=936 %><% Response.Write \"a\" : Response.Write ChrW(20013) & \"b\" : "
                     "Response.Write 12 : Response.Write \"\" : Response.Write Null %>"}},
       "/w1/p.asp", "", 200, "a\xD6\xD0" "b12"},
      {"Response.Write in UTF-8",
       {{"w2/p.asp", "<%@ Language=\"JScript\" CodePage=65001 %><% Response.Write(\"a\"); "
                     "Response.Write(String.fromCharCode(20013, 98)); Response.Write(1.5); Response.Write(\"~\\x7f\"); %>"}},
       "/w2/p.asp", "", 200, "a\xE4\xB8\xAD" "b1.5~\x7f"},
      // JScript by any of its names is one program.
      {"javascript page, jscript block",
       {{"j1/p.asp", "<%@ Language=\"JavaScript\" %><script language=\"JScript\" runat=\"server\">\n"
                     "function f() { return 'f'; }\n</script><%= f() %>"}},
       "/j1/p.asp", "", 200, "f"},
      {"ecmascript block sees the page's variables",
       {{"j2/p.asp", "<%@ Language=\"JScript\" %><% var shared = 'v'; %><script language=\"ECMAScript\" runat=\"server\">\n"
                     "function g() { return shared; }\n</script><%= g() %>"}},
       "/j2/p.asp", "", 200, "v"},
      {"vbscript page, jscript and javascript blocks",
       {{"j7/p.asp", "<script language=\"JScript\" runat=\"server\">\nvar n = 2;\nfunction a() { return n; }\n</script>"
                     "<script language=\"JavaScript\" runat=\"server\">\nfunction b() { return a() * n; }\n</script>"
                     "<%= a() & b() %>"}},
       "/j7/p.asp", "", 200, "24"},
      // Values between the languages as classic JScript saw them.
      {"variant dates, VBArray, ScriptEngine, ActiveXObject",
       {{"j3/p.asp", R"(<%@ Language="JScript" %><script language="VBScript" runat="server">
Function VbDate() : VbDate = #12/21/2026 5:39:44 PM# : End Function
Function VbArr() : Dim a(1, 2) : a(0, 0) = "x" : a(1, 2) = "y" : VbArr = a : End Function
Function Kind(v) : Kind = TypeName(v) & "/" & Year(v) & "/" & Second(v) : End Function
</script><%
var d = VbDate();
Response.Write(typeof d + ";" + new Date(d).getFullYear() + ";" + new Date(d).getHours() + ";" + d.getMonth() + ";");
var js = new Date(2020, 4, 6, 7, 8, 9);
Response.Write(typeof js.getVarDate() + ";" + Kind(js.getVarDate()) + ";" + Kind(d) + ";");
var v = new VBArray(VbArr());
Response.Write(v.dimensions() + ";" + v.lbound(2) + ";" + v.ubound(2) + ";" + v.getItem(1, 2) + ";" + v.getItem(0, 0) +
               ";" + v.toArray().length + ";" + VBArray([1, 2]).ubound() + ";");
Response.Write(ScriptEngine() + ScriptEngineMajorVersion() + "." + ScriptEngineMinorVersion() + ";");
var up = new ActiveXObject("DorvakUpLoad.UpLoad");
Response.Write(up.FileMaxSize === undefined ? "none" : "made");
%>)"}},
       "/j3/p.asp", "", 200, "date;2026;17;11;date;Date/2020/9;Date/2026/44;2;0;2;y;x;6;1;JScript5.8;made"},
      {"a host object's error at its call's line",
       {{"j4/p.asp", "<%@ Language=\"JScript\" %><%\nvar a = 1;\nServer.CreateObject(\"No.Such\");\nvar b = 2;\n%>\n\n"}},
       "/j4/p.asp", "", 500, "/j4/p.asp, line 3:", true},
      {"ActiveXObject's error at its call's line",
       {{"j5/p.asp", "<%@ Language=\"JScript\" %><%\nvar a = 1;\nvar x = new ActiveXObject(\"No.Such\");\n%>\n\n"}},
       "/j5/p.asp", "", 500, "/j5/p.asp, line 3:", true},
      // Contents assignment, in both languages.
      {"contents assignment in VBScript",
       {{"c1/p.asp", "<%\nApplication.Contents(\"c1a\") = \"a\" : Session.Contents(\"c1s\") = \"s\"\n"
                     "Application.Contents.Item(\"c1i\") = \"i\" : Session.Contents.Item(\"c1j\") = \"j\"\n"
                     "Application.Contents(\"c1a\") = \"A\"\n%>"
                     "<%= Application(\"c1a\") & Session(\"c1s\") & Application(\"c1i\") & Session(\"c1j\") & "
                     "Application.Contents(\"c1i\") %>"}},
       "/c1/p.asp", "", 200, "Asiji"},
      {"contents assignment in JScript",
       {{"c2/p.asp", "<%@ Language=\"JScript\" %><%\nApplication.Contents(\"c2a\") = \"a\"; Session.Contents(\"c2s\") = \"s\";\n"
                     "Application.Contents.Item(\"c2i\") = \"i\"; Session.Contents.Item(\"c2j\") = \"j\";\n%>"
                     "<%= Application(\"c2a\") + Session(\"c2s\") + Application(\"c2i\") + Session(\"c2j\") %>"}},
       "/c2/p.asp", "", 200, "asij"},
      {"a VBArray subscript out of range",
       {{"j6/p.asp", "<%@ Language=\"JScript\" %><% try { VBArray([1]).getItem(1); } catch (e) { Response.Write(e.number); } %>"}},
       "/j6/p.asp", "", 200, "9"},
  };
  return layouts;
}

// Handing the class to its own base lets SharedHostTest call this AddPages without virtual
// functions. It must be public, because the base calls it by the name of the suite. All tests here
// share one host and one root, so a test that changes files works in a folder of its own or must
// run after those that read the old text.
class SiteLayoutTest : public SharedHostTest<SiteLayoutTest> {
 public:
  // Runs before the host is started, so the files of the table are on disk from the host's first
  // request on.
  static void AddPages(TestSite& site) {
    for (const Layout& layout : Layouts()) {
      for (const auto& [path, text] : layout.files) site.Page(path, text);
    }
  }
};

// Writes the request by hand, so that a test can choose the method and add header lines. For
// example, "Range: bytes=2-4" with its CRLF lands after Connection: close and before the blank
// line. Asking for the connection to close lets the end of the reply be seen without keeping the
// connection for a further request.
HttpReply Ask(int port, const std::string& method, const std::string& path, const std::string& headers = "") {
  return Request(port, {method + " " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers + "\r\n"});
}

// The checks are EXPECTs, so one failing row does not hide the rows after it.
TEST_F(SiteLayoutTest, EachLayoutAnswersAsTheClassicHostDid) {
  for (const Layout& layout : Layouts()) {
    SCOPED_TRACE(layout.name);
    HttpReply r = Ask(port(), "GET", layout.path, layout.headers);
    EXPECT_EQ(r.status, layout.status);
    if (layout.contains) {
      EXPECT_NE(r.body.find(layout.body), std::string::npos) << r.body;
    } else {
      // Comparing the whole body also catches stray output, such as a byte-order mark of an
      // include that slipped through.
      EXPECT_EQ(r.body, layout.body);
    }
    for (const auto& [name, value] : layout.expect) EXPECT_EQ(r.Header(name), value) << name;
    // The date is wanted on each reply, whatever its status: the table covers 200, 206, 301, 304,
    // 403, 416 and 500.
    EXPECT_FALSE(r.Header("date").empty());
  }
}

// Works on the file of the "validators" row and lengthens it at the end, so it has to run after
// EachLayoutAnswersAsTheClassicHostDid, which expects the ten original bytes. GoogleTest keeps the
// order of definition unless told to shuffle.
TEST_F(SiteLayoutTest, ValidatorsOfAFileBringNotModified) {
  HttpReply first = Ask(port(), "GET", "/h1/ten.txt");
  const std::string etag = first.Header("etag");
  const std::string modified = first.Header("last-modified");
  // A weak tag would begin with W/ instead of a quote. The test stops here if it does, since
  // If-Range below needs a strong tag.
  ASSERT_EQ(etag.front(), '"');  // strong
  EXPECT_EQ(Ask(port(), "GET", "/h1/ten.txt", "If-None-Match: " + etag + "\r\n").status, 304);
  // If-None-Match takes a list and compares weakly, so one matching entry is enough even with W/
  // before it.
  EXPECT_EQ(Ask(port(), "GET", "/h1/ten.txt", "If-None-Match: \"x\", W/" + etag + "\r\n").status, 304);
  // The file's own time counts as not modified: only a later change would bring the body again.
  EXPECT_EQ(Ask(port(), "GET", "/h1/ten.txt", "If-Modified-Since: " + modified + "\r\n").status, 304);
  // If-None-Match decides when both are given.
  EXPECT_EQ(Ask(port(), "GET", "/h1/ten.txt", "If-None-Match: \"x\"\r\nIf-Modified-Since: " + modified + "\r\n").status,
            200);
  // The tag still fits, so the range is honoured: bytes 1 to 2 of "0123456789" are "12". The h7
  // row has the opposite case, where a tag that does not fit brings the whole file.
  HttpReply ranged = Ask(port(), "GET", "/h1/ten.txt", "Range: bytes=1-2\r\nIf-Range: " + etag + "\r\n");
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.body, "12");
  // A changed file is another version.
  site_->Page("h1/ten.txt", "0123456789!");
  // The old tag no longer matches the file, now eleven bytes long, so the full body comes back
  // instead of a 304.
  HttpReply changed = Ask(port(), "GET", "/h1/ten.txt", "If-None-Match: " + etag + "\r\n");
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "0123456789!");
  // If the tag stayed the same, clients holding the ten old bytes would go on being told that
  // nothing changed.
  EXPECT_NE(changed.Header("etag"), etag);
}

TEST_F(SiteLayoutTest, HeadSendsTheHeadAlone) {
  HttpReply r = Ask(port(), "HEAD", "/h2/ten.txt");
  EXPECT_EQ(r.status, 200);
  // The length is the one that GET would announce, 10, although no body follows.
  EXPECT_EQ(r.Header("content-length"), "10");
  EXPECT_EQ(r.body, "");
  // A page is held to the same rule: GET on it gives "p", while HEAD gives the status and no body.
  HttpReply page = Ask(port(), "HEAD", "/h12/p.asp");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "");
  // A file that is not there still gets a dated reply.
  EXPECT_FALSE(Ask(port(), "GET", "/missing.txt").Header("date").empty());
}

// The index follows the disk: a file made, renamed to another case or removed while the
// host runs is found, found under its new name, or gone at the next request.
TEST_F(SiteLayoutTest, TheIndexFollowsChangesOnDisk) {
  // Asked before the folder exists, so that a host which remembered the miss would be caught by
  // the next request.
  EXPECT_EQ(Ask(port(), "GET", "/live/new.txt").status, 404);
  site_->Page("live/New.txt", "made");
  // The file is New.txt on disk, so this also goes through the match that ignores case.
  EXPECT_EQ(Ask(port(), "GET", "/live/new.txt").body, "made");
  std::filesystem::rename(site_->dir() / "live/New.txt", site_->dir() / "live/Renamed.txt");
  // The old name has to be dropped as well as the new one added.
  EXPECT_EQ(Ask(port(), "GET", "/live/new.txt").status, 404);
  EXPECT_EQ(Ask(port(), "GET", "/LIVE/renamed.TXT").body, "made");
  // A folder moved away and another made in its place.
  std::filesystem::rename(site_->dir() / "live", site_->dir() / "moved");
  site_->Page("live/other.txt", "other");
  // The new folder has the path of the old one but not its files; an index still holding the old
  // folder's names would go wrong here.
  EXPECT_EQ(Ask(port(), "GET", "/live/renamed.txt").status, 404);
  // The file went along with its folder and is found at the new path.
  EXPECT_EQ(Ask(port(), "GET", "/moved/renamed.txt").body, "made");
  EXPECT_EQ(Ask(port(), "GET", "/live/other.txt").body, "other");
  std::filesystem::remove(site_->dir() / "live/other.txt");
  EXPECT_EQ(Ask(port(), "GET", "/live/other.txt").status, 404);
  // An include renamed to another case is still found when its page is compiled again.
  site_->Page("live/p.asp", "<!--#include file=\"lib.inc\"-->");
  site_->Page("live/lib.inc", "one");
  // This request compiles the page with lib.inc, so the include is known by that spelling before
  // it is replaced.
  EXPECT_EQ(Ask(port(), "GET", "/live/p.asp").body, "one");
  std::filesystem::remove(site_->dir() / "live/lib.inc");
  site_->Page("live/LIB.inc", "two");
  // The page still says lib.inc while the disk now has LIB.inc, so the new text is reached only if
  // the name is looked up again, ignoring case.
  EXPECT_EQ(Ask(port(), "GET", "/live/p.asp").body, "two");
}

// A compiled page is kept until one of its files changes, and is compiled anew at the next
// request after a change: the page edited, an include edited in place with the same length,
// an include given back its old modification time, an include in a folder that no URL
// goes into, an include removed (the page fails) and made again.
TEST_F(SiteLayoutTest, AnEditedPageOrIncludeIsServedNew) {
  site_->Page("edit/p.asp", "<!--#include file=\"a.inc\"-->|<!--#include virtual=\"/edit/lib/b.inc\"-->");
  site_->Page("edit/a.inc", "a1");
  site_->Page("edit/lib/b.inc", "b1");
  EXPECT_EQ(Ask(port(), "GET", "/edit/p.asp").body, "a1|b1");
  // Nothing changed since the request before, so this one may be answered from the compiled page
  // that was kept and must read the same.
  EXPECT_EQ(Ask(port(), "GET", "/edit/p.asp").body, "a1|b1");
  // Only the sign between the two includes changes, from | to /, so the page keeps its length too.
  site_->Page("edit/p.asp", "<!--#include file=\"a.inc\"-->/<!--#include virtual=\"/edit/lib/b.inc\"-->");
  EXPECT_EQ(Ask(port(), "GET", "/edit/p.asp").body, "a1/b1");
  // "a1" and "a2" are equally long, so a host comparing sizes alone would miss this edit.
  site_->Page("edit/a.inc", "a2");
  EXPECT_EQ(Ask(port(), "GET", "/edit/p.asp").body, "a2/b1");
  site_->Page("edit/lib/b.inc", "b2");
  EXPECT_EQ(Ask(port(), "GET", "/edit/p.asp").body, "a2/b2");
  struct stat before {};
  // The times are taken before the edit, to be put back after it.
  ASSERT_EQ(stat((site_->dir() / "edit/a.inc").c_str(), &before), 0);
  site_->Page("edit/a.inc", "a3");
  // utimensat sets both times in one call, in the order access, modification.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // Size and modification time are now as they were before the edit. The status change time is
  // not, as utimensat cannot set it back, so the change can still be noticed.
  ASSERT_EQ(utimensat(AT_FDCWD, (site_->dir() / "edit/a.inc").c_str(), times, 0), 0);
  EXPECT_EQ(Ask(port(), "GET", "/edit/p.asp").body, "a3/b2");
  std::filesystem::remove(site_->dir() / "edit/lib/b.inc");
  // The compiled page that was kept must not hide the loss of its include: the request fails, and
  // the error names the file.
  HttpReply gone = Ask(port(), "GET", "/edit/p.asp");
  EXPECT_EQ(gone.status, 500);
  EXPECT_NE(gone.body.find("b.inc"), std::string::npos) << gone.body;
  site_->Page("edit/lib/b.inc", "b4");
  // The failure is not kept either; once the include is back, the next request compiles the page
  // again.
  EXPECT_EQ(Ask(port(), "GET", "/edit/p.asp").body, "a3/b4");
  // Its include's folder moved away and another made in its place.
  std::filesystem::rename(site_->dir() / "edit/lib", site_->dir() / "edit/old");
  site_->Page("edit/lib/b.inc", "b5");
  // The path of the include is the same but its folder is another one, so the text of the moved
  // folder, "b4", would be wrong here.
  EXPECT_EQ(Ask(port(), "GET", "/edit/p.asp").body, "a3/b5");
  site_->Page("edit/lib/b.inc", "b6");
  // A second edit shows that the host follows the new folder from now on, and has not merely
  // noticed the move.
  EXPECT_EQ(Ask(port(), "GET", "/edit/p.asp").body, "a3/b6");
}

// Lookups from the I/O and page threads at once while the folders change under them: each
// answer is one that the disk held at some moment.
TEST_F(SiteLayoutTest, LookupsAtOnceWhileFoldersChange) {
  site_->Page("busy/Stay.txt", "stay");
  // Set by the client threads and read after they are joined; atomic because several may write it
  // at once.
  std::atomic<bool> wrong{false};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop goes on changing it while the thread runs. The rest is held by
    // reference, which is valid because the threads are joined before the test returns.
    clients.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Threads 1 and 3 ask for the file, in another case than on disk. Threads 0 and 2 ask for
        // the folder, which has no default document and so answers 403. Neither answer may change
        // while other names in the folder come and go.
        HttpReply stay = Ask(port(), "GET", t % 2 ? "/BUSY/stay.txt" : "/busy/");
        if (stay.status != (t % 2 ? 200 : 403) || (t % 2 && stay.body != "stay")) {
          ADD_FAILURE() << "stay " << stay.status << " " << stay.body;
          wrong = true;
        }
        // The disk holds flux.txt or FLUX.txt but not this spelling, so each hit comes from the
        // match that ignores case.
        HttpReply flux = Ask(port(), "GET", "/busy/Flux.TXT");
        // Two answers are right: the whole text while the file is there, or 404 while it is not. A
        // 200 with an empty body or a 500 would mean that a lookup was caught halfway.
        if (!(flux.status == 200 && flux.body == "f") && flux.status != 404) {
          ADD_FAILURE() << "flux " << flux.status << " " << flux.body;
          wrong = true;
        }
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    // Made whole, then moved into place: a file being written holds less than its text.
    site_->Page("busy/next.part", "f");
    std::filesystem::rename(site_->dir() / "busy/next.part", site_->dir() / "busy/flux.txt");
    // A change of case alone gives clients a moment in which the old spelling is gone and the new
    // one has just appeared.
    std::filesystem::rename(site_->dir() / "busy/flux.txt", site_->dir() / "busy/FLUX.txt");
    std::filesystem::remove(site_->dir() / "busy/FLUX.txt");
  }
  // Joined before wrong is read and before the locals that the threads use go away.
  for (std::thread& c : clients) c.join();
  EXPECT_FALSE(wrong);
}

// Pages served from many threads while their include is replaced under them: each answer
// is a version the disk held, and once the changes stop the last one is served.
TEST_F(SiteLayoutTest, PagesAtOnceWhileAnIncludeChanges) {
  site_->Page("turns/p.asp", "<!--#include file=\"v.inc\"-->");
  // The include must exist before the clients start, as they accept nothing but a 200.
  site_->Page("turns/v.inc", "v0");
  std::atomic<bool> wrong{false};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        HttpReply page = Ask(port(), "GET", "/turns/p.asp");
        // Accepts a v followed by digits and nothing else, such as "v17". The length is tested
        // first, so body[0] is read only when there is one; a bare "v" is refused as a partial
        // text.
        if (page.status != 200 || page.body.size() < 2 || page.body[0] != 'v' ||
            page.body.find_first_not_of("0123456789", 1) != std::string::npos) {
          ADD_FAILURE() << page.status << " " << page.body;
          wrong = true;
        }
      }
    });
  }
  for (int i = 1; i <= 40; ++i) {
    // Written under another name and then renamed over v.inc, which replaces it in one step. The
    // include is thus neither missing nor half written at any moment, and the clients may insist
    // on a 200.
    site_->Page("turns/v.part", "v" + std::to_string(i));
    std::filesystem::rename(site_->dir() / "turns/v.part", site_->dir() / "turns/v.inc");
  }
  for (std::thread& c : clients) c.join();
  EXPECT_FALSE(wrong);
  // By now the writer has finished, so a compiled page kept from an earlier turn, such as "v39",
  // would be wrong.
  EXPECT_EQ(Ask(port(), "GET", "/turns/p.asp").body, "v40");
}

// A link out of the site stays out, however it is named.
TEST_F(SiteLayoutTest, ALinkOutOfTheSiteIsRefused) {
  // The folder is inside the root by name and outside it by target, so checking the path of the
  // URL alone would let it through.
  std::filesystem::create_directory_symlink("/etc", site_->dir() / "out");
  // The answer is a refusal, 403, and not the 404 of a missing file.
  EXPECT_EQ(Ask(port(), "GET", "/out/passwd").status, 403);
  // The match that ignores case leads to the same link and must end in the same refusal.
  EXPECT_EQ(Ask(port(), "GET", "/OUT/passwd").status, 403);
}

// global.asa's events store through Contents too, and its errors name their own lines.
class GlobalContentsTest : public SharedHostTest<GlobalContentsTest> {
 public:
  static void AddPages(TestSite& site) {
    // The capital G is deliberate work for the host, which has to find the file in this spelling
    // too. Both ways of storing, Contents(name) and Contents.Item(name), are used.
    site.Page("Global.asa", R"(<script language="VBScript" runat="server">
Sub Application_OnStart
  Application.Contents("started") = "vb"
  Application.Contents.Item("item") = "+"
End Sub
Sub Session_OnStart
  Session.Contents("visit") = "first"
End Sub
</script>)");
    // A JScript page reads what the VBScript events stored, so the values also cross from one
    // language to the other.
    site.Page("p.asp", "<%@ Language=\"JScript\" %><%= Application(\"started\") + Application(\"item\") + Session(\"visit\") %>");
  }
};

// The request carries no cookie, so it starts a new session and Session_OnStart runs before the
// page. The parts are "vb", "+" and "first".
TEST_F(GlobalContentsTest, EventsStoreThroughContents) { EXPECT_EQ(Get(port(), "/p.asp").body, "vb+first"); }

// Kept apart from the other suites because an Application_OnStart that fails affects pages that
// have no error themselves.
class GlobalErrorLineTest : public SharedHostTest<GlobalErrorLineTest> {
 public:
  static void AddPages(TestSite& site) {
    site.Page("global.asa", "<script language=\"JScript\" runat=\"server\">\nfunction Application_OnStart() {\n"
                            "  Application.Contents(\"a\") = 1;\n  Server.CreateObject(\"No.Such\");\n}\n</script>\n");
    // Plain text without script, so a 500 for it can only come from the event.
    site.Page("p.asp", "page");
  }
};

TEST_F(GlobalErrorLineTest, AnEventsErrorNamesItsLine) {
  HttpReply r = Get(port(), "/p.asp");
  EXPECT_EQ(r.status, 500);
  // The error names global.asa and its line, not the page that was asked for.
  EXPECT_NE(r.body.find("/global.asa, line 4:"), std::string::npos) << r.body;
}

class DefaultDocumentsTest : public SharedHostTest<DefaultDocumentsTest> {
 public:
  // dd holds two documents of the given list, to show which comes first; dd2 holds only one that
  // the list leaves out.
  static void AddPages(TestSite& site) {
    site.Page("dd/index.asp", "index");
    site.Page("dd/home.asp", "home");
    site.Page("dd2/default.asp", "default");
  }
  // A site whose code page is given names its charset on every page.
  static std::vector<std::string> HostArgs() { return {"--default-documents", "home.asp, index.asp", "--codepage", "936"}; }
};

TEST_F(DefaultDocumentsTest, TheListGivenIsTheListUsed) {
  // home.asp wins because it stands first in --default-documents, which also shows that the blank
  // after the comma is accepted.
  HttpReply home = Ask(port(), "GET", "/dd/");
  EXPECT_EQ(home.body, "home");
  // p.asp of the h12 row gets a plain text/html without a charset; here --codepage 936 adds gbk
  // although the page chose nothing.
  EXPECT_EQ(home.Header("content-type"), "text/html; charset=gbk");
  // The list replaces the built-in one instead of adding to it: default.asp, served for /d1/ in
  // the other suite, no longer counts, and the folder is refused like one without a default
  // document.
  EXPECT_EQ(Ask(port(), "GET", "/dd2/").status, 403);
}

}  // namespace
}  // namespace dorvak::testing
