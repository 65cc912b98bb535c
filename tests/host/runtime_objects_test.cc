// The host's own classes as pages use them, over real HTTP, in both languages:
// Scripting.Dictionary, Scripting.FileSystemObject with its items and TextStream,
// ADODB.Stream and System.Collections.ArrayList, on real files in the site, on a mapped
// drive and in an --fso-roots folder; what lies outside those is refused (70).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/fixtures/host_process.h"
#include "tests/host/shared_host.h"

namespace dorvak::testing {
namespace {

// Runs small ASP pages on a real host process, compares what each page writes with a fixed answer,
// and then looks at the files the pages left on disk. A table of pages feeds one parameterized
// test, whose fixture makes three temporary folders: two go to the host as a drive and an extra
// root, the third sits behind a symbolic link where nothing may arrive. Two further fixtures start
// a host of their own under conditions that make writes fail, a lowered file-size limit and a tiny
// mounted disk. Setup is static and shared by a suite's tests, so folders and pages have to exist
// before the host that uses them starts.
struct PageCase {
  // Serves twice: as the file name under rt/ and as the test's name in gtest. It therefore has to
  // be unique in the table and hold letters, digits and underscores alone, or gtest rejects the
  // suite when it registers the tests.
  const char* name;
  // The page as it is written to the site. VBScript pages clear Err after each failure they
  // provoke, so that one step's number cannot show up in the next. JScript pages mask err.number
  // with 0xFFFF to drop the high bits: 0x800A01C9 becomes 0x01C9, which is 457.
  const char* source;
  // The whole response body, byte for byte. In long_lines_vbs, for example, the numbers 1 to 30000
  // have 138894 digits; with 30000 times 40 letters, the line of 1500000 and the 3 of "end" that
  // makes 2838897 characters in 30002 lines. In stream_vbs the size 19 is 3 bytes of UTF-8 mark, 6
  // of the accented word, 2 of CR LF and 8 of "line two".
  const char* expected;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of PageCase.
// Without it a failing case would be printed as the raw bytes of its three pointers instead of its
// name.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

// Each page writes what it found, ";" between the steps.
constexpr PageCase kPages[] = {
    {"dictionary_vbs", R"page(<%
Set d = Server.CreateObject("Scripting.Dictionary")
d.Add 1, "one"
d.Add "1", "text one"
d.Add 1.5, "half"
d("a") = "A"
Set o = Server.CreateObject("Scripting.Dictionary")
d.Add o, "object"
Response.Write d.Count & ";" & d(1) & ";" & d(CDbl(1)) & ";" & d("1") & ";" & d.Item(o) & ";"
Response.Write d.Exists(CByte(1)) & ";" & d.Exists("A") & ";" & d.Exists(Server.CreateObject("Scripting.Dictionary")) & ";"
For Each k In d
  Response.Write TypeName(k) & ","
Next
x = d("missing")
Response.Write ";" & d.Count & ";" & IsEmpty(x) & ";" & d.Exists("missing")
d.Remove "missing"
d.Remove o
d.Key("a") = "b"
keys = d.Keys
Response.Write ";" & UBound(keys) & ";" & keys(3) & ";" & Join(d.Items, "|")
On Error Resume Next
d.Add 1, "again" : Response.Write ";" & Err.Number & " " & Err.Description : Err.Clear
d.Remove "nope" : Response.Write ";" & Err.Number & " " & Err.Description : Err.Clear
d.Key("nope") = "z" : Response.Write ";" & Err.Number : Err.Clear
d.Key("b") = 1 : Response.Write ";" & Err.Number : Err.Clear
d.CompareMode = 1 : Response.Write ";" & Err.Number : Err.Clear
On Error GoTo 0
d.RemoveAll
d.CompareMode = vbTextCompare
d.Add "Key", 1
On Error Resume Next
d.Add "KEY", 2 : Response.Write ";" & Err.Number : Err.Clear
Response.Write ";" & d("kEy") & ";" & d.Count & ";" & d.CompareMode & ";" & TypeName(d)
%>)page",
     "5;one;one;text one;object;True;False;False;Integer,String,Double,String,Dictionary,;6;True;True;3;b;one|text "
     "one|half|A;457 This key is already associated with an element of this collection;32811 Element not "
     "found;32811;457;5;457;1;1;1;Dictionary"},
    {"dictionary_js", R"page(<%@ Language="JScript" %><%
var d = Server.CreateObject("Scripting.Dictionary");
d.Add(1, "one"); d.Add("1", "text"); d.Item("x") = "X";
var out = [];
for (var e = new Enumerator(d); !e.atEnd(); e.moveNext()) out.push(typeof e.item() + ":" + d.Item(e.item()));
Response.Write(out.join(",") + ";" + d.Count + ";" + d("x") + ";" + d.Keys().length + ";");
try { d.Add(1, "x"); } catch (err) { Response.Write((err.number & 0xFFFF) + ";"); }
try { d.Remove("none"); } catch (err) { Response.Write((err.number & 0xFFFF) + ";"); }
var o = Server.CreateObject("Scripting.Dictionary");
d.Add(o, "obj");
Response.Write(d.Item(o) + ";" + d.Exists(o) + ";" + d.Exists(Server.CreateObject("Scripting.Dictionary")));
%>)page",
     "number:one,string:text,string:X;3;X;3;457;32811;obj;true;false"},
    {"object_tag_vbs", R"page(<object runat="server" id="settings" progid="Scripting.Dictionary"></object><%
settings("mode") = "fast"
Response.Write settings.Count & ";" & settings("mode") & ";" & TypeName(settings)
%>)page",
     "1;fast;Dictionary"},
    {"array_list_vbs", R"page(<%
Set l = Server.CreateObject("System.Collections.ArrayList")
Response.Write l.Add("pear") & l.Add("Apple") & l.Add("banana") & ";"
l.Insert 0, "cherry"
l.Sort
Response.Write Join(l.ToArray, ",") & ";" & l.Count & ";" & l(0) & ";" & l.Item(3) & ";"
l.Reverse
Response.Write Join(l.ToArray, ",") & ";" & l.IndexOf("banana") & ";" & l.IndexOf("none") & ";" & l.Contains("pear") & ";"
l.Remove "banana"
l.RemoveAt 0
l(0) = "first"
For Each x In l
  Response.Write x & ","
Next
Set n = Server.CreateObject("System.Collections.ArrayList")
n.Add 10 : n.Add 2.5 : n.Add -3
n.Sort
Response.Write ";" & Join(n.ToArray, ",")
On Error Resume Next
n.RemoveAt 7 : Response.Write ";" & Err.Number : Err.Clear
n.Add "text" : n.Sort : Response.Write ";" & Err.Number & ";" & n.Count : Err.Clear
n.Clear
Response.Write ";" & n.Count
%>)page",
     "012;Apple,banana,cherry,pear;4;Apple;pear;pear,cherry,banana,Apple;2;-1;True;first,Apple,;-3,2.5,10;9;5;4;0"},
    {"array_list_js", R"page(<%@ Language="JScript" %><%
var l = Server.CreateObject("System.Collections.ArrayList");
l.Add(3); l.Add(1); l.Add(2);
l.Sort();
var seen = [];
for (var e = new Enumerator(l); !e.atEnd(); e.moveNext()) seen.push(e.item());
Response.Write(seen.join(",") + ";" + l.Item(0) + ";" + l.Count + ";" + l.Contains(2));
%>)page",
     "1,2,3;1;3;true"},
    {"paths_vbs", R"page(<%
Set fso = Server.CreateObject("Scripting.FileSystemObject")
For Each p In Array("C:\data\report.final.txt", "C:\data\", "C:\", "/srv/site/a.asp", "name", "C:\data\noext")
  Response.Write fso.GetFileName(p) & "|" & fso.GetBaseName(p) & "|" & fso.GetExtensionName(p) & "|" & _
      fso.GetParentFolderName(p) & "|" & fso.GetDriveName(p) & ";"
Next
Response.Write fso.BuildPath("C:\data", "x.txt") & ";" & fso.BuildPath("C:\data\", "x.txt") & ";" & _
    fso.BuildPath("/srv/site", "x.txt") & ";"
Response.Write fso.GetAbsolutePathName("c:\data\..\web\.\x.txt") & ";" & fso.GetAbsolutePathName("/a/b/../c") & ";"
t = fso.GetTempName
Response.Write (Left(t, 3) = "rad") & (Right(t, 4) = ".tmp") & Len(t)
%>)page",
     "report.final.txt|report.final|txt|C:\\data|C:;data|data||C:\\|C:;||||C:;a.asp|a|asp|/srv/site|;name|name|||;"
     "noext|noext||C:\\data|C:;C:\\data\\x.txt;C:\\data\\x.txt;/srv/site/x.txt;C:\\web\\x.txt;/a/c;TrueTrue12"},
    {"folders_vbs", R"page(<%
Set fso = Server.CreateObject("Scripting.FileSystemObject")
base = Server.MapPath("/work-vbs")
Set f = fso.CreateFolder(base)
Response.Write fso.FolderExists(base) & ";" & f.Name & ";" & TypeName(f) & ";"
On Error Resume Next
fso.CreateFolder base : Response.Write Err.Number & ";" : Err.Clear
fso.CreateFolder base & "/no/such" : Response.Write Err.Number & ";" : Err.Clear
On Error GoTo 0
For Each n In Array("a.txt", "b.txt", "c.log")
  Set t = fso.CreateTextFile(base & "/" & n)
  t.Write n
  t.Close
Next
fso.CreateFolder base & "/copies"
fso.CopyFile base & "/*.txt", base & "/copies/"
names = ""
For Each file In fso.GetFolder(base & "/copies").Files
  names = names & file.Name & "(" & file.Size & ")"
Next
Response.Write names & ";" & f.Files.Count & ";" & f.SubFolders.Count & ";" & f.SubFolders("copies").Name & ";"
fso.MoveFile base & "/c.log", base & "/copies/moved.log"
Response.Write fso.FileExists(base & "/c.log") & fso.FileExists(base & "/copies/moved.log") & ";"
On Error Resume Next
fso.CopyFile base & "/a.txt", base & "/b.txt", False : Response.Write Err.Number & ";" : Err.Clear
fso.CopyFile base & "/none.txt", base & "/x.txt" : Response.Write Err.Number & ";" : Err.Clear
fso.GetFile base & "/none.txt" : Response.Write Err.Number & ";" : Err.Clear
fso.GetFolder base & "/none" : Response.Write Err.Number & ";" : Err.Clear
fso.DeleteFile base & "/*.none" : Response.Write Err.Number & ";" : Err.Clear
fso.DeleteFolder base & "/nonefolder" : Response.Write Err.Number & ";" : Err.Clear
On Error GoTo 0
Set file = fso.GetFile(base & "/a.txt")
Response.Write file.ParentFolder.Name & ";" & file.Type & ";" & (file.Attributes And 32) & ";" & _
    (Abs(DateDiff("s", file.DateLastModified, Now)) < 120) & ";" & IsDate(file.DateCreated) & ";"
file.Attributes = 1
On Error Resume Next
fso.DeleteFile base & "/a.txt" : Response.Write Err.Number & ";" : Err.Clear
On Error GoTo 0
fso.DeleteFile base & "/a.txt", True
Set file = fso.GetFile(base & "/b.txt")
file.Name = "renamed.txt"
Response.Write fso.FileExists(base & "/a.txt") & fso.FileExists(base & "/b.txt") & ";" & file.Name & ";" & _
    fso.FileExists(base & "/renamed.txt") & ";" & (file.Path = base & "/renamed.txt") & ";"
fso.DeleteFile base & "/copies/*.txt"
Response.Write fso.GetFolder(base & "/copies").Files.Count & ";" & f.Size & ";"
fso.CopyFolder base & "/copies", base & "/copies2"
fso.MoveFolder base & "/copies2", base & "/copies3"
Response.Write fso.FolderExists(base & "/copies2") & fso.FileExists(base & "/copies3/moved.log") & ";"
fso.DeleteFolder base
Response.Write fso.FolderExists(base)
%>)page",
     "True;work-vbs;Folder;58;76;a.txt(5)b.txt(5);3;1;copies;FalseTrue;58;53;53;76;53;76;work-vbs;Text "
     "Document;32;True;True;70;FalseFalse;renamed.txt;True;True;1;10;FalseTrue;False"},
    {"folders_js", R"page(<%@ Language="JScript" %><%
var fso = Server.CreateObject("Scripting.FileSystemObject");
var base = Server.MapPath("/work-js");
var f = fso.CreateFolder(base);
var t = f.CreateTextFile("one.txt");
t.WriteLine("x");
t.Close();
var names = [];
for (var e = new Enumerator(f.Files); !e.atEnd(); e.moveNext()) names.push(e.item().Name + ":" + e.item().Size);
Response.Write(names.join(",") + ";" + (fso.GetFile(base + "/one.txt").Path == base + "/one.txt") + ";");
try { fso.GetFile(base + "/none"); } catch (err) { Response.Write((err.number & 0xFFFF) + ";"); }
fso.DeleteFolder(base);
Response.Write(fso.FolderExists(base));
%>)page",
     "one.txt:3;true;53;False"},
    {"text_stream_vbs", R"page(<%
Set fso = Server.CreateObject("Scripting.FileSystemObject")
p = Server.MapPath("/stream-vbs.txt")
Set t = fso.CreateTextFile(p, True)
t.WriteLine "first line"
t.Write "ab"
Response.Write t.Line & "," & t.Column & ";"
t.WriteBlankLines 2
t.Write "last"
t.Close
Set t = fso.OpenTextFile(p, 1)
Response.Write t.ReadLine & ";" & t.Read(1) & ";" & t.AtEndOfLine & t.Column & ";"
t.Skip 1
Response.Write t.AtEndOfLine & ";" & t.Line & ";"
t.SkipLine
t.SkipLine
Response.Write t.Line & ";" & t.ReadAll & ";" & t.AtEndOfStream & ";"
On Error Resume Next
x = t.ReadLine : Response.Write Err.Number & ";" : Err.Clear
t.Write "no" : Response.Write Err.Number & ";" : Err.Clear
On Error GoTo 0
t.Close
Set t = fso.OpenTextFile(p, 8)
t.Write "+more"
t.Close
Set t = fso.OpenTextFile(p, 1)
Response.Write Replace(t.ReadAll, vbCrLf, "|") & ";"
t.Close
Set t = fso.OpenTextFile(Server.MapPath("/stream-vbs-u.txt"), 2, True, -1)
t.Write "wide " & ChrW(&H4E2D)
t.Close
Response.Write fso.GetFile(Server.MapPath("/stream-vbs-u.txt")).Size & ";"
Set t = fso.OpenTextFile(Server.MapPath("/stream-vbs-u.txt"), 1, False, -1)
Response.Write (t.ReadAll = "wide " & ChrW(&H4E2D)) & ";"
On Error Resume Next
Set t = fso.OpenTextFile(Server.MapPath("/none.txt")) : Response.Write Err.Number & ";" : Err.Clear
Set t = fso.CreateTextFile(p, False) : Response.Write Err.Number & ";" : Err.Clear
Set t = fso.CreateTextFile(Server.MapPath("/nofolder/x.txt")) : Response.Write Err.Number : Err.Clear
%>)page",
     "2,3;first line;a;False2;True;2;4;last;True;62;54;first line|ab||last+more;14;True;53;58;76"},
    // Lines across the stream's 1 MiB reading window, and one longer than the window, in
    // both formats.
    {"long_lines_vbs", R"page(<%
Set fso = Server.CreateObject("Scripting.FileSystemObject")
p = Server.MapPath("/long.txt")
For Each unicode In Array(False, True)
  Set t = fso.CreateTextFile(p, True, unicode)
  For i = 1 To 30000
    t.WriteLine String(40, "a") & i
  Next
  t.WriteLine String(1500000, "b")
  t.Write "end"
  t.Close
  Set t = fso.OpenTextFile(p, 1, False, CInt(unicode))
  n = 0 : total = 0 : last = ""
  Do While Not t.AtEndOfStream
    last = t.ReadLine : n = n + 1 : total = total + Len(last)
  Loop
  Response.Write n & ";" & total & ";" & last & ";"
Next
%>)page",
     "30002;2838897;end;30002;2838897;end;"},
    {"text_stream_js", R"page(<%@ Language="JScript" %><%
var fso = Server.CreateObject("Scripting.FileSystemObject");
var p = Server.MapPath("/stream-js.txt");
var t = fso.OpenTextFile(p, 2, true);
t.WriteLine("one"); t.WriteLine("two"); t.Close();
t = fso.OpenTextFile(p);
var lines = [];
while (!t.AtEndOfStream) lines.push(t.ReadLine());
t.Close();
Response.Write(lines.join("|"));
%>)page",
     "one|two"},
    {"stream_vbs", R"page(<%
Set s = Server.CreateObject("ADODB.Stream")
s.Type = 2
s.Charset = "utf-8"
s.Open
s.WriteText "h" & ChrW(&HE9) & "llo", 1
s.WriteText "line two"
Response.Write s.Size & ";" & s.Position & ";" & s.EOS & ";"
s.Position = 0
Response.Write s.ReadText(-2) & ";" & s.ReadText(4) & ";" & s.ReadText & ";" & s.EOS & ";"
s.Position = 0
s.Type = 1
b = s.Read(3)
Response.Write LenB(b) & ":" & AscB(MidB(b, 1, 1)) & "," & AscB(MidB(b, 2, 1)) & "," & AscB(MidB(b, 3, 1)) & ";"
s.Position = 3
s.SetEOS
Response.Write s.Size & ";" & IsNull(s.Read) & ";"
s.Close
Set u = Server.CreateObject("ADODB.Stream")
u.Open
u.WriteText "ab"
Response.Write u.Size & ";" & u.Charset & ";"
u.Position = 0
u.Charset = "iso-8859-1"
u.Position = 0
u.Type = 1
u.Position = 2
Set g = Server.CreateObject("ADODB.Stream")
g.Type = 1
g.Open
u.CopyTo g
g.Position = 0
g.Type = 2
g.Charset = "unicode"
Response.Write g.Size & ";" & g.ReadText & ";"
Set c = Server.CreateObject("ADODB.Stream")
c.Charset = "gb2312"
c.Open
c.WriteText ChrW(&H4E2D) & "A"
Response.Write c.Size & ";"
c.Position = 0
Response.Write (c.ReadText(1) = ChrW(&H4E2D)) & ";" & c.Position & ";"
On Error Resume Next
c.Read : Response.Write Err.Number & ";" : Err.Clear
c.Charset = "no-such-charset" : Response.Write Err.Number & ";" : Err.Clear
c.Close
c.ReadText : Response.Write Err.Number & ";" : Err.Clear
%>)page",
     "19;19;True;h\xA8\xA6llo;line; two;True;3:239,187,191;3;True;6;Unicode;4;ab;3;True;2;3219;3001;3704;"},
    {"stream_lines_vbs", R"page(<%
Set s = Server.CreateObject("ADODB.Stream")
s.Charset = "iso-8859-1"
s.LineSeparator = 10
s.Open
s.WriteText "one", 1
s.WriteText "two" & vbLf & "three"
s.Position = 0
Response.Write s.ReadText(-2) & "|" & s.ReadText(-2) & "|" & s.ReadText(-2) & "|" & s.EOS & ";"
s.Position = 0
s.SkipLine
Set d = Server.CreateObject("ADODB.Stream")
d.Charset = "iso-8859-1"
d.Open
s.CopyTo d, 2
d.Position = 0
Response.Write d.ReadText & ";" & s.Position & ";"
On Error Resume Next
s.Type = 1 : Response.Write Err.Number & ";" : Err.Clear
s.Position = 100 : Response.Write Err.Number & ";" : Err.Clear
s.Open : Response.Write Err.Number & ";" : Err.Clear
s.LineSeparator = 5 : Response.Write Err.Number : Err.Clear
%>)page",
     "one|two|three|True;tw;6;3001;3001;3705;3001"},
    {"stream_files_js", R"page(<%@ Language="JScript" %><%
var s = Server.CreateObject("ADODB.Stream");
s.Type = 2; s.Charset = "windows-1252"; s.Open();
s.WriteText("caf\u00e9 \u20ac");
var p = Server.MapPath("/saved.txt");
s.SaveToFile(p, 2);
var out = [];
try { s.SaveToFile(p, 1); } catch (err) { out.push(err.number & 0xFFFF); }
s.Close();
var r = Server.CreateObject("ADODB.Stream");
r.Type = 1; r.Open(); r.LoadFromFile(p);
out.push(r.Size);
r.Position = 0; r.Type = 2; r.Charset = "windows-1252";
out.push(r.ReadText() == "caf\u00e9 \u20ac");
try { r.LoadFromFile(Server.MapPath("/none.bin")); } catch (err) { out.push(err.number & 0xFFFF); }
try { r.LoadFromFile("/etc/passwd"); } catch (err) { out.push(err.number & 0xFFFF); }
r.Position = 0; r.Type = 1;
Response.BinaryWrite(r.Read(4));
Response.Write(";" + out.join(";"));
%>)page",
     "caf\xe9;3004;6;true;3002;70"},
    {"outside_vbs", R"page(<%
Set fso = Server.CreateObject("Scripting.FileSystemObject")
On Error Resume Next
Set t = fso.OpenTextFile("/etc/hostname") : Response.Write Err.Number & ";" : Err.Clear
Set t = fso.CreateTextFile(Server.MapPath("/") & "/../escape.txt") : Response.Write Err.Number & ";" : Err.Clear
Set t = fso.CreateTextFile(Server.MapPath("/link") & "/via-link.txt") : Response.Write Err.Number & ";" : Err.Clear
Set f = fso.GetFolder("/etc") : Response.Write Err.Number & ";" : Err.Clear
fso.CopyFile Server.MapPath("/stream.asp"), "/tmp/" : Response.Write Err.Number & ";" : Err.Clear
fso.DeleteFolder Server.MapPath("/") : Response.Write Err.Number & ";" : Err.Clear
Set t = fso.OpenTextFile("Q:\x.txt") : Response.Write Err.Number & ";" : Err.Clear
Response.Write fso.FileExists("/etc/hostname") & ";" & fso.FolderExists("/etc") & ";"
On Error GoTo 0
Set t = fso.CreateTextFile("C:\on-drive.txt", True)
t.Write "drive"
t.Close
Response.Write fso.FileExists("c:\on-drive.txt") & ";" & fso.GetDrive("C").DriveLetter & ";" & fso.DriveExists("Q") & ";" & _
    fso.Drives.Count & ";" & fso.GetFile("C:\on-drive.txt").Path & ";"
Set t = fso.CreateTextFile(Request.QueryString("extra") & "/extra.txt", True)
t.Write "extra"
t.Close
Response.Write fso.FileExists(Request.QueryString("extra") & "/extra.txt")
%>)page",
     "70;70;70;70;70;70;76;False;False;True;C;False;1;C:\\on-drive.txt;True"},
};

