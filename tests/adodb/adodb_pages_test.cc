// ADODB through real pages on a real dorvak-host, one table of cases run against SQLite,
// PostgreSQL and MariaDB alike so that a difference between drivers shows; each server is
// started once for the process (CTest runs one process per database). Also the faults: a
// server restarted under a page, a failing statement in a transaction, long texts and a
// 50 MiB binary value through a column and back, and the connection strings that cannot
// work here (SQL Server with no server answering, Jet).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>

#include "tests/fixtures/databases.h"
#include "tests/fixtures/host_process.h"
#include "tests/fixtures/services.h"
#include "tests/fixtures/temp_dir.h"

namespace dorvak::testing {
namespace {

// What each database calls the column types the cases use.
struct Dialect {
  // Pasted straight after the column name in CREATE TABLE, so it carries the PRIMARY KEY clause
  // too: "id " & T_ID becomes "id SERIAL PRIMARY KEY" on PostgreSQL. Cases that use it leave id
  // out of their INSERT.
  const char* id;    // an integer key the database numbers itself
  const char* date;  // date and time
  const char* text;  // long text
  const char* blob;  // long binary
  const char* boolean;
};

// In SQLite an INTEGER PRIMARY KEY column is an alias of the rowid, so it numbers itself with no
// further keyword.
constexpr Dialect kSqlite{"INTEGER PRIMARY KEY", "DATETIME", "TEXT", "BLOB", "BOOLEAN"};
// PostgreSQL has no DATETIME or BLOB type; TIMESTAMP and BYTEA take their places.
constexpr Dialect kPostgres{"SERIAL PRIMARY KEY", "TIMESTAMP", "TEXT", "BYTEA", "BOOLEAN"};
// Plain TEXT and BLOB hold at most 65,535 bytes in MariaDB. The cases store a text of 300,004
// characters and a binary value of 50 MiB, so both need the LONG forms.
constexpr Dialect kMariaDb{"INTEGER AUTO_INCREMENT PRIMARY KEY", "DATETIME", "LONGTEXT", "LONGBLOB", "BOOLEAN"};

// The site, the host and the servers, made once for the process.
class World {
 public:
  // Built on the first call, so a process that runs no test starts nothing. There is no lock: the
  // first call has to be made before a second thread needs the World. The reference is good until
  // End().
  static World& Get() {
    if (!the_) the_ = std::make_unique<World>();
    return *the_;
  }
  // Stops the host and the servers and removes their folders; at the end of the run.
  static void End() { the_.reset(); }

  HostProcess& host() { return *host_; }

  // The folder of `backend`'s pages, with its conn.inc written; empty with `why` set when
  // its server cannot start.
  std::string Folder(const std::string& backend, std::string* why) {
    // SQLite needs no server, so this branch cannot fail and leaves `why` untouched. Its database
    // file lies in the site root, beside the backend folders.
    if (backend == "sqlite") return Prepare(backend, "Driver={SQLite3};Database=" + (root_ / "sqlite.db"), kSqlite);
    // The first request for a backend makes its server; later requests find the same one. The
    // include files are written again on each call.
    DatabaseServer* server = Server(backend);
    // Checked before the connection string is asked for. The empty folder returned here is what
    // FolderOrSkip turns into a skipped test.
    if (!server->failure().empty()) {
      *why = server->failure();
      return "";
    }
    // Every name but "sqlite" and "postgres" means MariaDB, both here and in Server(), so a new
    // backend needs a branch in each.
    return Prepare(backend, server->ConnectionString(), backend == "postgres" ? kPostgres : kMariaDb);
  }

  // Makes the server on first use and keeps it, so a process that tests one database does not
  // start the other. World owns the object; callers borrow the pointer. The fault tests come here
  // directly to restart the server behind the host's back.
  DatabaseServer* Server(const std::string& backend) {
    if (backend == "postgres") {
      if (!postgres_) postgres_ = std::make_unique<PostgresServer>();
      return postgres_.get();
    }
    if (!mariadb_) mariadb_ = std::make_unique<MariaDbServer>();
    return mariadb_.get();
  }

  // `path` is relative to the site root, without a leading slash. Folder() returns the URL form
  // with one, which is why callers pass folder.substr(1).
  void Page(const std::string& path, const std::string& text) { root_.Write(path, text); }

  // Public only because make_unique has to reach it; everything else goes through Get(). The two
  // folders already exist when this body runs, since members are constructed before it.
  World() {
    host_ = std::make_unique<HostProcess>(std::vector<std::string>{"--root", root_.path(), "--state-dir", state_.path()});
  }

