// The Command, Parameters and Parameter objects.
#include "runtime/adodb/command.h"

#include "runtime/adodb/enumerator.h"

namespace dorvak::runtime::adodb {
namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

// Carries a script's calls on the three objects through member tables, whose handlers cast the
// Dispatch back to its class and call the method. A Command owns one Parameters list, and the list
// shares its Parameter objects with the script, so a value set there is seen by the next run.
// Command::Run is the centre: it finds the connection, fits given values into the list, turns the
// list into specs and executes the statement. Execute wraps that result in a Recordset, while
// RunCommandFor serves callers that hold the command only as a Dispatch.
Parameter* P(Dispatch* s) { return static_cast<Parameter*>(s); }
Parameters* L(Dispatch* s) { return static_cast<Parameters*>(s); }
Command* C(Dispatch* s) { return static_cast<Command*>(s); }

// Tells an argument that was passed from one left out, looking through a reference first.
bool Given(const Variant& v) { return !v.Deref().IsMissing(); }

constexpr ParamInfo kLongValue[] = {{u"value", V::kLong}};
constexpr ParamInfo kTextValue[] = {{u"value", V::kString}};
constexpr ParamInfo kAnyValue[] = {{u"value", V::kVariant}};
constexpr ParamInfo kBoolValue[] = {{u"value", V::kBoolean}};
constexpr ParamInfo kIndex[] = {{u"Index", V::kVariant}};
constexpr ParamInfo kObjectArg[] = {{u"Object", V::kVariant}};
constexpr ParamInfo kCreate[] = {{u"Name", V::kVariant, false, true},
                                 {u"Type", V::kVariant, false, true},
                                 {u"Direction", V::kVariant, false, true},
                                 {u"Size", V::kVariant, false, true},
                                 {u"Value", V::kVariant, false, true}};
// RecordsAffected is the one argument written back to the caller, and only when it arrives by
// reference; otherwise Execute gets a null pointer and skips the count.
constexpr ParamInfo kExecute[] = {{u"RecordsAffected", V::kVariant, true, true},
                                  {u"Parameters", V::kVariant, false, true},
                                  {u"Options", V::kVariant, false, true}};

// The read and write rows of a property share a dispatch id and differ in kind. Direction and Size
// are written through setters because their values are checked; the other properties are stored
// directly.
constexpr MemberInfo kParameterMembers[] = {
    {u"Value", kDispIdValue, K::kGet, {}, V::kVariant, {}, 1, false, [](Dispatch* s, Args, Variant* r) { *r = P(s)->value; }},
    {u"Value", kDispIdValue, K::kLet, kAnyValue, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { P(s)->value = a[0].Deref(); }},
    {u"Name", 1, K::kGet, {}, V::kString, {}, 3, false, [](Dispatch* s, Args, Variant* r) { *r = P(s)->name; }},
    {u"Name", 1, K::kLet, kTextValue, V::kEmpty, {}, 4, false,
     [](Dispatch* s, Args a, Variant*) { P(s)->name = a[0].text_value(); }},
    {u"Type", 2, K::kGet, {}, V::kLong, {}, 5, false, [](Dispatch* s, Args, Variant* r) { *r = P(s)->type; }},
    {u"Type", 2, K::kLet, kLongValue, V::kEmpty, {}, 6, false,
     [](Dispatch* s, Args a, Variant*) { P(s)->type = a[0].long_value(); }},
    {u"Direction", 3, K::kGet, {}, V::kLong, {}, 7, false, [](Dispatch* s, Args, Variant* r) { *r = P(s)->direction; }},
    {u"Direction", 3, K::kLet, kLongValue, V::kEmpty, {}, 8, false,
     [](Dispatch* s, Args a, Variant*) { P(s)->SetDirection(a[0].long_value()); }},
    {u"Size", 4, K::kGet, {}, V::kLong, {}, 9, false, [](Dispatch* s, Args, Variant* r) { *r = P(s)->size; }},
    {u"Size", 4, K::kLet, kLongValue, V::kEmpty, {}, 10, false,
     [](Dispatch* s, Args a, Variant*) { P(s)->SetSize(a[0].long_value()); }},
    {u"Precision", 5, K::kGet, {}, V::kLong, {}, 11, false, [](Dispatch* s, Args, Variant* r) { *r = P(s)->precision; }},
    {u"Precision", 5, K::kLet, kLongValue, V::kEmpty, {}, 12, false,
     [](Dispatch* s, Args a, Variant*) { P(s)->precision = a[0].long_value(); }},
    {u"NumericScale", 6, K::kGet, {}, V::kLong, {}, 13, false, [](Dispatch* s, Args, Variant* r) { *r = P(s)->scale; }},
    {u"NumericScale", 6, K::kLet, kLongValue, V::kEmpty, {}, 14, false,
     [](Dispatch* s, Args a, Variant*) { P(s)->scale = a[0].long_value(); }},
    {u"Attributes", 7, K::kGet, {}, V::kLong, {}, 15, false, [](Dispatch* s, Args, Variant* r) { *r = P(s)->attributes; }},
    {u"Attributes", 7, K::kLet, kLongValue, V::kEmpty, {}, 16, false,
     [](Dispatch* s, Args a, Variant*) { P(s)->attributes = a[0].long_value(); }},
    {u"AppendChunk", 8, K::kMethod, kAnyValue, V::kEmpty, {}, 17, false,
     [](Dispatch* s, Args a, Variant*) {
       Parameter* p = P(s);
       const Variant& d = a[0].Deref();
       // A chunk joins only a value of its own kind: bytes added to bytes are joined, but bytes
       // arriving when the value is text or empty become the whole value.
       if (d.IsBytes()) {
         std::string joined(p->value.IsBytes() ? p->value.bytes_value().view() : std::string_view());
         joined.append(d.bytes_value().view());
         p->value = Variant(ByteString::Copy(joined));
       } else {
         // Anything but bytes is added as text, so "ab" followed by "cd" gives "abcd".
         p->value = Variant((p->value.IsText() ? p->value.text_value() : Text()) + d.ToText());
       }
     }},
};

// Item is the default member, so a script's params(0) and params("id") both end in Find.
constexpr MemberInfo kParametersMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kIndex, V::kObject, u"Parameter", 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = ObjectResult(L(s)->Item(a[0])); }},
    {u"Count", 1, K::kGet, {}, V::kLong, {}, 2, false, [](Dispatch* s, Args, Variant* r) { *r = L(s)->Count(); }},
    {u"Append", 2, K::kMethod, kObjectArg, V::kEmpty, {}, 3, false,
     [](Dispatch* s, Args a, Variant*) { L(s)->Append(a[0]); }},
    {u"Delete", 3, K::kMethod, kIndex, V::kEmpty, {}, 4, false, [](Dispatch* s, Args a, Variant*) { L(s)->Delete(a[0]); }},
    {u"_NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 6, true,
     [](Dispatch* s, Args, Variant* r) { *r = L(s)->NewEnum(); }},
};