// Passes itself to its base as a template argument, so that the base can reach the static AddPages
// and HostArgs without virtual calls. The folders are static too, because gtest builds a new
// fixture object for each test while the host and its files stay for the suite.
class RuntimeObjectsTest : public SharedHostTest<RuntimeObjectsTest> {
 public:
  // Has to run before HostArgs, which reads the paths of the folders made here. A case named
  // paths_vbs ends up as rt/paths_vbs.asp and is asked for as /rt/paths_vbs.asp.
  static void AddPages(TestSite& site) {
    drive_ = new TempDir();
    extra_ = new TempDir();
    forbidden_ = new TempDir();
    for (const PageCase& c : kPages) site.Page(std::string("rt/") + c.name + ".asp", c.source);
    // The source file that outside_vbs tries to copy to /tmp/. It has to exist, so that the 70
    // expected there stands for the refused target and not for a missing source.
    site.Page("stream.asp", "x");
    // Lets a page name a path that looks as if it were inside the site, /link/via-link.txt, while
    // the folder behind it is outside. A check of the path's text alone would let that write
    // through; the page expects 70.
    std::filesystem::create_directory_symlink(forbidden_->path(), site.dir() / "link");
  }
  static std::vector<std::string> HostArgs() {
    // The drive mapping gives the pages exactly one drive, C, which is why outside_vbs expects a
    // drive count of 1 and error 76 for Q:. The roots are a list separated by colons, and its
    // first entry names a folder that is not expected to exist: the host has to start all the same
    // and still honour the second. The forbidden folder is deliberately absent from both.
    return {"--drive", "C=" + drive_->path(), "--fso-roots", "/nonexistent-folder:" + extra_->path()};
  }
  // Hides the base's function of the same name, so it has to call that one itself. The base goes
  // first because the host was started with the paths of these folders. Two suites inherit this
  // function and gtest runs it at the end of each, so the next suite depends on AddPages for new
  // folders.
  static void TearDownTestSuite() {
    SharedHostTest::TearDownTestSuite();
    delete drive_;
    delete extra_;
    delete forbidden_;
  }