 private:
  // Writes the two includes that a backend's pages share, one for each script language, and
  // returns the folder as a URL path. The connection string enters the VBScript literal unchanged,
  // so it must hold no double quote.
  std::string Prepare(const std::string& backend, const std::string& connection, const Dialect& d) {
    // The VBScript half: the connection string, the dialect's type names as T_ variables, and two
    // helpers. OpenDb returns an open connection. Fresh drops the table before creating it, so a
    // page can run again on a database that still holds the table from an earlier request.
    std::string inc = "<%\nDim ConnStr, T_ID, T_DATE, T_TEXT, T_BLOB, T_BOOL\nConnStr = \"" + connection +
                      "\"\nT_ID = \"" + d.id + "\"\nT_DATE = \"" + d.date + "\"\nT_TEXT = \"" + d.text +
                      "\"\nT_BLOB = \"" + d.blob + "\"\nT_BOOL = \"" + d.boolean +
                      "\"\n"
                      "Function OpenDb()\n"
                      "  Dim c : Set c = Server.CreateObject(\"ADODB.Connection\")\n"
                      "  c.Open ConnStr\n"
                      "  Set OpenDb = c\n"
                      "End Function\n"
                      "Sub Fresh(c, name, columns)\n"
                      "  c.Execute \"DROP TABLE IF EXISTS \" & name\n"
                      "  c.Execute \"CREATE TABLE \" & name & \" (\" & columns & \")\"\n"
                      "End Sub\n%>";
    root_.Write(backend + "/conn.inc", inc);
    std::string quoted;
    // A backslash starts an escape in a JScript string but is an ordinary character in VBScript,
    // so only this copy is escaped: a\b"c is written as a\\b\"c. Both arms of the conditional
    // build a std::string so that their types agree.
    for (char ch : connection) quoted += ch == '\\' || ch == '"' ? std::string("\\") + ch : std::string(1, ch);
    root_.Write(backend + "/conn-js.inc", "<% var ConnStr = \"" + quoted + "\"; %>");
    // "sqlite" gives "/sqlite", ready to be joined with "/page.asp" for a request.
    return "/" + backend;
  }

