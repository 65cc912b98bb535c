// ADODB.Command with its Parameters: a statement with "?" markers whose values are bound
// (a value with a quote in it is data, never SQL), a table, or a stored procedure's call
// with input, output and return parameters.
#ifndef DORVAK_RUNTIME_ADODB_COMMAND_H_
#define DORVAK_RUNTIME_ADODB_COMMAND_H_

#include <vector>

#include "runtime/adodb/recordset.h"

namespace dorvak::runtime::adodb {

using ParameterInterface = DispatchInterface<Guid{0xc530cdea, 0x90b9, 0x42ba, {0x83, 0xa6, 0xa7, 0x38, 0x68, 0x35, 0x2e, 0x22}}>;
using ParametersInterface = DispatchInterface<Guid{0x92e22c02, 0xcac0, 0x4bfc, {0x88, 0xba, 0xcb, 0xac, 0x82, 0x89, 0x34, 0x52}}>;
using CommandInterface = DispatchInterface<Guid{0x35fb7730, 0x2ea7, 0x4e73, {0x99, 0xa1, 0x4f, 0x15, 0xf8, 0x20, 0x15, 0xca}}>;

class Parameter final : public DispatchImpl<Parameter, ParameterInterface> {
 public:
  static const TypeInfo& Type();
  Parameter() = default;

  Text name;
  Long type = ado_type::kEmpty;
  Long direction = Bindings::kInput;
  Long size = 0;
  Variant value;
  Long precision = 0;
  Long scale = 0;
  Long attributes = 0;

  void SetDirection(Long d);
  void SetSize(Long s);
  ParamSpec Spec() const;
};

class Parameters final : public DispatchImpl<Parameters, ParametersInterface> {
 public:
  static const TypeInfo& Type();
  Parameters() = default;

  Long Count() const { return static_cast<Long>(items_.size()); }
  Ref<Parameter> Item(const Variant& index) const;
  void Append(const Variant& parameter);
  void Delete(const Variant& index);
  Variant NewEnum() const;
  std::vector<Ref<Parameter>>& items() { return items_; }

 private:
  size_t Find(const Variant& index) const;
  std::vector<Ref<Parameter>> items_;
};

class Command final : public DispatchImpl<Command, CommandInterface> {
 public:
  static const TypeInfo& Type();
  Command() : parameters_(MakeRef<Parameters>()) {}

  Variant ActiveConnection() const;
  void SetActiveConnection(const Variant& v);
  Text CommandText() const { return text_; }
  void SetCommandText(const Text& t) { text_ = t; }
  Long CommandType() const { return type_; }
  void SetCommandType(Long t);
  Long CommandTimeout() const { return timeout_; }
  void SetCommandTimeout(Long t);
  bool prepared = false;
  Text name;
  Ref<Parameters> parameters() const { return parameters_; }

  Ref<Parameter> CreateParameter(const Variant& name, const Variant& type, const Variant& direction,
                                 const Variant& size, const Variant& value);
  Ref<Recordset> Execute(Variant* records_affected, const Variant& values, const Variant& options);

  // Runs the command on its connection (or `fallback` when it has none); `used` receives
  // the connection, output parameters their values when the statement gives no rows.
  std::unique_ptr<Execution> Run(Ref<Connection> fallback, Ref<Connection>* used, const Variant& values,
                                 Long options, Long max_rows);

 private:
  Ref<Connection> connection_;
  Variant pending_connection_;
  Text text_;
  Long type_ = ado::kCmdUnknown;
  Long timeout_ = 30;
  Ref<Parameters> parameters_;
};

bool IsCommand(Dispatch* d);
Text CommandTextOf(Dispatch* command);
std::unique_ptr<Execution> RunCommandFor(Dispatch* command, Ref<Connection> fallback, Ref<Connection>* used,
                                         Text* source, Long max_rows);

}  // namespace dorvak::runtime::adodb

#endif  // DORVAK_RUNTIME_ADODB_COMMAND_H_