  static inline TempDir* drive_ = nullptr;
  static inline TempDir* extra_ = nullptr;
  // Known to the host neither as a drive nor as a root; the link in the site is the one way a page
  // is given towards it. Anything found in it afterwards was written through that link.
  static inline TempDir* forbidden_ = nullptr;
};

// Adds the parameter to a fixture that already derives from Test, hence WithParamInterface and not
// TestWithParam. gtest treats it as a suite separate from RuntimeObjectsTest, with its own suite
// setup and teardown, so files written by these pages are not there for the tests of the other
// suite.
class RuntimePageTest : public RuntimeObjectsTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(RuntimePageTest, GivesItsDocumentedResults) {
  const PageCase& c = GetParam();
  std::string path = std::string("/rt/") + c.name + ".asp";
  // The extra folder's path is known only at run time and cannot be part of the constant page
  // source, so the page takes it from its query string. It is appended unescaped, which holds as
  // long as the temporary path has no character with a meaning in a URL.
  if (std::string(c.name) == "outside_vbs") path += "?extra=" + extra_->path();
  HttpReply reply = Get(port(), path);
  EXPECT_EQ(reply.status, 200) << reply.body;
  // An exact comparison, separators included, so a step that writes nothing or writes twice fails
  // the case. To find the step, count the semicolons up to the first difference and follow the
  // page's writes in order.
  EXPECT_EQ(reply.body, c.expected);
}