  // Reset by End() at the end of the run, so the processes are stopped from within the test
  // program's normal flow and not during static destruction.
  static inline std::unique_ptr<World> the_;
  // The order of these members matters: they are destroyed from the last to the first, so the
  // servers go first, then the host, and the folders are removed only when nothing runs on them
  // any more. Keep the folders above the host.
  TempDir root_;
  TempDir state_;
  std::unique_ptr<HostProcess> host_;
  std::unique_ptr<PostgresServer> postgres_;
  std::unique_ptr<MariaDbServer> mariadb_;
};

class WorldEnvironment : public ::testing::Environment {
 public:
  // GoogleTest calls this after the last test has finished. If no test made the World, the reset
  // does nothing.
  void TearDown() override { World::End(); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so it must not be deleted here; the variable exists only to make the call happen.
[[maybe_unused]] ::testing::Environment* const kWorld = ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

struct Case {
  // Used three ways: the label in a failure, the page's file name, and the key by which the
  // long-text case is recognised. It must be unique and fit for a URL.
  const char* name;
  const char* body;  // VBScript after the include, with c an open connection
  // The whole reply body, compared exactly, so any stray output from the includes fails the case
  // as well.
  const char* expected;
};

// The cases share one database, and each that needs a table makes its own with Fresh, so their
// order does not matter. To trace the paging case: 25 rows at a PageSize of 10 make 3 pages. Page
// 3 starts at row 21 and has 5 rows, so the loop leaves at EOF before its tenth turn. Page 2
// starts at row 11, hence "row11;11;2".
const Case kCases[] = {
    {"values_and_their_types",
     R"vb(Fresh c, "types_t", "id " & T_ID & ", name VARCHAR(40), size INTEGER, added " & T_DATE & ", price NUMERIC(10,2), ok " & T_BOOL & ", note VARCHAR(20)"
Set cmd = Server.CreateObject("ADODB.Command")
Set cmd.ActiveConnection = c
cmd.CommandText = "INSERT INTO types_t (name, size, added, price, ok, note) VALUES (?, ?, ?, ?, ?, ?)"
cmd.Execute n, Array("it's", 42, CDate("2026-12-21 17:39:44"), 12.5, True, Null)
Response.Write n & ";"
Set rs = c.Execute("SELECT name, size, added, price, ok, note FROM types_t")
Response.Write rs("name") & ";" & rs("size") & ";" & TypeName(rs("size").Value) & ";" & rs("added") & ";"
Response.Write TypeName(rs("added").Value) & ";" & rs("price") & ";" & CBool(rs("ok")) & ";" & IsNull(rs("note"))
Response.Write ";" & rs.Fields.Count & ";" & rs.Fields(0).Name & ";" & rs.Fields("size").Type & ";" & rs(2).Type)vb",
     "1;it's;42;Long;12/21/2026 5:39:44 PM;Date;12.5;True;True;6;name;3;135"},
    {"a_quote_in_a_value_is_data",
     R"vb(Fresh c, "quote_t", "id INTEGER PRIMARY KEY, name VARCHAR(80)"
Set cmd = Server.CreateObject("ADODB.Command")
cmd.ActiveConnection = c
cmd.CommandText = "INSERT INTO quote_t (id, name) VALUES (?, ?)"
cmd.Parameters.Append cmd.CreateParameter("id", 3, 1, , 1)
cmd.Parameters.Append cmd.CreateParameter("name", 202, 1, 80, "x'); DROP TABLE quote_t; --")
cmd.Execute
cmd.CommandText = "SELECT name FROM quote_t WHERE name = ?"
cmd.Parameters.Delete 0
Set rs = cmd.Execute
Response.Write rs(0) & ";" & c.Execute("SELECT COUNT(*) FROM quote_t")(0))vb",
     "x'); DROP TABLE quote_t; --;1"},
    {"paging_with_a_client_cursor",
     R"vb(Fresh c, "pages_t", "id INTEGER PRIMARY KEY, label VARCHAR(20)"
For i = 1 To 25
  c.Execute "INSERT INTO pages_t (id, label) VALUES (" & i & ", 'row" & i & "')"
Next
Set rs = Server.CreateObject("ADODB.Recordset")
rs.CursorLocation = 3
rs.PageSize = 10
rs.Open "SELECT id, label FROM pages_t ORDER BY id", c, 3, 1
Response.Write rs.RecordCount & ";" & rs.PageCount & ";"
rs.AbsolutePage = 3
For i = 1 To rs.PageSize
  If rs.EOF Then Exit For
  Response.Write rs("id") & ","
  rs.MoveNext
Next
rs.AbsolutePage = 2
Response.Write ";" & rs("label") & ";" & rs.AbsolutePosition & ";" & rs.AbsolutePage)vb",
     "25;3;21,22,23,24,25,;row11;11;2"},
    {"moves_and_cursor_fallback",
     R"vb(Fresh c, "moves_t", "id INTEGER PRIMARY KEY"
c.Execute "INSERT INTO moves_t (id) VALUES (1)"
c.Execute "INSERT INTO moves_t (id) VALUES (2)"
c.Execute "INSERT INTO moves_t (id) VALUES (3)"
Set rs = Server.CreateObject("ADODB.Recordset")
rs.Open "SELECT id FROM moves_t ORDER BY id", c, 1
Response.Write rs.CursorType & ";"
rs.MoveLast : Response.Write rs(0) & ";"
rs.MovePrevious : Response.Write rs(0) & ";"
rs.MoveFirst : Response.Write rs.BOF & ";"
rs.MovePrevious : Response.Write rs.BOF & ";"
rs.Move 3 : Response.Write rs(0) & ";"
rs.MoveNext : Response.Write rs.EOF & ";"
Set f = c.Execute("SELECT id FROM moves_t ORDER BY id")
Response.Write f.RecordCount & ";" & f.CursorType & ";"
On Error Resume Next
f.MovePrevious
Response.Write (Err.Number <> 0))vb",
     "3;3;2;False;True;3;True;-1;0;True"},
    {"get_rows_and_get_string",
     R"vb(Fresh c, "rows_t", "id INTEGER PRIMARY KEY, name VARCHAR(10), qty INTEGER"
c.Execute "INSERT INTO rows_t VALUES (1, 'a', 10)"
c.Execute "INSERT INTO rows_t VALUES (2, 'b', NULL)"
c.Execute "INSERT INTO rows_t VALUES (3, 'c', 30)"
Set rs = c.Execute("SELECT id, name, qty FROM rows_t ORDER BY id")
a = rs.GetRows()
Response.Write UBound(a, 1) & ";" & UBound(a, 2) & ";" & a(1, 2) & ";" & IsNull(a(2, 1)) & ";" & rs.EOF & ";"
Set rs = c.Execute("SELECT id, name, qty FROM rows_t ORDER BY id")
b = rs.GetRows(2, , Array("name", "qty"))
Response.Write UBound(b, 1) & UBound(b, 2) & b(0, 1) & ";"
Response.Write c.Execute("SELECT name, qty FROM rows_t ORDER BY id").GetString(2, -1, ",", "|", "-"))vb",
     "2;2;c;True;True;11b;a,10|b,-|c,30|"},
    {"add_update_delete_through_the_recordset",
     R"vb(Fresh c, "items_t", "id " & T_ID & ", name VARCHAR(40), qty INTEGER"
Set rs = Server.CreateObject("ADODB.Recordset")
rs.Open "SELECT id, name, qty FROM items_t", c, 1, 3
rs.AddNew
rs("name") = "first"
rs("qty") = "7"
rs.Update
Response.Write (rs("id") > 0) & ";" & TypeName(rs("qty").Value) & ";"
rs.AddNew Array("name", "qty"), Array("o'brien; DROP TABLE items_t --", 3)
rs.MoveFirst
rs("qty") = 8
rs.Update
rs.MoveLast
rs.Fields("name").Value = "second"
rs.Update
rs.AddNew
rs("name") = "gone"
rs.Update
rs.Delete
rs.Close
Response.Write c.Execute("SELECT name, qty FROM items_t ORDER BY id").GetString(2, -1, ",", "|"))vb",
     "True;Long;first,8|second,3|"},
    {"transactions",
     R"vb(Fresh c, "tx_t", "id INTEGER PRIMARY KEY, v VARCHAR(10)"
c.BeginTrans
c.Execute "INSERT INTO tx_t VALUES (1, 'rolled')"
c.RollbackTrans
c.BeginTrans
c.Execute "INSERT INTO tx_t VALUES (2, 'kept')"
c.CommitTrans
c.BeginTrans
c.Execute "INSERT INTO tx_t VALUES (3, 'failed')"
On Error Resume Next
c.Execute "INSERT INTO tx_t VALUES (2, 'twice')"
failed = Err.Number <> 0
state = c.Errors(0).SQLState
Err.Clear
On Error Goto 0
c.RollbackTrans
Response.Write failed & ";" & Len(state) & ";" & c.Execute("SELECT v FROM tx_t").GetString(2, -1, ",", "|"))vb",
     "True;5;kept|"},
    {"an_open_transaction_ends_with_its_connection",
     R"vb(Fresh c, "open_tx_t", "id INTEGER PRIMARY KEY"
c.BeginTrans
c.Execute "INSERT INTO open_tx_t VALUES (1)"
c.Close
c.Open ConnStr
Response.Write c.Execute("SELECT COUNT(*) FROM open_tx_t")(0))vb",
     "0"},
    {"errors_are_runtime_errors",
     R"vb(On Error Resume Next
c.Execute "SELEKT nothing"
Response.Write Err.Number & ";" & (c.Errors.Count > 0) & ";" & Len(c.Errors(0).SQLState) & ";"
Response.Write (InStr(Err.Description, "Connection.Execute: ") = 1) & ";"
Err.Clear
Set rs = c.Execute("SELECT 1")
rs.MoveNext
rs.MoveNext
Response.Write Err.Number & ";" & InStr(c.ConnectionString, "unused-by-trust"))vb",
     "-2147467259;True;5;True;-2146825267;0"},
    {"long_text_in_chunks",
     R"vb(Fresh c, "long_t", "id INTEGER PRIMARY KEY, body " & T_TEXT
big = String(300000, "x") & ChrW(233) & "end"
Set cmd = Server.CreateObject("ADODB.Command")
cmd.ActiveConnection = c
cmd.CommandText = "INSERT INTO long_t (id, body) VALUES (?, ?)"
cmd.Execute , Array(1, big)
Set rs = c.Execute("SELECT body FROM long_t")
Response.Write Len(rs("body")) & ";" & (rs("body") = big) & ";" & rs("body").ActualSize & ";" & rs(0).Type & ";"
Set rs = Server.CreateObject("ADODB.Recordset")
rs.Open "SELECT id, body FROM long_t", c, 1, 3
rs("body").AppendChunk "abc"
rs("body").AppendChunk "def"
rs.Update
rs.Close
rs.Open "SELECT id, body FROM long_t", c, 3
Response.Write rs("body").GetChunk(2) & "|" & rs("body").GetChunk(10) & "|" & IsNull(rs("body").GetChunk(1)))vb",
     "300004;True;300004;LONGTEXT;ab|cdef|True"},
    {"filter_sort_and_find",
     R"vb(Fresh c, "fs_t", "id INTEGER PRIMARY KEY, name VARCHAR(10), qty INTEGER"
c.Execute "INSERT INTO fs_t VALUES (1, 'b', 20)"
c.Execute "INSERT INTO fs_t VALUES (2, 'a', 10)"
c.Execute "INSERT INTO fs_t VALUES (3, 'c', 30)"
Set rs = Server.CreateObject("ADODB.Recordset")
rs.CursorLocation = 3
rs.Open "SELECT id, name, qty FROM fs_t", c, 3, 1
rs.Sort = "name DESC"
Response.Write rs.GetString(2, -1, "", ",") & ";"
rs.Filter = "qty > 15 AND name <> 'c'"
Response.Write rs.RecordCount & rs("name") & ";"
rs.Filter = 0
rs.Sort = ""
rs.Find "name = 'a'"
Response.Write rs("id") & ";"
rs.Filter = "name LIKE 'c*' OR qty = 10"
Response.Write rs.RecordCount)vb",
     "3c30,1b20,2a10,;1b;2;2"},
};

