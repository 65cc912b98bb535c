// Running a statement.
#include "runtime/adodb/execution.h"

#include "runtime/adodb/connection.h"

namespace dorvak::runtime::adodb {
// Builds the SQL for a command and runs it on one statement handle. StatementFor checks names with
// IsObjectName before placing them in SQL, Run binds the parameters and executes, and HasColumns,
// RowsAffected and NextResult then query that same handle, so they belong after Run. Failures go
// through Fail, which hands the session the statement and the shared error list.
bool IsObjectName(const Text& name) {
  if (name.empty()) return false;
  char16_t close = 0;
  for (char16_t c : name) {
    if (close != 0) {
      if (c == close) close = 0;
      continue;
    }
    if (c == u'"' || c == u'`') {
      close = c;
    } else if (c == u'[') {
      close = u']';
    } else if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
                 c == u'$' || c == u'.' || c > 0x7F)) {
      return false;
    }
  }
  return close == 0;
}

Text StatementFor(const Text& text, Long type, size_t markers, bool return_value) {
  // A negative type counts as unknown, and so does one with nothing left once the mask has removed
  // the option bits.
  Long kind = type < 0 ? ado::kCmdUnknown : type & ado::kCmdTypeMask;
  if (kind == 0) kind = ado::kCmdUnknown;
  Text name = Trim(text);
  // A space anywhere, even inside brackets, makes the text a statement here; "[Order Details]" is
  // taken as a table only when the type says so.
  if (kind == ado::kCmdUnknown || kind == ado::kCmdUnspecified) {
    // A single name is a table, as the classic providers guess it.
    kind = IsObjectName(name) && name.find(u' ') == Text::npos ? ado::kCmdTable : ado::kCmdText;
  }
  if (kind == ado::kCmdTable || kind == ado::kCmdTableDirect || kind == ado::kCmdStoredProc) {
    if (!IsObjectName(name)) {
      Raise(ado_errors::kInvalidArgument.number, u"\"" + name + u"\" is not the name of a table or procedure");
    }
    if (kind != ado::kCmdStoredProc) return u"SELECT * FROM " + name;
    Text call = return_value ? u"{? = call " : u"{call ";
    call += name;
    // The return value uses one marker of its own. Three markers with a return value give "{? =
    // call p(?, ?)}", and with no arguments left the parentheses are omitted.
    size_t args = markers - (return_value && markers > 0 ? 1 : 0);
    if (args > 0) {
      call += u"(";
      for (size_t i = 0; i < args; ++i) call += i == 0 ? u"?" : u", ?";
      call += u")";
    }
    return call + u"}";
  }
  return text;
}

// The statement is made from the member session_, as the parameter has already been moved from.
// This relies on session_ being declared before stmt_, an order that also frees the statement
// before the session is released.
Execution::Execution(SessionRef session, std::shared_ptr<ErrorList> errors)
    : session_(std::move(session)), errors_(std::move(errors)), stmt_(std::make_unique<Statement>(session_->dbc)) {}

void Execution::Run(const Text& sql, std::span<const ParamSpec> params, Long timeout, Long max_rows,
                    TextView operation) {
  SQLHSTMT s = stmt_->get();
  if (timeout > 0) SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), 0);
  if (max_rows > 0) SQLSetStmtAttr(s, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(max_rows)), 0);
  for (size_t i = 0; i < params.size(); ++i) {
    const ParamSpec& p = params[i];
    // ODBC numbers parameters from 1, hence i + 1.
    bindings_.Bind(s, static_cast<SQLUSMALLINT>(i + 1), p.value, p.type, p.size, p.direction, *session_, errors_.get());
  }
  Text text = sql;
  SQLRETURN rc = SQLExecDirectW(s, Wide(text), static_cast<SQLINTEGER>(text.size()));
  // ODBC reports SQL_NO_DATA when an update or delete touches no rows, which is not a failure.
  if (!Ok(rc) && rc != SQL_NO_DATA) Fail(operation);
}

bool Execution::HasColumns() {
  SQLSMALLINT count = 0;
  if (!Ok(SQLNumResultCols(stmt_->get(), &count))) Fail(u"reading the columns");
  return count > 0;
}

Long Execution::RowsAffected() {
  SQLLEN count = -1;
  if (!Ok(SQLRowCount(stmt_->get(), &count))) return -1;
  // The driver's count may be wider than Long, so 5,000,000,000 is reported as 2,147,483,647
  // rather than wrapping.
  return static_cast<Long>(std::clamp<SQLLEN>(count, -1, INT32_MAX));
}

bool Execution::NextResult() {
  SQLRETURN rc = SQLMoreResults(stmt_->get());
  if (rc == SQL_NO_DATA) return false;
  if (!Ok(rc)) Fail(u"Recordset.NextRecordset");
  return true;
}

}  // namespace dorvak::runtime::adodb
