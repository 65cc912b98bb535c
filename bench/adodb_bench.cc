// ADODB against its yardstick, side by side in one run: a VBScript page reading 100,000
// rows of five columns through a Recordset on a real dorvak-host, against a C program
// (odbc_peer) reading the same rows over the ODBC API with the same driver (target: within
// 3x); and a page's pooled Open/Close against the driver's own connect (target: at least
// 20x cheaper), on PostgreSQL when it can start here, else on SQLite. Medians of the runs,
// printed with their ratios.
//
//   adodb_bench [ROWS [RUNS]]
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/databases.h"
#include "tests/fixtures/host_process.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using dorvak::testing::Get;
using dorvak::testing::HostProcess;
using dorvak::testing::PostgresServer;
using dorvak::testing::TempDir;

// True for SQL_SUCCESS and SQL_SUCCESS_WITH_INFO alike, so a driver's warning does not count as a
// failure.
bool Ok(SQLRETURN rc) { return SQL_SUCCEEDED(rc); }

// Runs one statement on a handle of its own and ends the whole program when it fails, so callers
// go on without checking.
void Exec(SQLHDBC dbc, const std::string& sql) {
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  if (!Ok(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))) {
    std::fprintf(stderr, "failed: %s\n", sql.c_str());
    std::exit(1);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// The table t with `rows` rows of five columns, in one transaction.
void Fill(const std::string& connection, long rows) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  // The environment must be told its ODBC version before a connection handle can be allocated from
  // it.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!Ok(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection.c_str())), SQL_NTS,
                           nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    std::fprintf(stderr, "cannot connect to %s\n", connection.c_str());
    std::exit(1);
  }
  Exec(dbc, "DROP TABLE IF EXISTS t");
  Exec(dbc, "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40), size INTEGER, added DATETIME, price DOUBLE)");
  // Turned off only after the DROP and CREATE, which commit by themselves; from here the inserts
  // gather in one transaction until SQLEndTran, rather than paying for a commit per row.
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  // Four markers for five columns: the date is a literal, the same in every row.
  SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(
                       "INSERT INTO t VALUES (?, ?, ?, '2026-12-21 17:39:44', ?)")),
             SQL_NTS);
  // The statement is bound to the addresses of these variables, and each SQLExecute reads what
  // they hold at that moment. They must therefore stay in place until the loop is done, and the
  // loop only assigns to them.
  SQLINTEGER id = 0, size = 0;
  char name[40];
  double price = 0;
  // Tells the driver that name ends at its zero byte, so the length need not be set again for each
  // row.
  SQLLEN name_length = SQL_NTS;
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
  SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name, sizeof name, &name_length);
  SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &size, 0, nullptr);
  SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &price, 0, nullptr);
  for (long i = 1; i <= rows; ++i) {
    id = static_cast<SQLINTEGER>(i);
    // Wraps to stay below 100000: row 1 gives 7, row 14286 gives 100002 % 100000 = 2. Prices are
    // quarters, which a double holds exactly: row 3 gives 0.75.
    size = static_cast<SQLINTEGER>(i * 7 % 100000);
    price = static_cast<double>(i) / 4;
    std::snprintf(name, sizeof name, "upload-%ld.bin", i);
    SQLExecute(stmt);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  // Must come before SQLDisconnect, which refuses to close a connection with a transaction still
  // open.
  SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs the peer through the shell and takes the seconds from the first number it prints, so the
// shell's own start is not timed on this side. The single quotes keep the semicolons of the
// connection string from ending the command.
double Peer(const std::string& peer, const std::string& mode, const std::string& connection, long count) {
  std::string command = "'" + peer + "' " + mode + " '" + connection + "' " + std::to_string(count);
  FILE* p = popen(command.c_str(), "r");
  // A negative value stands for no answer, whether popen failed or no number could be read; both
  // end the program below.
  double seconds = -1;
  if (p == nullptr || std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
  if (p != nullptr) pclose(p);
  if (seconds < 0) {
    std::fprintf(stderr, "the peer failed: %s\n", command.c_str());
    std::exit(1);
  }
  return seconds;
}

// The seconds a page took, from request to its whole answer; it must answer `expected`.
double Page(int port, const std::string& path, const std::string& expected) {
  auto start = std::chrono::steady_clock::now();
  dorvak::testing::HttpReply reply = Get(port, path);
  double seconds = Seconds(start);
  // Checked after the clock has stopped. The body must match exactly, so a page that read too few
  // rows ends the run instead of passing for a fast one.
  if (reply.status != 200 || reply.body != expected) {
    std::fprintf(stderr, "%s answered %d: %s\n", path.c_str(), reply.status, reply.body.substr(0, 400).c_str());
    std::exit(1);
  }
  return seconds;
}

// Takes a copy because sorting reorders it. With an even count this is the upper of the two middle
// values: index 2 of 4. The vector must not be empty, so RUNS has to be at least 1.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string peer = DORVAK_ODBC_PEER;
  // Declared before the host, and so destroyed after it: the folders outlast the process that uses
  // them.
  TempDir site, state;
  const std::string sqlite = "Driver={SQLite3};Database=" + (site / "bench.db");
  Fill(sqlite, rows);
  // Each row's five fields are all fetched into variables, so their conversion is part of the
  // time. The page answers with the number of rows it counted, which Page compares with ROWS.
  site.Write("read.asp", "<%\nSet c = Server.CreateObject(\"ADODB.Connection\")\nc.Open \"" + sqlite +
                             "\"\nSet rs = c.Execute(\"SELECT id, name, size, added, price FROM t\")\nn = 0\n"
                             "Do While Not rs.EOF\n"
                             "  a = rs(\"id\") : b = rs(\"name\") : s = rs(\"size\") : d = rs(\"added\") : p = rs(\"price\")\n"
                             "  n = n + 1\n  rs.MoveNext\nLoop\nrs.Close : c.Close\nResponse.Write n\n%>");
  HostProcess host({"--root", site.path(), "--state-dir", state.path()});
  const std::string count = std::to_string(rows);
  Page(host.port(), "/read.asp", count);  // compiled and the driver loaded, once

  std::vector<double> page_reads, peer_reads;
  // Page and peer take turns, so a change in the machine's load during the run falls on both.
  for (int i = 0; i < runs; ++i) {
    page_reads.push_back(Page(host.port(), "/read.asp", count));
    peer_reads.push_back(Peer(peer, "read", sqlite, rows));
  }
  double page_read = Median(page_reads), peer_read = Median(peer_reads);
  double read_ratio = page_read / peer_read;
  std::printf("read %ld rows x 5 columns (SQLite): page %.3f s, C over ODBC %.3f s: %.2fx the C program "
              "(target within 3x: %s)\n",
              rows, page_read, peer_read, read_ratio, read_ratio <= 3 ? "met" : "MISSED");

  // Connections: a server's, where a login costs what pooling saves.
  std::unique_ptr<PostgresServer> postgres = std::make_unique<PostgresServer>();
  std::string connection = sqlite, which = "SQLite";
  if (postgres->failure().empty()) {
    connection = postgres->ConnectionString();
    which = "PostgreSQL";
  } else {
    std::printf("PostgreSQL cannot start here (%s); connections measured on SQLite\n", postgres->failure().c_str());
  }
  // By default 100000 / 50 = 2000 opens and 2000 / 20 = 100 connects; with 500 rows the lower
  // bounds give 20 and 10. The counts may differ because each time is divided by its own count.
  const long opens = std::max<long>(20, rows / 50);
  const long connects = std::max<long>(10, opens / 20);
  // A VBScript For loop leaves its counter one past the limit: after 2000 opens i is 2001, so i -
  // 1 is the expected answer.
  site.Write("open.asp", "<%\nSet c = Server.CreateObject(\"ADODB.Connection\")\nFor i = 1 To " + std::to_string(opens) +
                             "\n  c.Open \"" + connection + "\"\n  c.Close\nNext\nResponse.Write i - 1\n%>");
  // An untimed first request, so that compiling the page and its first open stay out of the
  // medians.
  Page(host.port(), "/open.asp", std::to_string(opens));
  std::vector<double> page_opens, peer_connects;
  for (int i = 0; i < runs; ++i) {
    // The request's own cost is included, spread over all the opens.
    page_opens.push_back(Page(host.port(), "/open.asp", std::to_string(opens)) / static_cast<double>(opens));
    peer_connects.push_back(Peer(peer, "connect", connection, connects) / static_cast<double>(connects));
  }
  double open = Median(page_opens), connect = Median(peer_connects);
  // The other way up from read_ratio, so here larger is better: 2000 us against 50 us gives 40x,
  // which meets the target.
  double open_ratio = connect / open;
  std::printf("connect (%s): pooled Open/Close in a page %.1f us, the driver's own connect %.1f us: %.1fx cheaper "
              "(target at least 20x: %s)\n",
              which.c_str(), open * 1e6, connect * 1e6, open_ratio, open_ratio >= 20 ? "met" : "MISSED");
  // A missed target is only printed; the exit status is 1 only when a step fails.
  return 0;
}