// Wraps a case body into a page. The include has to come first because it defines OpenDb, and the
// Dim line names the variables the bodies use. A body must leave c open, since the Close after it
// runs for every case; the one that closes c itself opens it again.
std::string PageText(const std::string& body) {
  return "<!--#include file=\"conn.inc\"--><%\nDim c, rs, cmd, f, a, b, n, i, big, failed, state\nSet c = OpenDb()\n" +
         body + "\nc.Close\n%>";
}

// The parameter is the backend's name, which goes to World::Folder and World::Server as it is.
class AdodbPages : public ::testing::TestWithParam<std::string> {
 protected:
  // The folder of this database's pages, or a skip that says why it is missing.
  std::string FolderOrSkip() {
    std::string why;
    std::string folder = World::Get().Folder(GetParam(), &why);
    // The comma expression stores the reason and then yields an empty string, so the test sees one
    // value to check and the text waits in skip_reason_.
    return folder.empty() ? (skip_reason_ = GetParam() + " cannot run here: " + why, std::string()) : folder;
  }
  std::string skip_reason_;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave only the helper and the test would go on. It also declares `folder` in the
// test, so it belongs at the start of the body.
#define REQUIRE_FOLDER(folder)                                   \
  const std::string folder = FolderOrSkip();                     \
  if (folder.empty()) GTEST_SKIP() << skip_reason_;

TEST_P(AdodbPages, TheTableOfCases) {
  REQUIRE_FOLDER(folder);
  World& w = World::Get();
  // Every check in the loop is an EXPECT, so one failing case does not hide the results of those
  // after it.
  for (const Case& c : kCases) {
    // Adds the case's name to each failure message of this round; without it all cases would
    // report the same line.
    SCOPED_TRACE(c.name);
    std::string page = folder + "/" + c.name + ".asp";
    // One string serves twice: "/sqlite/transactions.asp" is the URL, and without its first
    // character it is the file's path under the root.
    w.Page(page.substr(1), PageText(c.body));
    HttpReply reply = Get(w.host().port(), page);
    std::string expected = c.expected;
    // The long-text column's type: what each driver reports for its long text type.
    if (std::string(c.name) == "long_text_in_chunks") {
      // LONGTEXT in the table is a placeholder of 8 characters. On SQLite "300004;LONGTEXT;ab"
      // becomes "300004;201;ab", on the other two "300004;203;ab". The placeholder must stay in
      // that case's expected text: if find returned npos, replace would throw.
      expected.replace(expected.find("LONGTEXT"), 8, GetParam() == "sqlite" ? "201" : "203");
    }
    // The body is printed with a wrong status, because that is where a failing page's error text
    // would be.
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, expected);
  }
}