// The lambda replaces gtest's running numbers with the case's own name, giving
// Pages/RuntimePageTest.GivesItsDocumentedResults/paths_vbs, which can be picked with a filter and
// does not shift when a case is inserted.
INSTANTIATE_TEST_SUITE_P(Pages, RuntimePageTest, ::testing::ValuesIn(kPages),
                         [](const auto& page) { return std::string(page.param.name); });

TEST_F(RuntimeObjectsTest, NothingReachesTheFoldersOutside) {
  // Asks for the page again instead of relying on the parameterized run, which belongs to another
  // suite with other folders. The reply is dropped because its text is checked there; here the
  // disk is what counts.
  Get(port(), "/rt/outside_vbs.asp?extra=" + extra_->path());
  EXPECT_EQ(forbidden_->EntryCount(), 0u);
  // The page asked for the site's root followed by /../escape.txt, which resolves to the folder
  // above the root. The check looks in that very place, so a host that reported 70 but had created
  // the file first would still fail.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(site_->root()).parent_path() / "escape.txt"));
  // Reads the file through the real folder behind C:, which shows that the mapped path led there.
  // Together with the next check it also proves that the page ran to its end, since these two
  // writes are its last steps; without them, the empty folder above could simply mean that nothing
  // ran.
  EXPECT_EQ(drive_->Read("on-drive.txt"), "drive");
  EXPECT_EQ(extra_->Read("extra.txt"), "extra");
}

