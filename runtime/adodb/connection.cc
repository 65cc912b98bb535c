// The Connection's members.
#include "runtime/adodb/connection.h"

#include "runtime/adodb/errors.h"
#include "runtime/adodb/recordset.h"

namespace dorvak::runtime::adodb {
namespace {

// Serves late-bound calls on an ADO connection: a row in the member table unpacks the arguments
// for the Connection method behind it, and the methods work on one leased ODBC session. While
// session_ is empty the connection is closed, and its string and connection timeout may be set.
// Open fills session_; Execute and the transaction methods reach it through session(), which
// raises when there is none. The open-transaction flag lives on the session, not on the
// connection, so Close has to end a transaction before it lets the session go.
constexpr char16_t kNoTransaction[] = u"No transaction is active.";
constexpr char16_t kNestedTransaction[] = u"Nested transactions are not supported by this connection.";

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

Connection* C(Dispatch* s) { return static_cast<Connection*>(s); }

constexpr ParamInfo kLongValue[] = {{u"value", V::kLong}};
constexpr ParamInfo kTextValue[] = {{u"value", V::kString}};
constexpr ParamInfo kOpen[] = {{u"ConnectionString", V::kVariant, false, true},
                               {u"UserID", V::kVariant, false, true},
                               {u"Password", V::kVariant, false, true},
                               {u"Options", V::kVariant, false, true}};
constexpr ParamInfo kExecute[] = {{u"CommandText", V::kString},
                                  {u"RecordsAffected", V::kVariant, true, true},
                                  {u"Options", V::kVariant, false, true}};

constexpr MemberInfo kMembers[] = {
    {u"ConnectionString", kDispIdValue, K::kGet, {}, V::kString, {}, 1, false,
     [](Dispatch* s, Args, Variant* r) { *r = C(s)->ConnectionString(); }},
    {u"ConnectionString", kDispIdValue, K::kLet, kTextValue, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { C(s)->SetConnectionString(a[0].text_value()); }},
    {u"ConnectionTimeout", 1, K::kGet, {}, V::kLong, {}, 3, false,
     [](Dispatch* s, Args, Variant* r) { *r = C(s)->ConnectionTimeout(); }},
    {u"ConnectionTimeout", 1, K::kLet, kLongValue, V::kEmpty, {}, 4, false,
     [](Dispatch* s, Args a, Variant*) { C(s)->SetConnectionTimeout(a[0].long_value()); }},
    {u"CommandTimeout", 2, K::kGet, {}, V::kLong, {}, 5, false,
     [](Dispatch* s, Args, Variant* r) { *r = C(s)->CommandTimeout(); }},
    {u"CommandTimeout", 2, K::kLet, kLongValue, V::kEmpty, {}, 6, false,
     [](Dispatch* s, Args a, Variant*) { C(s)->SetCommandTimeout(a[0].long_value()); }},
    {u"State", 3, K::kGet, {}, V::kLong, {}, 7, false, [](Dispatch* s, Args, Variant* r) { *r = C(s)->State(); }},
    {u"Errors", 4, K::kGet, {}, V::kObject, u"Errors", 8, false,
     [](Dispatch* s, Args, Variant* r) { *r = C(s)->Errors(); }},
    {u"CursorLocation", 5, K::kGet, {}, V::kLong, {}, 9, false,
     [](Dispatch* s, Args, Variant* r) { *r = C(s)->CursorLocation(); }},
    {u"CursorLocation", 5, K::kLet, kLongValue, V::kEmpty, {}, 10, false,
     [](Dispatch* s, Args a, Variant*) { C(s)->SetCursorLocation(a[0].long_value()); }},
    {u"Provider", 6, K::kGet, {}, V::kString, {}, 11, false, [](Dispatch*, Args, Variant* r) { *r = Text(u"MSDASQL"); }},
    {u"Version", 7, K::kGet, {}, V::kString, {}, 12, false, [](Dispatch*, Args, Variant* r) { *r = Text(u"2.8"); }},
    {u"Open", 8, K::kMethod, kOpen, V::kEmpty, {}, 13, false,
     [](Dispatch* s, Args a, Variant*) { C(s)->Open(a[0], a[1], a[2]); }},
    {u"Close", 9, K::kMethod, {}, V::kEmpty, {}, 14, false, [](Dispatch* s, Args, Variant*) { C(s)->Close(); }},
    {u"Execute", 10, K::kMethod, kExecute, V::kObject, u"Recordset", 15, false,
     [](Dispatch* s, Args a, Variant* r) {
       // A variable passed by reference receives the row count through this pointer, which points
       // into the caller's own Variant. An argument that is not a reference gives null, and
       // Execute then skips the count.
       Variant* affected = a[1].IsByRef() ? &a[1].Deref() : nullptr;
       *r = ObjectResult(C(s)->Execute(a[0].text_value(), affected, a[2]));
     }},
    {u"BeginTrans", 11, K::kMethod, {}, V::kLong, {}, 16, false,
     [](Dispatch* s, Args, Variant* r) { *r = C(s)->BeginTrans(); }},
    {u"CommitTrans", 12, K::kMethod, {}, V::kEmpty, {}, 17, false,
     [](Dispatch* s, Args, Variant*) { C(s)->CommitTrans(); }},
    {u"RollbackTrans", 13, K::kMethod, {}, V::kEmpty, {}, 18, false,
     [](Dispatch* s, Args, Variant*) { C(s)->RollbackTrans(); }},
};

Text OptionalText(const Variant& v) {
  // Missing, Null and Empty all become empty text, which Open reads as not given: it falls back to
  // the stored string or leaves the login out.
  const Variant& d = v.Deref();
  return d.IsMissing() || d.IsNull() || d.IsEmpty() ? Text() : d.ToText();
}

}  // namespace

const TypeInfo& Connection::Type() {
  // One static instance, because ConnectionOf recognises a Connection by comparing this address.
  static const TypeInfo info{u"Connection", ConnectionInterface::kIid, kMembers};
  return info;
}

void Connection::SetConnectionString(const Text& s) {
  if (session_) Raise(ado_errors::kObjectOpen);
  given_ = s;
}

void Connection::SetConnectionTimeout(Long seconds) {
  if (seconds < 0) Raise(ado_errors::kInvalidArgument);
  // The value takes effect in Open, so a change on an open connection is refused. The command
  // timeout is read at each Execute and may change while open.
  if (session_) Raise(ado_errors::kObjectOpen);
  connection_timeout_ = seconds;
}

void Connection::SetCommandTimeout(Long seconds) {
  if (seconds < 0) Raise(ado_errors::kInvalidArgument);
  command_timeout_ = seconds;
}

void Connection::SetCursorLocation(Long location) {
  if (location != ado::kUseServer && location != ado::kUseClient && location != 1) Raise(ado_errors::kInvalidArgument);
  // 1, which is adUseNone in the constants table, is accepted but kept as kUseServer, so a page
  // that sets 1 reads back 2.
  cursor_location_ = location == 1 ? ado::kUseServer : location;
}

Variant Connection::Errors() { return Variant(MakeRef<ErrorsObject>(errors_)); }

void Connection::Open(const Variant& connection_string, const Variant& user, const Variant& password) {
  if (session_) Raise(ado_errors::kObjectOpen);
  Text given = OptionalText(connection_string);
  if (given.empty()) given = given_;
  if (Trim(given).empty()) Raise(ado_errors::kInvalidArgument.number, u"Connection.Open: no connection string was given");
  Text with_login = given;
  // Both go after the page's own string, and ParseConnectionString keeps the first value of a
  // keyword, so a User ID or Password already written there wins over the argument.
  Text u = OptionalText(user), p = OptionalText(password);
  // Braced, so that a ";" in them stays theirs.
  if (!u.empty()) with_login += u";User ID={" + ReplaceAll(u, u"}", u"}}") + u"}";
  // A password a;b} is written {a;b}}}: the doubled brace is read back as one and the last brace
  // closes the value.
  if (!p.empty()) with_login += u";Password={" + ReplaceAll(p, u"}", u"}}") + u"}";
  // Cleared only once the arguments are accepted. If mapping or leasing throws below, session_,
  // given_ and display_ still hold their former values.
  errors_->clear();
  OdbcTarget target = MapConnectionString(with_login);
  session_ = LeaseSession(target, connection_timeout_, errors_.get());
  // Kept without the user and password arguments, so reopening after Close needs them again.
  // ConnectionString shows display_ while open and this text once closed.
  given_ = given;
  display_ = target.display;
}

void Connection::Close() {
  if (!session_) Raise(ado_errors::kObjectClosed);
  // An unfinished transaction is rolled back by Close, not committed. The flag and the autocommit
  // setting belong to the session, so both are reset before it is released.
  if (session_->in_transaction) {
    SQLEndTran(SQL_HANDLE_DBC, session_->dbc, SQL_ROLLBACK);
    SQLSetConnectAttr(session_->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    session_->in_transaction = false;
  }
  session_.reset();
}

const SessionRef& Connection::session() const {
  if (!session_) Raise(ado_errors::kObjectClosed);
  return session_;
}

Ref<Recordset> Connection::Execute(const Text& text, Variant* records_affected, const Variant& options) {
  const Variant& o = options.Deref();
  // Without Options the type is kCmdUnspecified. Otherwise the whole number goes to StatementFor
  // unmasked, so adCmdText + adExecuteNoRecords arrives as 1 + 128 = 129.
  Long type = o.IsMissing() ? ado::kCmdUnspecified : o.ToLong();
  auto run = std::make_unique<Execution>(session(), errors_);
  run->Run(StatementFor(text, type, 0, false), {}, command_timeout_, 0, u"Connection.Execute");
  // Read before run is moved into the recordset below; afterwards the pointer is empty.
  if (records_affected != nullptr) *records_affected = run->RowsAffected();
  Ref<Recordset> rs = MakeRef<Recordset>();
  rs->Attach(Ref<Connection>(this), std::move(run), text, ado::kOpenForwardOnly, ado::kLockReadOnly, cursor_location_);
  return rs;
}

Long Connection::BeginTrans() {
  const SessionRef& s = session();
  if (s->in_transaction) Raise(ado_errors::kIllegalOperation.number, kNestedTransaction);
  // ODBC has no call to begin a transaction: with autocommit off, the next statement starts one.
  // The result is 1 for the nesting level, since a second BeginTrans is refused above.
  if (!Ok(SQLSetConnectAttr(s->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
    s->Fail(SQL_HANDLE_DBC, s->dbc, u"Connection.BeginTrans", errors_.get());
  }
  s->in_transaction = true;
  return 1;
}

void Connection::EndTransaction(SQLSMALLINT how, TextView operation) {
  const SessionRef& s = session();
  if (!s->in_transaction) Raise(ado_errors::kIllegalOperation.number, kNoTransaction);
  // A commit that fails leaves the transaction open for the page to roll back; the pool
  // rolls it back if the page does not.
  if (!Ok(SQLEndTran(SQL_HANDLE_DBC, s->dbc, how))) s->Fail(SQL_HANDLE_DBC, s->dbc, operation, errors_.get());
  // The transaction is over at this point even if autocommit cannot be restored, so the flag is
  // cleared first and a later Close or BeginTrans does not take it for open.
  s->in_transaction = false;
  if (!Ok(SQLSetConnectAttr(s->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0))) {
    s->Fail(SQL_HANDLE_DBC, s->dbc, operation, errors_.get());
  }
}

void Connection::CommitTrans() { EndTransaction(SQL_COMMIT, u"Connection.CommitTrans"); }
void Connection::RollbackTrans() { EndTransaction(SQL_ROLLBACK, u"Connection.RollbackTrans"); }

Ref<Connection> ConnectionOf(const Variant& active) {
  const Variant& a = active.Deref();
  if (a.IsObject()) {
    Ref<Dispatch> d = a.ToDispatch();
    if (!d) Raise(ado_errors::kNoCommandText);
    const TypeInfo* info = nullptr;
    // The static_cast below is valid only for a Connection, and the TypeInfo address proves it;
    // another object raises a type mismatch.
    if (!Succeeded(d->GetTypeInfo(0, &info)) || info != &Connection::Type()) Raise(failures::kTypeMismatch);
    return Ref<Connection>(static_cast<Connection*>(d.get()));
  }
  if (a.IsMissing() || a.IsEmpty() || a.IsNull()) Raise(ado_errors::kNoCommandText);
  Ref<Connection> c = MakeRef<Connection>();
  c->Open(a, Variant::Missing(), Variant::Missing());
  return c;
}

}  // namespace dorvak::runtime::adodb