// The page stores the posted bytes in a blob column, selects them again and answers with what the
// database returned. An equal reply therefore shows the value unchanged both on its way in as a
// bound parameter and on its way out.
TEST_P(AdodbPages, FiftyMebibytesOfBinaryGoInAndComeBack) {
  REQUIRE_FOLDER(folder);
  World& w = World::Get();
  w.Page(folder.substr(1) + "/blob.asp", R"vb(<!--#include file="conn.inc"--><%
Set c = OpenDb()
Fresh c, "blob_t", "id INTEGER PRIMARY KEY, data " & T_BLOB
data = Request.BinaryRead(Request.TotalBytes)
Set cmd = Server.CreateObject("ADODB.Command")
cmd.ActiveConnection = c
cmd.CommandText = "INSERT INTO blob_t (id, data) VALUES (1, ?)"
cmd.Parameters.Append cmd.CreateParameter("data", 205, 1, LenB(data), data)
cmd.Execute
Set rs = c.Execute("SELECT data FROM blob_t")
Response.ContentType = "application/octet-stream"
Response.BinaryWrite rs("data").Value
c.Close
%>)vb");
  // 50 shifted left by 20 bits is 52,428,800 bytes.
  std::string body(50u << 20, '\0');
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(31);
  // Each draw is cut to its low 8 bits, so all byte values occur, zeros and those above 127
  // included. Any step that treated the value as text or stopped at a zero would change it.
  for (char& ch : body) ch = static_cast<char>(random());
  HttpReply reply = Post(w.host().port(), folder + "/blob.asp", body, "application/octet-stream");
  // Stops here on an error page, and prints at most 400 characters because a reply can be 50 MiB
  // long.
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 400);
  EXPECT_EQ(reply.body.size(), body.size());
  // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would try to print both 50 MiB strings when
  // they differ. The size check above gives the readable hint.
  EXPECT_TRUE(reply.body == body);
}

