// Connections pooled per connection string, so that a page that opens and closes a
// connection costs no new login. A lease goes back to its pool when the last object using
// it lets go; one that was lost, or whose transaction cannot be rolled back, is closed
// instead, and a lost one makes the pool drop the idle connections to the same place.
#ifndef DORVAK_RUNTIME_ADODB_POOL_H_
#define DORVAK_RUNTIME_ADODB_POOL_H_

#include <chrono>
#include <memory>

#include "runtime/adodb/connection_string.h"
#include "runtime/adodb/odbc.h"

namespace dorvak::runtime::adodb {

// One open ODBC connection.
struct Session {
  SQLHDBC dbc = SQL_NULL_HDBC;
  Text key;     // the ODBC string it was opened with
  Text secret;  // its password, kept out of messages
  bool lost = false;
  bool in_transaction = false;
  bool remote = true;  // a server at the other end (not an embedded database)
  uint64_t generation = 0;
  std::chrono::steady_clock::time_point idle_since;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // The failure for the driver's records on `handle`: the records go to `errors`, the
  // session is marked lost when they say so.
  [[noreturn]] void Fail(SQLSMALLINT type, SQLHANDLE handle, TextView operation, ErrorList* errors);
};

using SessionRef = std::shared_ptr<Session>;

// A connection to `target`, from the pool or newly made (waiting at most `login_timeout`
// seconds for the server; 0 waits as long as the driver does).
SessionRef LeaseSession(const OdbcTarget& target, Long login_timeout, ErrorList* errors);

// How many connections wait in the pool now (for tests and benchmarks).
size_t IdleSessions();

}  // namespace dorvak::runtime::adodb

#endif  // DORVAK_RUNTIME_ADODB_POOL_H_
