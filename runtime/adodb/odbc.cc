// The environment, diagnostics and statement handles.
#include "runtime/adodb/odbc.h"

namespace dorvak::runtime::adodb {

SQLHENV Environment() {
  // The lambda runs once, on the first call, and the language makes concurrent first calls wait
  // for it. A failed allocation is kept as the null handle, so later calls raise again instead of
  // retrying.
  static const SQLHENV env = []() -> SQLHENV {
    SQLHENV e = SQL_NULL_HENV;
    if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e))) return SQL_NULL_HENV;
    // ODBC wants the version set before a connection handle is allocated from this environment.
    SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return e;
  }();
  if (env == SQL_NULL_HENV) Raise(ado_errors::kProviderNotFound);
  return env;
}

ErrorList Diagnostics(SQLSMALLINT type, SQLHANDLE handle, const Text& secret) {
  ErrorList out;
  // ODBC numbers diagnostic records from 1. The loop ends at the first number without a record, or
  // after 63 records.
  for (SQLSMALLINT i = 1; i < 64; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[2048];
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, message, 2048, &length);
    if (!Ok(rc)) break;
    ErrorRecord r;
    r.number = ado_errors::kProvider;
    r.native_error = native;
    r.sql_state.assign(reinterpret_cast<const char16_t*>(state), 5);
    // The driver reports the full message length even when it had to cut the text. A length of
    // 3000 becomes 2047, the buffer's 2048 characters less the terminator.
    length = std::min<SQLSMALLINT>(length, 2047);
    r.description.assign(reinterpret_cast<const char16_t*>(message), static_cast<size_t>(length));
    if (!secret.empty()) r.description = ReplaceAll(r.description, secret, u"********");
    r.source = u"Microsoft OLE DB Provider for ODBC Drivers";
    out.push_back(std::move(r));
  }
  return out;
}

bool SaysConnectionLost(const ErrorList& errors) {
  for (const ErrorRecord& r : errors) {
    if (r.sql_state.starts_with(u"08") || r.sql_state == u"57P01" || r.sql_state == u"57P02" ||
        r.sql_state == u"57P03") {
      return true;
    }
    // MariaDB's "server has gone away" and "lost connection" come as HY000.
    if (r.native_error == 2006 || r.native_error == 2013) return true;
  }
  return false;
}

Failure DriverFailure(const ErrorList& errors, TextView operation) {
  Text text;
  for (const ErrorRecord& r : errors) {
    if (!text.empty()) text += u"; ";
    text += r.description + u" (SQLSTATE " + r.sql_state + u")";
  }
  if (text.empty()) text = u"the driver reported a failure without a message";
  return Failure{ado_errors::kProvider, Text(operation) + u": " + text};
}

Statement::Statement(SQLHDBC dbc) {
  if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_))) {
    // A failed allocation leaves its records on the parent handle, so they are read from the
    // connection.
    ErrorList errors = Diagnostics(SQL_HANDLE_DBC, dbc);
    stmt_ = SQL_NULL_HSTMT;
    throw DriverFailure(errors, u"allocating a statement");
  }
}

Statement::~Statement() {
  if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

}  // namespace dorvak::runtime::adodb