// The same objects from JScript: rs("col"), rs.Fields and cmd.Parameters as properties,
// an exception with the driver's text.
TEST_P(AdodbPages, AJScriptPageReadsAndBindsTheSameWay) {
  REQUIRE_FOLDER(folder);
  World& w = World::Get();
  // The page opens its recordset with cursor type 3 so that RecordCount is known; the default
  // cursor in the table of cases reports -1. The command runs twice with the same Parameters,
  // changed in between once by index and once by name.
  w.Page(folder.substr(1) + "/js.asp", R"vb(<%@ Language="JScript" %><!--#include file="conn-js.inc"--><%
var c = Server.CreateObject("ADODB.Connection");
c.Open(ConnStr);
c.Execute("DROP TABLE IF EXISTS js_t");
c.Execute("CREATE TABLE js_t (id INTEGER PRIMARY KEY, name VARCHAR(20))");
var cmd = Server.CreateObject("ADODB.Command");
cmd.ActiveConnection = c;
cmd.CommandText = "INSERT INTO js_t (id, name) VALUES (?, ?)";
cmd.Parameters.Append(cmd.CreateParameter("id", 3, 1, 0, 1));
cmd.Parameters.Append(cmd.CreateParameter("name", 202, 1, 20, "a'b"));
cmd.Execute();
cmd.Parameters(0).Value = 2;
cmd.Parameters.Item("name").Value = "c";
cmd.Execute();
var rs = Server.CreateObject("ADODB.Recordset");
rs.Open("SELECT id, name FROM js_t ORDER BY id", c, 3);
var out = rs.RecordCount + ":" + rs.Fields.Count + ":";
while (!rs.EOF) {
  out += rs("id") + "=" + rs.Fields("name").Value + "=" + rs.Fields.Item(1) + ";";
  rs.MoveNext();
}
try { c.Execute("SELEKT"); } catch (e) { out += (e.number == -2147467259) + ":" + c.Errors.Count; }
c.Close();
Response.Write(out);
%>)vb");
  // "2:2:" is the row count and the field count. Each row then shows its name read in two ways,
  // and "true:1" says that the bad statement raised the expected number and left one entry in
  // c.Errors. JScript writes its booleans in lower case, unlike the "True" of the VBScript pages.
  EXPECT_EQ(Get(w.host().port(), folder + "/js.asp").body, "2:2:1=a'b=a'b;2=c=c;true:1");
}

// The lambda ends each test's name with the database's name instead of an index, so a filter can
// select one database. GoogleTest allows only letters, digits and underscores in it.
INSTANTIATE_TEST_SUITE_P(Databases, AdodbPages, ::testing::Values("sqlite", "postgres", "mariadb"),
                         [](const auto& p) { return p.param; });

// A server restarted while a page holds a connection: the page fails cleanly, the next
// page gets a fresh connection; so does a page after a restart that no page saw.
class AdodbServerFaults : public AdodbPages {};