// State reads as closed at any time, because the command keeps no Execution: Run hands it to its
// caller.
constexpr MemberInfo kCommandMembers[] = {
    // cmd("name") is the parameter; Parameters takes no index, so that JScript reads it as
    // a property (cmd.Parameters("name") reaches its Item all the same).
    {u"Item", kDispIdValue, K::kGet, kIndex, V::kObject, u"Parameter", 1, true,
     [](Dispatch* s, Args a, Variant* r) { *r = ObjectResult(C(s)->parameters()->Item(a[0])); }},
    {u"Parameters", 10, K::kGet, {}, V::kObject, u"Parameters", 17, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(C(s)->parameters()); }},
    {u"ActiveConnection", 1, K::kGet, {}, V::kVariant, {}, 2, false,
     [](Dispatch* s, Args, Variant* r) { *r = C(s)->ActiveConnection(); }},
    {u"ActiveConnection", 1, K::kLet, kAnyValue, V::kEmpty, {}, 3, false,
     [](Dispatch* s, Args a, Variant*) { C(s)->SetActiveConnection(a[0]); }},
    {u"CommandText", 2, K::kGet, {}, V::kString, {}, 4, false, [](Dispatch* s, Args, Variant* r) { *r = C(s)->CommandText(); }},
    {u"CommandText", 2, K::kLet, kTextValue, V::kEmpty, {}, 5, false,
     [](Dispatch* s, Args a, Variant*) { C(s)->SetCommandText(a[0].text_value()); }},
    {u"CommandType", 3, K::kGet, {}, V::kLong, {}, 6, false, [](Dispatch* s, Args, Variant* r) { *r = C(s)->CommandType(); }},
    {u"CommandType", 3, K::kLet, kLongValue, V::kEmpty, {}, 7, false,
     [](Dispatch* s, Args a, Variant*) { C(s)->SetCommandType(a[0].long_value()); }},
    {u"CommandTimeout", 4, K::kGet, {}, V::kLong, {}, 8, false,
     [](Dispatch* s, Args, Variant* r) { *r = C(s)->CommandTimeout(); }},
    {u"CommandTimeout", 4, K::kLet, kLongValue, V::kEmpty, {}, 9, false,
     [](Dispatch* s, Args a, Variant*) { C(s)->SetCommandTimeout(a[0].long_value()); }},
    {u"Prepared", 5, K::kGet, {}, V::kBoolean, {}, 10, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(C(s)->prepared); }},
    {u"Prepared", 5, K::kLet, kBoolValue, V::kEmpty, {}, 11, false,
     [](Dispatch* s, Args a, Variant*) { C(s)->prepared = a[0].long_value() != 0; }},
    {u"Name", 6, K::kGet, {}, V::kString, {}, 12, false, [](Dispatch* s, Args, Variant* r) { *r = C(s)->name; }},
    {u"Name", 6, K::kLet, kTextValue, V::kEmpty, {}, 13, false,
     [](Dispatch* s, Args a, Variant*) { C(s)->name = a[0].text_value(); }},
    {u"State", 7, K::kGet, {}, V::kLong, {}, 14, false, [](Dispatch*, Args, Variant* r) { *r = ado::kStateClosed; }},
    {u"CreateParameter", 8, K::kMethod, kCreate, V::kObject, u"Parameter", 15, false,
     [](Dispatch* s, Args a, Variant* r) { *r = ObjectResult(C(s)->CreateParameter(a[0], a[1], a[2], a[3], a[4])); }},
    {u"Execute", 9, K::kMethod, kExecute, V::kObject, u"Recordset", 16, false,
     [](Dispatch* s, Args a, Variant* r) {
       *r = ObjectResult(C(s)->Execute(a[0].IsByRef() ? &a[0].Deref() : nullptr, a[1], a[2]));
     }},
};

}  // namespace