TEST_F(RuntimeObjectsTest, AsciiTextIsWrittenInTheHostsCodePage) {
  // Added while the shared host is already running, so the test also needs the host to find pages
  // that were not there when it started. The page reads its own file back, which tests the
  // decoding; the bytes are checked separately below, because a matching pair of wrong conversions
  // would also read back as equal.
  site_->Page("rt/gbk.asp", R"page(<%
Set fso = Server.CreateObject("Scripting.FileSystemObject")
Set t = fso.CreateTextFile(Server.MapPath("/gbk.txt"), True)
t.Write ChrW(&H4E2D) & "A"
t.Close
Set t = fso.OpenTextFile(Server.MapPath("/gbk.txt"))
Response.Write (t.ReadAll = ChrW(&H4E2D) & "A")
%>)page");
  HttpReply reply = Get(port(), "/rt/gbk.asp");
  EXPECT_EQ(reply.body, "True");
  // The literal is in two pieces because a hexadecimal escape takes as many hex digits as follow:
  // written in one piece, \xD0A would be read as a single escape too large for a char. The file is
  // three bytes long, two for the Chinese character and one for the letter.
  EXPECT_EQ(site_->dir().Read("gbk.txt"), "\xD6\xD0" "A");  // GBK, the default code page
}

// A name written in another letter case is the file on disk, as URLs and includes find
// it: for the file objects, a stream and an XML document alike.
TEST_F(RuntimeObjectsTest, NamesInAnyLetterCaseAreTheFilesOnDisk) {
  // The names on disk are in mixed case, and the page below spells each of them differently,
  // folder and file alike. Just the part after the site's root is varied; the root itself is taken
  // from MapPath as it is.
  site_->Page("Data/Notes.txt", "line one\r\n");
  site_->Page("Data/Doc.xml", "<a><b>x</b></a>");
  site_->Page("rt/case.asp", R"page(<%
root = Server.MapPath("/")
Set fso = Server.CreateObject("Scripting.FileSystemObject")
Response.Write fso.FileExists(root & "/DATA/notes.TXT") & ";" & fso.FolderExists(root & "/data") & ";"
Set t = fso.OpenTextFile(root & "/data/NOTES.txt")
Response.Write t.ReadLine & ";"
t.Close
Set x = Server.CreateObject("MSXML2.DOMDocument")
x.async = False
Response.Write x.load(root & "/DATA/doc.XML") & ";" & x.documentElement.text & ";"
Set s = Server.CreateObject("ADODB.Stream")
s.Type = 2
s.Charset = "us-ascii"
s.Open
s.LoadFromFile root & "/dAtA/nOtEs.txt"
Response.Write s.ReadText(4) & ";" & fso.FileExists(root & "/data/none.txt")
%>)page");
  // The final False belongs to none.txt, which exists in no spelling: ignoring letter case must
  // not turn a missing file into a found one. The "line" before it is the first four characters
  // read through the stream from the same file whose first line the text stream returned.
  EXPECT_EQ(Get(port(), "/rt/case.asp").body, "True;True;line one;True;x;line;False");
}