TEST_P(AdodbServerFaults, ARestartedServerCostsOnlyThePageThatHeldTheConnection) {
  REQUIRE_FOLDER(folder);
  World& w = World::Get();
  // The page queries once, sleeps 2.5 seconds with its connection open, then queries again. On
  // Error Resume Next comes after the first query, so only the second may fail without ending the
  // page.
  w.Page(folder.substr(1) + "/held.asp", R"vb(<!--#include file="conn.inc"--><%
Set c = OpenDb()
Response.Write c.Execute("SELECT 1")(0) & ";"
Server.Sleep 2500
On Error Resume Next
Set rs = c.Execute("SELECT 2")
Response.Write (Err.Number <> 0) & ";" & (InStr(Err.Description, "SQLSTATE") > 0)
%>)vb");
  w.Page(folder.substr(1) + "/after.asp", R"vb(<!--#include file="conn.inc"--><%
Set c = OpenDb()
Response.Write c.Execute("SELECT 7")(0)
c.Close
%>)vb");
  // Shows that the page works before anything is disturbed, so a later failure points to the
  // restart.
  ASSERT_EQ(Get(w.host().port(), folder + "/after.asp").body, "7");
  // Restarts the server from a second thread because the request below blocks this one until the
  // page is done. The lambda captures by reference, so the thread must be joined while these
  // locals live. Put no ASSERT between here and the join: returning with a joinable thread ends
  // the whole process.
  std::thread restart([&] {
    // 700 ms is meant to fall inside the page's sleep: late enough for the first query to be done,
    // and about 1.8 seconds before the second.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    w.Server(GetParam())->Restart();
  });
  HttpReply held = Get(w.host().port(), folder + "/held.asp");
  // Waits for Restart() to return, so that the next request is not sent while it is still at work.
  restart.join();
  EXPECT_EQ(held.status, 200) << w.host().Log();
  // "1" came from the query before the restart. The first True says the second query raised an
  // error, the next one that its description carries an SQLSTATE. The status stays 200 because the
  // page handled the error itself.
  EXPECT_EQ(held.body, "1;True;True");
  EXPECT_EQ(Get(w.host().port(), folder + "/after.asp").body, "7");
  // A restart between pages: the pooled connection is found dead before a page uses it.
  w.Server(GetParam())->Restart();
  // Leaves the server and the host a moment after the restart before the next request.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // A single request with no retry: the first page after the restart already has to succeed.
  EXPECT_EQ(Get(w.host().port(), folder + "/after.asp").body, "7");
}

// SQLite is left out because it has no server to restart; Server("sqlite") would hand back the
// MariaDB one.
INSTANTIATE_TEST_SUITE_P(Databases, AdodbServerFaults, ::testing::Values("postgres", "mariadb"),
                         [](const auto& p) { return p.param; });

// What PostgreSQL's driver has and the others' do not by default: several results of one
// statement, and a procedure's return value.
class AdodbPostgres : public AdodbPages {};

TEST_P(AdodbPostgres, NextRecordsetAndAReturnValue) {
  REQUIRE_FOLDER(folder);
  World& w = World::Get();
  // Creates its function with OR REPLACE, so the page can run again on the same database. The
  // return value is bound as the first parameter, ahead of the argument, and is read after
  // Execute.
  w.Page(folder.substr(1) + "/results.asp", R"vb(<!--#include file="conn.inc"--><%
Set c = OpenDb()
Set rs = c.Execute("SELECT 1 AS a; SELECT 'x' AS b, 2 AS c")
Response.Write rs(0) & ";"
Set rs = rs.NextRecordset
Response.Write rs("b") & rs(1) & ";"
Set rs = rs.NextRecordset
Response.Write (rs Is Nothing) & ";"
c.Execute "CREATE OR REPLACE FUNCTION twice(x integer) RETURNS integer AS 'SELECT x * 2' LANGUAGE SQL"
Set cmd = Server.CreateObject("ADODB.Command")
Set cmd.ActiveConnection = c
cmd.CommandText = "twice"
cmd.CommandType = 4
cmd.Parameters.Append cmd.CreateParameter("result", 3, 4)
cmd.Parameters.Append cmd.CreateParameter("x", 3, 1, , 21)
cmd.Execute
Response.Write cmd("result") & ";" & cmd.Parameters("result").Value
%>)vb");
  // "1" is the first SELECT and "x2" the second. A further NextRecordset gives Nothing, hence
  // True. twice(21) is 42, read once through the command's default member and once through
  // Parameters.
  EXPECT_EQ(Get(w.host().port(), folder + "/results.asp").body, "1;x2;True;42;42");
}

INSTANTIATE_TEST_SUITE_P(Databases, AdodbPostgres, ::testing::Values("postgres"), [](const auto& p) { return p.param; });