// The static is built once, and its address serves as the class's identity: Append compares type
// information by pointer, as IsCommand does for Command.
const TypeInfo& Parameter::Type() {
  static const TypeInfo info{u"Parameter", ParameterInterface::kIid, kParameterMembers};
  return info;
}
const TypeInfo& Parameters::Type() {
  static const TypeInfo info{u"Parameters", ParametersInterface::kIid, kParametersMembers};
  return info;
}
const TypeInfo& Command::Type() {
  static const TypeInfo info{u"Command", CommandInterface::kIid, kCommandMembers};
  return info;
}

void Parameter::SetDirection(Long d) {
  // The upper bound also keeps the cast to Bindings::Direction in Spec within the enum. A refused
  // value leaves the old direction in place.
  if (d < 0 || d > Bindings::kReturnValue) Raise(ado_errors::kInvalidArgument);
  // Zero is accepted and stored as input, so the comparisons in Run never meet it.
  direction = d == 0 ? Bindings::kInput : d;
}

void Parameter::SetSize(Long s) {
  if (s < 0) Raise(ado_errors::kInvalidArgument);
  size = s;
}

ParamSpec Parameter::Spec() const {
  return ParamSpec{name, value, type, size, static_cast<Bindings::Direction>(direction)};
}

// Gives the position of a parameter by name or by number, and raises when there is none, so
// callers can use the result without a check.
size_t Parameters::Find(const Variant& index) const {
  const Variant& i = index.Deref();
  if (i.IsText()) {
    Text wanted = Lower(i.text_value());
    for (size_t k = 0; k < items_.size(); ++k) {
      // Case is ignored and the first match wins; Append does not refuse a name that is already
      // there. Text is taken as a name even when it holds digits.
      if (Lower(items_[k]->name) == wanted) return k;
    }
    Raise(ado_errors::kItemNotFound);
  }
  Long n = i.ToLong();
  // Numbers count from zero: with two parameters, 0 and 1 are found, while 2 and -1 raise.
  if (n < 0 || static_cast<size_t>(n) >= items_.size()) Raise(ado_errors::kItemNotFound);
  return static_cast<size_t>(n);
}