// The page resumes after the error so that it can write the number itself; otherwise the failed
// CreateObject would end it and the body would be an error page. The body has to be the bare
// number, so nothing else may be written.
TEST_F(RuntimeObjectsTest, AnUnknownClassIsStill429WithItsName) {
  site_->Page("rt/shell.asp", R"page(<% On Error Resume Next
Set s = Server.CreateObject("WScript.Shell")
Response.Write Err.Number %>)page");
  EXPECT_EQ(Get(port(), "/rt/shell.asp").body, "429");
}

// A folder that may not be written and a file-size limit that stops a write midway (the
// full disk's failure as a write meets it): each page gets an error, and no file is left
// half written or changed.
class RuntimeWriteFailureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new TestSite();
    // Five writes too large for the limit, each reporting its own number: a new text file, an
    // append (mode 8), an overwrite (mode 2), a stream saved over an existing file, and a copy.
    // The text is 300000 characters against a limit of 262144 bytes. Three of the five aim at
    // keep.txt, so its content afterwards shows whether any of them touched it.
    site_->Page("fail.asp", R"page(<%
Set fso = Server.CreateObject("Scripting.FileSystemObject")
big = String(300000, "x")
On Error Resume Next
Set t = fso.CreateTextFile(Server.MapPath("/big.txt"), True)
t.Write big
t.Close
Response.Write Err.Number & ";" : Err.Clear
Set t = fso.OpenTextFile(Server.MapPath("/keep.txt"), 8)
t.Write big
t.Close
Response.Write Err.Number & ";" : Err.Clear
Set t = fso.OpenTextFile(Server.MapPath("/keep.txt"), 2)
t.Write big
t.Close
Response.Write Err.Number & ";" : Err.Clear
Set s = Server.CreateObject("ADODB.Stream")
s.Open
s.WriteText big
s.SaveToFile Server.MapPath("/keep.txt"), 2
Response.Write Err.Number & ";" : Err.Clear
fso.CopyFile Server.MapPath("/large.bin"), Server.MapPath("/large-copy.bin")
Response.Write Err.Number : Err.Clear
%>)page");
    // Four different ways to add an entry to the same folder: a text file, a saved stream, a
    // subfolder and a copy. Each needs write permission on the folder itself, not on a file in it,
    // which is what LockFolder takes away.
    site_->Page("readonly.asp", R"page(<%
Set fso = Server.CreateObject("Scripting.FileSystemObject")
On Error Resume Next
Set t = fso.CreateTextFile(Server.MapPath("/locked/new.txt"), True)
Response.Write Err.Number & ";" : Err.Clear
Set s = Server.CreateObject("ADODB.Stream")
s.Open
s.WriteText "text"
s.SaveToFile Server.MapPath("/locked/new.bin")
Response.Write Err.Number & ";" : Err.Clear
fso.CreateFolder Server.MapPath("/locked/sub")
Response.Write Err.Number & ";" : Err.Clear
fso.CopyFile Server.MapPath("/keep.txt"), Server.MapPath("/locked/")
Response.Write Err.Number : Err.Clear
%>)page");
    site_->Page("keep.txt", "kept");
    // The one entry the locked folder holds before the test, and so the count of 1 expected after
    // it.
    site_->Page("locked/old.txt", "old");
    // Larger than the limit of 262144 bytes, so copying it has to fail. For the same reason it
    // must be written before the limit is lowered, since the limit applies to this process as
    // well.
    site_->Page("large.bin", std::string(300000, 'y'));
    // The host inherits a file-size limit of 256 KiB, with the signal that would end it
    // ignored, so that a write past the limit fails as a full disk fails.
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // An ignored signal stays ignored across fork and exec, whereas a handler would be reset to
    // the default action, which ends the process. The previous setting is kept so that it can be
    // restored once the host has started.
    auto old_signal = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Lowers the soft limit and leaves the hard one alone, because a process without privileges
    // may not raise a hard limit again and the restoring call below would fail.
    small.rlim_cur = 256 << 10;
    setrlimit(RLIMIT_FSIZE, &small);
    host_ = new HostProcess({"--root", site_->root(), "--state-dir", site_->state()});
    // Has to come after the host's start, which copies the limit into the child, and before any
    // test runs: the test process shares the limit until this line and would pass it on to later
    // hosts too.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_signal);
  }
  static void TearDownTestSuite() {
    // The host goes before the site, because it serves from and writes to folders that the site
    // owns.
    delete host_;
    delete site_;
  }

  // Makes the folder read-only for this process's user: by its mode, or, for a user whom
  // modes do not stop, by the immutable flag.
  static bool LockFolder(const std::string& path, bool lock) {
    // Mode bits do not hold back root, so a test run as root would see every write succeed and
    // needs the other way. For other users the folder keeps read and search permission, so that
    // names in it can still be looked up and adding entries is what fails. The call throws if the
    // mode cannot be changed, so true is returned only after a change.
    if (geteuid() != 0) {
      std::filesystem::permissions(path, lock ? std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec
                                              : std::filesystem::perms::owner_all);
      return true;
    }
    std::string command = std::string("chattr ") + (lock ? "+i" : "-i") + " '" + path + "' 2>/dev/null";
    // False when chattr is missing, not permitted, or not supported by the file system; its own
    // message is discarded above, and the caller skips the test instead of failing it.
    return std::system(command.c_str()) == 0;
  }

  static inline TestSite* site_ = nullptr;
  static inline HostProcess* host_ = nullptr;
};

