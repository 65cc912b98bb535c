// One statement run on a pooled connection with its parameters bound: the handle that a
// Recordset reads its rows from, the count of rows it changed, its further results and
// its output parameters.
#ifndef DORVAK_RUNTIME_ADODB_EXECUTION_H_
#define DORVAK_RUNTIME_ADODB_EXECUTION_H_

#include <memory>
#include <span>

#include "runtime/adodb/values.h"

namespace dorvak::runtime::adodb {

struct ParamSpec {
  Text name;
  Variant value;
  Long type = ado_type::kEmpty;
  Long size = 0;
  Bindings::Direction direction = Bindings::kInput;
};

// The statement a command of `type` (ADO's CommandTypeEnum, options bits allowed) runs:
// a table's rows, a procedure's call with `markers` parameters, the text itself. A name
// that is not a plain (optionally qualified, quoted) identifier is refused.
Text StatementFor(const Text& text, Long type, size_t markers, bool return_value);
// Letters, digits, "_", "$", "." between parts, and parts quoted with "", `` or [].
bool IsObjectName(const Text& name);

class Execution {
 public:
  Execution(SessionRef session, std::shared_ptr<ErrorList> errors);

  // Runs `sql`; `timeout` in seconds (0: none), `max_rows` 0 for all.
  void Run(const Text& sql, std::span<const ParamSpec> params, Long timeout, Long max_rows, TextView operation);
  SQLHSTMT stmt() const { return stmt_->get(); }
  bool HasColumns();
  // The rows the statement changed, -1 when the driver cannot tell.
  Long RowsAffected();
  // Moves to the statement's next result; false when there is none.
  bool NextResult();
  Variant Output(SQLUSMALLINT index) const { return bindings_.Output(index); }
  Session& session() const { return *session_; }
  const SessionRef& session_ref() const { return session_; }
  ErrorList* errors() const { return errors_.get(); }
  [[noreturn]] void Fail(TextView operation) { session_->Fail(SQL_HANDLE_STMT, stmt_->get(), operation, errors_.get()); }

 private:
  SessionRef session_;
  std::shared_ptr<ErrorList> errors_;
  std::unique_ptr<Statement> stmt_;
  Bindings bindings_;
};

}  // namespace dorvak::runtime::adodb

#endif  // DORVAK_RUNTIME_ADODB_EXECUTION_H_
