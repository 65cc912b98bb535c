// The pool: idle connections per ODBC string, checked before they are handed out again.
#include "runtime/adodb/pool.h"

#include <map>
#include <mutex>
#include <vector>

namespace dorvak::runtime::adodb {
namespace {

// A connection idle longer than this is closed rather than trusted again: servers and
// firewalls drop quiet connections.
constexpr auto kMaxIdle = std::chrono::seconds(60);
constexpr size_t kMaxIdlePerKey = 32;
// A server's connection that waited longer than this is asked a trivial question before it
// is handed out again, so that a server restarted meanwhile costs no page a failure.
constexpr auto kCheckAfter = std::chrono::milliseconds(250);

struct Pool {
  std::mutex mutex;
  std::map<Text, std::vector<std::unique_ptr<Session>>> idle;
  std::map<Text, uint64_t> generation;
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // outlives every object that might return a session at exit
  return *pool;
}

bool Dead(SQLHDBC dbc) {
  SQLUINTEGER dead = SQL_CD_FALSE;
  SQLRETURN rc = SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  return Ok(rc) && dead == SQL_CD_TRUE;
}

// Gives a session back: rolled back to a clean state and kept, or closed.
void Return(Session* raw) {
  std::unique_ptr<Session> s(raw);
  if (!s->lost && s->in_transaction) {
    s->lost = !Ok(SQLEndTran(SQL_HANDLE_DBC, s->dbc, SQL_ROLLBACK)) ||
              !Ok(SQLSetConnectAttr(s->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
    s->in_transaction = false;
  }
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  if (s->lost) {
    // Whatever else waits for the same server is likely gone too.
    ++pool.generation[s->key];
    pool.idle.erase(s->key);
    return;
  }
  if (s->generation != pool.generation[s->key]) return;
  auto& list = pool.idle[s->key];
  if (list.size() >= kMaxIdlePerKey) return;
  s->idle_since = std::chrono::steady_clock::now();
  list.push_back(std::move(s));
}

bool Answers(SQLHDBC dbc) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) return false;
  Text probe = u"SELECT 1";
  bool ok = Ok(SQLExecDirectW(stmt, Wide(probe), static_cast<SQLINTEGER>(probe.size())));
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return ok;
}

}  // namespace

Session::~Session() {
  if (dbc == SQL_NULL_HDBC) return;
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

void Session::Fail(SQLSMALLINT type, SQLHANDLE handle, TextView operation, ErrorList* errors) {
  ErrorList found = Diagnostics(type, handle, secret);
  if (SaysConnectionLost(found) || Dead(dbc)) lost = true;
  Failure f = DriverFailure(found, operation);
  if (errors != nullptr) *errors = std::move(found);
  throw f;
}

SessionRef LeaseSession(const OdbcTarget& target, Long login_timeout, ErrorList* errors) {
  Pool& pool = ThePool();
  uint64_t generation = 0;
  for (;;) {
    std::unique_ptr<Session> s;
    {
      std::lock_guard lock(pool.mutex);
      generation = pool.generation[target.odbc];
      auto found = pool.idle.find(target.odbc);
      if (found == pool.idle.end() || found->second.empty()) break;
      s = std::move(found->second.back());
      found->second.pop_back();
    }
    auto idle = std::chrono::steady_clock::now() - s->idle_since;
    if (idle > kMaxIdle || Dead(s->dbc)) continue;
    if (s->remote && idle > kCheckAfter && !Answers(s->dbc)) continue;
    return SessionRef(s.release(), Return);
  }
  auto s = std::make_unique<Session>();
  s->key = target.odbc;
  s->secret = target.secret;
  s->generation = generation;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, Environment(), &s->dbc))) {
    s->dbc = SQL_NULL_HDBC;
    Raise(failures::kOutOfMemory);
  }
  if (login_timeout > 0) {
    SQLSetConnectAttr(s->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(login_timeout)), 0);
  }
  Text in = target.odbc;
  SQLWCHAR out[1024];
  SQLSMALLINT out_length = 0;
  SQLRETURN rc = SQLDriverConnectW(s->dbc, nullptr, Wide(in), static_cast<SQLSMALLINT>(in.size()), out, 1024,
                                   &out_length, SQL_DRIVER_NOPROMPT);
  if (!Ok(rc)) {
    ErrorList found = Diagnostics(SQL_HANDLE_DBC, s->dbc, target.secret);
    SQLFreeHandle(SQL_HANDLE_DBC, s->dbc);
    s->dbc = SQL_NULL_HDBC;
    Failure f = DriverFailure(found, u"Connection.Open");
    if (errors != nullptr) *errors = std::move(found);
    throw f;
  }
  SQLWCHAR dbms[64] = {};
  SQLSMALLINT dbms_length = 0;
  if (Ok(SQLGetInfoW(s->dbc, SQL_DBMS_NAME, dbms, sizeof dbms, &dbms_length))) {
    Text name(reinterpret_cast<const char16_t*>(dbms), std::min<size_t>(static_cast<size_t>(dbms_length) / 2, 63));
    s->remote = Lower(name).find(u"sqlite") == Text::npos;
  }
  return SessionRef(s.release(), Return);
}

size_t IdleSessions() {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  size_t n = 0;
  for (const auto& [key, list] : pool.idle) n += list.size();
  return n;
}

}  // namespace dorvak::runtime::adodb
