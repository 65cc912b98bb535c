// The pages of the test site.
#include "tests/host/site.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace dorvak::testing {

namespace {

// The values are gathered in out and joined by line feeds, so that a test can look for one line at
// a time. In a session that starts empty, the count is 1: n and t are stored, then t is removed.
// Code page 65001 makes the accented letter in URLEncode and the literal U+4E2D go out as UTF-8,
// the latter as the bytes E4 B8 AD.
constexpr char kIntrinsics[] = R"(<%@ Language="JScript" CodePage=65001 %><%
Response.ContentType = "text/plain";
Response.AddHeader("X-Test", "yes");
var out = [];
out.push("method=" + Request.ServerVariables("REQUEST_METHOD"));
out.push("q=" + Request.QueryString("q") + " count=" + Request.QueryString.Count);
out.push("form=" + Request.Form("a") + "," + Request.Form("b") + " missing=[" + Request.Form("zz") + "]");
out.push("cookie=" + Request.Cookies("c"));
out.push("total=" + Request.TotalBytes);
out.push("script=" + Request.ServerVariables("SCRIPT_NAME"));
out.push("agent=" + Request.ServerVariables("HTTP_USER_AGENT"));
out.push("default=" + Request("q"));
out.push("item=" + Request.QueryString("q").Count + "," + Request.QueryString("q")(1) + "," + Request.Form("zz").Count);
out.push("map=" + Server.MapPath("/x/y.txt"));
out.push("html=" + Server.HTMLEncode("<&>"));
out.push("url=" + Server.URLEncode("a b&\u00e9"));
Server.ScriptTimeout = 120;
out.push("timeout=" + Server.ScriptTimeout);
Session("n") = 5;
Session("t") = "x";
Session.Contents.Remove("t");
out.push("session=" + Session("n") + "," + Session("t") + " count=" + Session.Contents.Count);
var names = [];
for (var e = new Enumerator(Request.QueryString); !e.atEnd(); e.moveNext()) names.push(e.item());
out.push("names=" + names.join("|"));
%><%= out.join("\n") %>
literal=<%= "\u4e2d" %>
)";

// BinaryRead and BinaryWrite carry bytes rather than text, so no code page comes between the
// request body and the reply.
constexpr char kEcho[] = R"(<%@ Language="JScript" %><%
var bytes = Request.BinaryRead(Request.TotalBytes);
Response.ContentType = "application/octet-stream";
Response.BinaryWrite(bytes);
%>)";

// Taking two bytes with BinaryRead rules out Request.Form afterwards. The page prints the reason
// of the refusal; an empty body would mean that Form still answered.
constexpr char kFormAfterRead[] = R"(<%@ Language="JScript" %><%
Request.BinaryRead(2);
try { Request.Form("a"); } catch (e) { Response.Write("refused: " + e.description); }
%>)";

// Response.End has to stop the page even inside a try block. If script could catch it, "nor this"
// and "nor after" would follow "before" in the body.
constexpr char kEnd[] = R"(<%@ Language="JScript" %><%
try { Response.Write("before"); Response.End(); Response.Write("not this"); }
catch (e) { Response.Write("nor this"); }
Response.Write("nor after");
%>)";

constexpr char kRedirect[] = R"(<%@ Language="JScript" %><% Response.Write("gone"); Response.Redirect("/elsewhere.asp?x=1"); %>)";

// Clear drops the buffered x, so the body is "missing" alone, under the status that the page set.
constexpr char kStatus[] = R"(<%@ Language="JScript" %><% Response.Write("x"); Response.Clear(); Response.Status = "404 Not Found";
Response.Charset = "utf-8"; %>missing)";

// The ID is set before ReadDatas so that progress can be followed under it while the body is read;
// progress.asp builds the same "upload-" key. With an empty id, ID stays unset. Files counts from
// 1.
constexpr char kUpload[] = R"(<%@ Language="JScript" %><!--#include file="settings.inc" --><%
var up = Server.CreateObject("DorvakUpLoad.UpLoad");
up.AllowExtName = kAllow;
up.FileMaxSize = kMaxSize;
var id = String(Request("id"));  // the default collection looks at the form too
if (id != "") up.ID = "upload-" + id;
Response.ContentType = "text/plain";
var ok = up.ReadDatas();
Response.Write("read=" + ok + " [" + up.ErrDescription + "] progress=" + up.Progress + "\n");
for (var e = new Enumerator(up.Forms); !e.atEnd(); e.moveNext()) {
  Response.Write("form " + e.item().sName + "=" + e.item() + "\n");
}
for (var i = 1; i <= up.Files.Count; i++) {
  var f = up.Files(i);
  var saved = f.SaveAs(true, "upload/");
  Response.Write("file " + f.FileName + " " + f.FileSize + " " + f.ExtName + " " + saved + " " + up.ErrDescription + "\n");
}
%>)";

constexpr char kSettings[] = R"(<% var kAllow = "txt,bin,png"; var kMaxSize = 1048576; %>)";