Ref<Parameter> Parameters::Item(const Variant& index) const { return items_[Find(index)]; }

void Parameters::Append(const Variant& parameter) {
  Ref<Dispatch> d = parameter.Deref().ToDispatch();
  const TypeInfo* info = nullptr;
  // The null test must come first, since the next one calls through the pointer. The type test is
  // what makes the static_cast below valid.
  if (!d || !Succeeded(d->GetTypeInfo(0, &info)) || info != &Parameter::Type()) Raise(failures::kTypeMismatch);
  items_.push_back(Ref<Parameter>(static_cast<Parameter*>(d.get())));
}

// Find raises before erase can see a bad position. Later parameters move down by one, and so do
// their markers in the statement.
void Parameters::Delete(const Variant& index) { items_.erase(items_.begin() + static_cast<ptrdiff_t>(Find(index))); }

// The enumerator gets its own list of references, so adding or deleting parameters during a loop
// does not disturb it, while changes to a parameter itself are seen.
Variant Parameters::NewEnum() const {
  std::vector<Variant> items;
  for (const auto& p : items_) items.push_back(Variant(p));
  return EnumerateItems(std::move(items));
}

// An open connection is preferred to the text it came from. With neither, the result is a null
// object, not an empty value.
Variant Command::ActiveConnection() const {
  if (connection_) return Variant(connection_);
  if (!pending_connection_.IsEmpty()) return pending_connection_;
  return Variant(Ref<Dispatch>());
}

// An object takes effect at once, and a null one clears the connection. Text is only kept, and
// becomes a connection at the first Run. Each branch clears the other field, so an earlier setting
// cannot come back.
void Command::SetActiveConnection(const Variant& v) {
  const Variant& d = v.Deref();
  if (d.IsObject()) {
    // If ConnectionOf fails, neither field has changed yet.
    connection_ = d.ToDispatch() ? ConnectionOf(d) : Ref<Connection>();
    pending_connection_ = Variant();
  } else {
    connection_ = nullptr;
    pending_connection_ = d.IsNull() || d.IsEmpty() ? Variant() : Variant(d.ToText());
  }
}

void Command::SetCommandType(Long t) {
  // Only the bits that name the kind are checked; the whole value is stored, with any option bits
  // beside them. The unspecified value is let through by its own test.
  Long kind = t & ado::kCmdTypeMask;
  if (t != ado::kCmdUnspecified && kind != ado::kCmdText && kind != ado::kCmdTable && kind != ado::kCmdStoredProc &&
      kind != ado::kCmdUnknown && kind != ado::kCmdTableDirect) {
    Raise(ado_errors::kInvalidArgument);
  }
  type_ = t;
}

void Command::SetCommandTimeout(Long t) {
  // Zero is accepted; a negative value raises and the old timeout stays.
  if (t < 0) Raise(ado_errors::kInvalidArgument);
  timeout_ = t;
}

// An argument left out keeps the Parameter's default. The new object belongs to no list until the
// script passes it to Append.
Ref<Parameter> Command::CreateParameter(const Variant& name_arg, const Variant& type, const Variant& direction,
                                        const Variant& size, const Variant& value) {
  Ref<Parameter> p = MakeRef<Parameter>();
  if (Given(name_arg)) p->name = name_arg.Deref().ToText();
  if (Given(type)) p->type = type.Deref().ToLong();
  if (Given(direction)) p->SetDirection(direction.Deref().ToLong());
  if (Given(size)) p->SetSize(size.Deref().ToLong());
  // The value behind a reference is stored, so later changes to the caller's variable do not reach
  // the parameter.
  if (Given(value)) p->value = value.Deref();
  return p;
}

