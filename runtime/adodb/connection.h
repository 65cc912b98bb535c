// ADODB.Connection: opens a pooled ODBC connection from a connection string as pages write
// it, runs statements, keeps transactions and the driver's errors.
#ifndef DORVAK_RUNTIME_ADODB_CONNECTION_H_
#define DORVAK_RUNTIME_ADODB_CONNECTION_H_

#include <memory>

#include "platform/automation/object.h"
#include "runtime/adodb/execution.h"

namespace dorvak::runtime::adodb {

class Recordset;

// ADO's enumerations as far as these objects read them.
namespace ado {
inline constexpr Long kStateClosed = 0, kStateOpen = 1;
inline constexpr Long kUseServer = 2, kUseClient = 3;
inline constexpr Long kOpenUnspecified = -1, kOpenForwardOnly = 0, kOpenKeyset = 1, kOpenDynamic = 2, kOpenStatic = 3;
inline constexpr Long kLockUnspecified = -1, kLockReadOnly = 1, kLockPessimistic = 2, kLockOptimistic = 3,
                      kLockBatchOptimistic = 4;
inline constexpr Long kCmdUnspecified = -1, kCmdText = 1, kCmdTable = 2, kCmdStoredProc = 4, kCmdUnknown = 8,
                      kCmdTableDirect = 512, kExecuteNoRecords = 128, kCmdTypeMask = 0x20F;
}  // namespace ado

using ConnectionInterface = DispatchInterface<Guid{0xdb1dd3f3, 0x9ff2, 0x4915, {0xb8, 0xf6, 0x77, 0x1c, 0xb9, 0x4e, 0x16, 0x24}}>;

class Connection final : public DispatchImpl<Connection, ConnectionInterface> {
 public:
  static const TypeInfo& Type();
  Connection() : errors_(std::make_shared<ErrorList>()) {}

  Text ConnectionString() const { return session_ ? display_ : given_; }
  void SetConnectionString(const Text& s);
  Long ConnectionTimeout() const { return connection_timeout_; }
  void SetConnectionTimeout(Long seconds);
  Long CommandTimeout() const { return command_timeout_; }
  void SetCommandTimeout(Long seconds);
  Long CursorLocation() const { return cursor_location_; }
  void SetCursorLocation(Long location);
  Long State() const { return session_ ? ado::kStateOpen : ado::kStateClosed; }
  Variant Errors();

  void Open(const Variant& connection_string, const Variant& user, const Variant& password);
  void Close();
  // Runs `text`; the rows it changed go to `records_affected` (a reference) when given.
  Ref<Recordset> Execute(const Text& text, Variant* records_affected, const Variant& options);
  Long BeginTrans();
  void CommitTrans();
  void RollbackTrans();

  // For the objects working over this connection: its session (or "closed"), its errors.
  const SessionRef& session() const;
  const std::shared_ptr<ErrorList>& errors() const { return errors_; }

 private:
  void EndTransaction(SQLSMALLINT how, TextView operation);

  Text given_;
  Text display_;
  Long connection_timeout_ = 15;
  Long command_timeout_ = 30;
  Long cursor_location_ = ado::kUseServer;
  SessionRef session_;
  std::shared_ptr<ErrorList> errors_;
};

// The connection an object's ActiveConnection names: a Connection object as it is, a
// connection string opened into a new one.
Ref<Connection> ConnectionOf(const Variant& active);

}  // namespace dorvak::runtime::adodb

#endif  // DORVAK_RUNTIME_ADODB_CONNECTION_H_