TEST_F(RuntimeWriteFailureTest, AWriteThatFailsLeavesNothingHalfWritten) {
  HttpReply reply = Get(host_->port(), "/fail.asp");
  // 75: the limit's error (a full disk gives 61); 3004: the stream's own number.
  EXPECT_EQ(reply.body, "75;75;75;3004;75");
  // The file did not exist before the page, so a failed write has to leave no file at all, not
  // even an empty or cut one.
  EXPECT_FALSE(site_->dir().Has("big.txt"));
  std::string kept = site_->dir().Read("keep.txt");
  // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print up to 300000 characters on a
  // failure, while the size is enough to tell a truncated file (0) from a partly appended one
  // (more than 4).
  EXPECT_TRUE(kept == "kept") << kept.size() << " bytes";
  EXPECT_FALSE(site_->dir().Has("large-copy.bin"));
  // Looks for leftovers with this marker in their names. The root's own entries are enough, since
  // every target of fail.asp lies directly in the root.
  for (const auto& entry : std::filesystem::directory_iterator(site_->root())) {
    EXPECT_EQ(entry.path().filename().string().find(".dorvak-"), std::string::npos) << entry.path();
  }
}

TEST_F(RuntimeWriteFailureTest, AReadOnlyFolderIsRefusedAndStaysAsItWas) {
  const std::string locked = site_->dir() / "locked";
  if (!LockFolder(locked, true)) GTEST_SKIP() << "no way to make a folder read-only here";
  HttpReply reply = Get(host_->port(), "/readonly.asp");
  // Unlocked right after the reply and before the checks, because a folder that is still immutable
  // could not be emptied when the site is deleted, nor could its entries be removed by later runs.
  LockFolder(locked, false);
  // One number for each attempt, in the page's order. The stream reports its own 3004 where the
  // file system object gives 70, permission denied, for the same cause.
  EXPECT_EQ(reply.body, "70;3004;70;70");
  EXPECT_EQ(site_->dir().EntryCount("locked"), 1u);
}