// Connection strings that cannot work on this host fail with a text that says what to do,
// and never with the password in it.
TEST(AdodbConnections, SqlServerWithNoServerAndJetFailWithClearTexts) {
  World& w = World::Get();
  // Meant to be a port on which nobody listens, so that the connection attempt is refused. The
  // page also sets a timeout of 2 seconds, which bounds the wait.
  const std::string port = std::to_string(FreePort());
  // Lies in the site root and not in a backend's folder, since it needs no conn.inc. The test
  // therefore starts no database server.
  w.Page("refused.asp", R"vb(<%
Set c = Server.CreateObject("ADODB.Connection")
c.ConnectionTimeout = 2
On Error Resume Next
c.Open "Provider=SQLOLEDB;Data Source=127.0.0.1,)vb" + port + R"vb(;Initial Catalog=shop;User ID=sa;Password=S3cret-Word"
Response.Write Err.Number & "|" & Err.Description & "|" & c.State & "|"
Err.Clear
c.Open "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\data\shop.mdb"
Response.Write Err.Description & "|"
Err.Clear
c.Open "Driver={SQL Server};Server=127.0.0.1;Trusted_Connection=yes"
Response.Write Err.Description
%>)vb");
  HttpReply reply = Get(w.host().port(), "/refused.asp");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.find("S3cret-Word"), std::string::npos) << reply.body;
  // Comparing the position with 0 pins the start of the reply: first the error number, then a
  // description that begins with the method and the driver's tag.
  EXPECT_EQ(reply.body.find("-2147467259|Connection.Open: [FreeTDS]"), 0u) << reply.body;
  // The State written between two bars: after a failed Open the connection counts as closed.
  EXPECT_NE(reply.body.find("|0|"), std::string::npos) << reply.body;
  // This check and the next look for a phrase anywhere in the reply, so the wording around it can
  // change without breaking them.
  EXPECT_NE(reply.body.find("Driver={SQLite3};Database="), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find("Windows authentication"), std::string::npos) << reply.body;
  // The password must stay out of the host's log as well as out of the reply.
  EXPECT_EQ(w.host().Log().find("S3cret-Word"), std::string::npos);
}

// A METADATA directive naming ADO's type library gives a page the ad... constants, in
// either language, from the page or an include; a page with its own adovbs.inc keeps it.
// The directive itself never reaches the client.
TEST(AdodbConnections, TheTypeLibraryDirectiveImportsTheConstants) {
  World& w = World::Get();
  // Holds nothing but the directive, split over two lines, to show that it works from an include
  // and across a line break.
  w.Page("lib/ado.inc", R"vb(<!--METADATA TYPE="TypeLib" NAME="Microsoft ActiveX Data Objects 2.8 Library"
     UUID="{2A75196C-D9EB-4129-B803-931327F72D5C}" VERSION="2.8"-->)vb");
  // Option Explicit makes an undeclared name an error, so a constant that was not imported could
  // not pass as an empty value.
  w.Page("typelib.asp", R"vb(<!--#include file="lib/ado.inc"--><% Option Explicit
Response.Write adOpenStatic & "," & adUseClient & "," & adLongVarBinary & "," & adCmdStoredProc & "," & adParamReturnValue
%>)vb");
  // Spelled differently on purpose: a space after the comment opener, "typelib" in lower case, and
  // a FILE path in place of NAME and UUID.
  w.Page("typelib-js.asp", R"vb(<%@ Language="JScript" %><!-- METADATA TYPE="typelib" FILE="C:\Program Files\Common Files\System\ado\msado15.dll" --><%
Response.Write(adOpenKeyset + "," + adLockOptimistic) %>)vb");
  // Defines two of the same names itself, so own.asp shows that the import and a page's own Const
  // do not collide.
  w.Page("adovbs.inc", "<%\nConst adOpenStatic = 3\nConst adUseClient = 3\n%>");
  w.Page("own.asp", R"vb(<!--#include file="adovbs.inc"--><!--METADATA TYPE="typelib" FILE="msado15.dll" --><%
Response.Write adOpenStatic & "," & adUseClient %>)vb");
  // The control page: with no directive the name is just an undeclared variable, and so Empty.
  w.Page("none.asp", R"vb(<% Response.Write IsEmpty(adOpenStatic) %>)vb");
  const int port = w.host().port();
  // The exact comparison also shows that the directive's own text was left out of the reply.
  EXPECT_EQ(Get(port, "/typelib.asp").body, "3,3,205,4,4");
  EXPECT_EQ(Get(port, "/typelib-js.asp").body, "1,3");
  EXPECT_EQ(Get(port, "/own.asp").body, "3,3");
  EXPECT_EQ(Get(port, "/none.asp").body, "True");
}

}  // namespace
}  // namespace dorvak::testing