// CountByte is the size of the whole body and ReadByte the part read so far. Once the upload page
// has ended and its record is gone, the line reads "100,1,2".
constexpr char kProgress[] = R"(<%@ Language="JScript" %><%
var p = Server.CreateObject("DorvakUpLoad.Progress");
p.ID = "upload-" + Request.QueryString("id");
Response.ContentType = "text/plain";
%><%= p.CountByte + "," + p.ReadByte + "," + p.Percent %>)";

constexpr char kSessionSet[] = R"(<%@ Language="JScript" %><% Session("k") = "kept"; %>set)";
constexpr char kSessionGet[] = R"(<%@ Language="JScript" %><%= "[" + Session("k") + "]" %>)";
// Prints the refusal when an object is put into the session, and nothing if the object is
// accepted.
constexpr char kSessionObject[] = R"(<%@ Language="JScript" %><% try { Session("o") = Server; } catch (e) { Response.Write(e.description); } %>)";

constexpr char kError[] = "<%@ Language=\"JScript\" %><html>\n<%\nundefinedThing();\n%>\n</html>";
constexpr char kUnknownClass[] = R"(<%@ Language="JScript" %><% Server.CreateObject("No.Such.Class"); %>)";
constexpr char kOtherLanguage[] = "<%@ Language=\"Python\" %>\n<% print(\"x\") %>";
constexpr char kCatch[] = R"(<%@ Language="JScript" %><%
var up = Server.CreateObject("DorvakUpLoad.UpLoad");
try { up.FileMaxSize = "many"; } catch (e) { Response.Write(e.number + " " + e.description); }
%>)";
// Classic JScript lets a call stand on the left of an assignment. The whole right side has to be
// stored, over the line break and without a closing semicolon, which makes the page print "3,xy".
constexpr char kCallAssign[] = R"(<%@ Language="JScript" %><%
Session("a") = 1 + 2; Session("b") = "x" +
  "y"
var s = Session("a") + "," + Session("b");
%><%= s %>)";
// Objects get OnEndPage also when the page fails or ends early: the record goes.
constexpr char kFailAfterId[] = R"(<%@ Language="JScript" %><%
var up = Server.CreateObject("DorvakUpLoad.UpLoad");
up.ID = "upload-" + Request.QueryString("id");
if (Request.QueryString("how") == "end") Response.End();
notDefined();
%>)";
// The loop has no exit, so only the script timeout of one second, set by the page itself, can end
// it.
constexpr char kBusy[] = R"(<%@ Language="JScript" %><% Server.ScriptTimeout = 1; while (true) {} %>)";
// Spins for 1.5 seconds and then finishes by itself, so the page is still running when another
// request arrives in that time.
constexpr char kSlow[] = R"(<%@ Language="JScript" %><% var t = new Date().getTime(); while (new Date().getTime() - t < 1500) {} %>done)";

// The shell runs the command, which is what makes the redirection in it work. Any status other
// than 0 throws, so no test goes on with a site that was only half set up.
void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

TestSite::TestSite() {
  std::filesystem::create_directory(root_ / "upload");
  // Where the file system tells letter case apart, this is a second folder beside upload. Both
  // hold an evil.asp that would print "ran" if it were run instead of served as text.
  std::filesystem::create_directory(root_ / "UPLOAD");
  const std::pair<const char*, const char*> pages[] = {
      {"intrinsics.asp", kIntrinsics}, {"echo.asp", kEcho}, {"form-after-read.asp", kFormAfterRead},
      {"end.asp", kEnd}, {"redirect.asp", kRedirect}, {"status.asp", kStatus}, {"upload.asp", kUpload},
      {"settings.inc", kSettings}, {"progress.asp", kProgress}, {"session-set.asp", kSessionSet},
      {"session-get.asp", kSessionGet}, {"session-object.asp", kSessionObject}, {"error.asp", kError},
      {"unknown.asp", kUnknownClass}, {"other-language.asp", kOtherLanguage}, {"catch.asp", kCatch},
      {"call-assign.asp", kCallAssign}, {"busy.asp", kBusy}, {"fail-after-id.asp", kFailAfterId}, {"slow.asp", kSlow},
      {"static.txt", "plain file\n"}, {"upload/evil.asp", "<% Response.Write(\"ran\") %>"},
      {"upload/.dorvak-0123456789abcdef.part", "half a file"}, {".dot.txt", "a dot file outside"},
      {"UPLOAD/evil.asp", "<% Response.Write(\"ran\") %>"},
  };
  for (const auto& [name, text] : pages) root_.Write(name, text);
  // Registers the component in the state folder that hosts are given as --state-dir, where
  // CreateObject must find it. Only standard output is dropped; error messages still show.
  Run(std::string(DORVAK_REGSVR) + " --state-dir " + state_.path() + " " + DORVAK_LIBRARY + " >/dev/null");
}

}  // namespace dorvak::testing