std::unique_ptr<Execution> Command::Run(Ref<Connection> fallback, Ref<Connection>* used, const Variant& values,
                                        Long options, Long max_rows) {
  // The connection made from text is kept, so later runs use the same one. The fallback below
  // serves this run only and is not stored.
  if (!connection_ && !pending_connection_.IsEmpty()) connection_ = ConnectionOf(pending_connection_);
  Ref<Connection> connection = connection_ ? connection_ : fallback;
  if (!connection) Raise(ado_errors::kNoCommandText);
  // Trim serves the test alone; the text goes on unchanged. Failing here leaves the parameter list
  // untouched.
  if (Trim(text_).empty()) Raise(ado_errors::kInvalidArgument.number, u"Command.Execute: CommandText is empty");
  // Values given to Execute replace the parameters' values in order.
  std::vector<Ref<Parameter>>& items = parameters_->items();
  if (Given(values)) {
    const Variant& v = values.Deref();
    // A single value is treated as a list of one.
    std::vector<Variant> list = v.type() == VarType::kArray ? v.array_value()->items : std::vector<Variant>{v};
    size_t at = 0;
    // With the parameters (return value, a, b) and the values 7, 8, 9, the return value is
    // skipped, a gets 7, b gets 8, and 9 goes into a new unnamed parameter. With fewer values, the
    // remaining parameters keep theirs.
    for (const Variant& item : list) {
      while (at < items.size() && items[at]->direction == Bindings::kReturnValue) ++at;
      // The list is the command's own, so a parameter added here is still there at the next run.
      if (at >= items.size()) items.push_back(MakeRef<Parameter>());
      items[at++]->value = item.Deref();
    }
  }
  std::vector<ParamSpec> specs;
  bool return_value = false;
  for (size_t i = 0; i < items.size(); ++i) {
    // Markers are matched by position, so the specs must keep the order of the list.
    specs.push_back(items[i]->Spec());
    if (items[i]->direction == Bindings::kReturnValue) {
      // In an ODBC procedure call the marker for the return value comes before the arguments.
      if (i != 0) Raise(ado_errors::kInvalidArgument.number, u"Command: a return value must be the first parameter");
      return_value = true;
    }
  }
  // Options that name a kind override CommandType for this run. The -1 of a missing argument, or
  // options without kind bits, leave type_ in force.
  Long type = options >= 0 && (options & ado::kCmdTypeMask) != 0 ? options : type_;
  auto run = std::make_unique<Execution>(connection->session(), connection->errors());
  run->Run(StatementFor(text_, type, specs.size(), return_value), specs, timeout_, max_rows, u"Command.Execute");
  // ODBC promises output values only once the results have been read, so they are not fetched
  // while rows are waiting.
  if (!run->HasColumns()) {
    for (size_t i = 0; i < items.size(); ++i) {
      // ODBC counts parameters from 1, so the item at position 0 is read as output 1.
      if (items[i]->direction != Bindings::kInput) items[i]->value = run->Output(static_cast<SQLUSMALLINT>(i + 1));
    }
  }
  *used = connection;
  return run;
}

Ref<Recordset> Command::Execute(Variant* records_affected, const Variant& values, const Variant& options) {
  const Variant& o = options.Deref();
  Ref<Connection> connection;
  // No fallback is given, so the command needs a connection of its own here.
  std::unique_ptr<Execution> run = Run(nullptr, &connection, values, o.IsMissing() ? -1 : o.ToLong(), 0);
  // The count must be read before the Execution is moved into the Recordset below.
  if (records_affected != nullptr) *records_affected = run->RowsAffected();
  Ref<Recordset> rs = MakeRef<Recordset>();
  rs->Attach(connection, std::move(run), text_, ado::kOpenForwardOnly, ado::kLockReadOnly, connection->CursorLocation());
  return rs;
}

// Accepts null. CommandTextOf and RunCommandFor cast without a test, so their callers must have a
// true answer from here first.
bool IsCommand(Dispatch* d) {
  const TypeInfo* info = nullptr;
  return d != nullptr && Succeeded(d->GetTypeInfo(0, &info)) && info == &Command::Type();
}

Text CommandTextOf(Dispatch* command) { return static_cast<Command*>(command)->CommandText(); }

std::unique_ptr<Execution> RunCommandFor(Dispatch* command, Ref<Connection> fallback, Ref<Connection>* used,
                                         Text* source, Long max_rows) {
  Command* c = static_cast<Command*>(command);
  *source = c->CommandText();
  // No values are passed and the options are -1, so the command runs with its own parameters and
  // type. The source text was set before this, so the caller has it even when the run fails.
  return c->Run(std::move(fallback), used, Variant::Missing(), -1, max_rows);
}

}  // namespace dorvak::runtime::adodb