// A real full disk: a small tmpfs, where the system lets this process mount one (as root);
// elsewhere the file-size limit above stands in for it.
class RuntimeFullDiskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    disk_ = new TempDir();
    // The user is checked first, so mount is not even tried without root. On this early return the
    // site and host stay null and mounted_ stays false, which the test and the teardown both rely
    // on.
    if (geteuid() != 0 || mount("tmpfs", disk_->path().c_str(), "tmpfs", 0, "size=256k") != 0) return;
    mounted_ = true;
    // Written after the mount: a file put there earlier would be hidden beneath the new file
    // system and the pages would not find it.
    disk_->Write("keep.txt", "kept");
    site_ = new TestSite();
    // Four writes of at least 400000 bytes to a disk of 262144. Each must give its space back when
    // it fails, or the following one would meet a disk that is already full for another reason and
    // keep.txt would not be the sole entry at the end.
    site_->Page("full.asp", R"page(<%
Set fso = Server.CreateObject("Scripting.FileSystemObject")
disk = Request.QueryString("disk")
big = String(400000, "x")
On Error Resume Next
Set t = fso.CreateTextFile(disk & "/big.txt", True)
t.Write big
t.Close
Response.Write Err.Number & ";" : Err.Clear
Set t = fso.OpenTextFile(disk & "/keep.txt", 8)
t.Write big
t.Close
Response.Write Err.Number & ";" : Err.Clear
Set s = Server.CreateObject("ADODB.Stream")
s.Open
s.WriteText big
s.SaveToFile disk & "/keep.txt", 2
Response.Write Err.Number & " " & Err.Description & ";" : Err.Clear
fso.CopyFile Server.MapPath("/large.bin"), disk & "/"
Response.Write Err.Number : Err.Clear
%>)page");
    // Lies in the site, on another file system than the small disk, so the copy has a complete
    // source and fails on the target side.
    site_->Page("large.bin", std::string(400000, 'y'));
    // The disk is outside the site, so it has to be named as a root; otherwise the page's writes
    // would be refused with 70 before they could run out of space.
    host_ = new HostProcess({"--root", site_->root(), "--state-dir", site_->state(), "--fso-roots", disk_->path()});
  }
  static void TearDownTestSuite() {
    delete host_;
    delete site_;
    // Unmounted after the host is gone and before the folder is deleted, since a mount point
    // cannot be removed. MNT_DETACH takes it out of the tree at once even if something still has a
    // file open on it.
    if (mounted_) umount2(disk_->path().c_str(), MNT_DETACH);
    delete disk_;
  }

  static inline TempDir* disk_ = nullptr;
  static inline bool mounted_ = false;
  static inline TestSite* site_ = nullptr;
  static inline HostProcess* host_ = nullptr;
};

TEST_F(RuntimeFullDiskTest, EachWriteFailsWithDiskFullAndLeavesTheDiskAsItWas) {
  // Has to stay the first statement: without the mount host_ is null and the request below would
  // dereference it.
  if (!mounted_) GTEST_SKIP() << "no small file system can be mounted here";
  HttpReply reply = Get(host_->port(), "/full.asp?disk=" + disk_->path());
  // The stream keeps its general number 3004, so the cause shows in its description alone; the
  // three file system object steps give 61 directly.
  EXPECT_EQ(reply.body, "61;61;3004 Write to file failed. (Disk full);61");
  // Just keep.txt may remain, so neither big.txt nor large.bin nor a temporary file was left
  // behind by the failed writes.
  EXPECT_EQ(disk_->EntryCount(), 1u);
  std::string kept = disk_->Read("keep.txt");
  EXPECT_TRUE(kept == "kept") << kept.size() << " bytes";
}

}  // namespace
}  // namespace dorvak::testing
