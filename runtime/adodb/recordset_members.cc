// The Recordset's type-info table: its members as pages call them.
#include "runtime/adodb/recordset.h"

namespace dorvak::runtime::adodb {
namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

// Connects the names pages use on a recordset to the C++ methods behind them. A call arrives as a
// Dispatch pointer with a span of arguments; the matching table row's lambda casts the pointer
// back, reads the arguments by position, calls the method and stores a result, if there is one, in
// r. Argument positions follow the row's ParamInfo array, so an array and the lambdas that use it
// must change together. The cast is unchecked and holds only when s really is a Recordset. No
// state is kept here: rows, position and edits live in the object.
Recordset* R(Dispatch* s) { return static_cast<Recordset*>(s); }

// The lambdas read this argument with long_value() rather than ToLong(), so they rely on it
// already being a Long, as declared here. Declaring it kVariant would mean converting in each of
// those lambdas. Supports shares the array with the property setters.
constexpr ParamInfo kLongValue[] = {{u"value", V::kLong}};
// Left as a Variant so that the setter sees what the page really assigned. ActiveConnection, for
// one, can be given a connection string, and Filter starts out holding the Long 0 but is not
// limited to numbers.
constexpr ParamInfo kAnyValue[] = {{u"value", V::kVariant}};
constexpr ParamInfo kTextValue[] = {{u"value", V::kString}};
constexpr ParamInfo kIndex[] = {{u"Index", V::kVariant}};
// The assigned value comes after the index: rs("price") = 5 reaches the lambda as a[0] = "price"
// and a[1] = 5.
constexpr ParamInfo kIndexValue[] = {{u"Index", V::kVariant}, {u"value", V::kVariant}};
// All five are optional, because source, connection, cursor type and lock type can also be set as
// properties before Open. The lambda still indexes a[0] to a[4] on each call, so the span must
// have a slot for an omitted argument too, and Open has to tell a missing one from a given one.
constexpr ParamInfo kOpen[] = {{u"Source", V::kVariant, false, true},
                               {u"ActiveConnection", V::kVariant, false, true},
                               {u"CursorType", V::kVariant, false, true},
                               {u"LockType", V::kVariant, false, true},
                               {u"Options", V::kVariant, false, true}};
// The count is required and read directly as a Long, while Start goes to Move untouched, missing
// or not.
constexpr ParamInfo kMove[] = {{u"NumRecords", V::kLong}, {u"Start", V::kVariant, false, true}};
// AddNew and Update share this shape: a field or fields first, then the matching values.
constexpr ParamInfo kTwoOptional[] = {{u"Fields", V::kVariant, false, true}, {u"Values", V::kVariant, false, true}};
// Shared by Delete, UpdateBatch and CancelBatch; of these, Delete is the one that passes the value
// on.
constexpr ParamInfo kOptionalAffect[] = {{u"AffectRecords", V::kVariant, false, true}};
constexpr ParamInfo kGetRows[] = {{u"Rows", V::kVariant, false, true},
                                  {u"Start", V::kVariant, false, true},
                                  {u"Fields", V::kVariant, false, true}};
// The delimiters and the null text are Variants, not strings, so that GetString can tell an
// omitted one from an empty string that the page passed on purpose.
constexpr ParamInfo kGetString[] = {{u"StringFormat", V::kVariant, false, true},
                                    {u"NumRows", V::kVariant, false, true},
                                    {u"ColumnDelimeter", V::kVariant, false, true},
                                    {u"RowDelimeter", V::kVariant, false, true},
                                    {u"NullExpr", V::kVariant, false, true}};
// SkipRecords and SearchDirection end up as Longs but are declared as Variants, since a Long could
// not show that the argument was left out. LongArg supplies the defaults: a call with only the
// criteria "id = 7" becomes Find("id = 7", 0, 1, missing).
constexpr ParamInfo kFind[] = {{u"Criteria", V::kString},
                               {u"SkipRecords", V::kVariant, false, true},
                               {u"SearchDirection", V::kVariant, false, true},
                               {u"Start", V::kVariant, false, true}};
// By reference as well as optional, since the count goes back through the caller's variable. When
// the argument is not a reference, as when it is omitted, the lambda passes nullptr and no count
// is handed back.
constexpr ParamInfo kNextRecordset[] = {{u"RecordsAffected", V::kVariant, true, true}};
constexpr ParamInfo kOptionalOptions[] = {{u"Options", V::kVariant, false, true}};

// Dereferences first, because a page may pass a variable, and the test for a missing argument must
// look at the value behind it. Only an omitted argument gets the fallback: with a fallback of 1,
// omission gives 1 but an explicit 0 stays 0. Anything else goes through ToLong, including Empty
// and Null.
Long LongArg(const Variant& v, Long fallback) {
  const Variant& d = v.Deref();
  return d.IsMissing() ? fallback : d.ToLong();
}

// The get and let rows of a property share one dispatch id and differ in kind, so a new setter
// must reuse its getter's id. Let rows declare kEmpty and leave the result alone. EOF, BOF,
// RecordCount, PageCount, State and EditMode have no let row and so are read-only to pages. bool
// results go through Variant::Bool to match the declared kBoolean. UpdateBatch runs Update with
// both arguments missing and CancelBatch runs CancelUpdate, so a change to either method also
// changes its batch form.
constexpr MemberInfo kMembers[] = {
    // rs("name") and rs("name") = v: the default member takes the field's index, and Fields
    // itself none, so that JScript reads rs.Fields as a property.
    {u"Collect", kDispIdValue, K::kGet, kIndex, V::kObject, u"Field", 1, true,
     [](Dispatch* s, Args a, Variant* r) { *r = R(s)->Fields(a[0]); }},
    {u"Collect", kDispIdValue, K::kLet, kIndexValue, V::kEmpty, {}, 2, true,
     [](Dispatch* s, Args a, Variant*) { R(s)->SetField(a[0], a[1]); }},
    {u"Fields", 40, K::kGet, {}, V::kObject, u"Fields", 55, false,
     [](Dispatch* s, Args, Variant* r) { *r = R(s)->Fields(Variant::Missing()); }},
    {u"EOF", 1, K::kGet, {}, V::kBoolean, {}, 3, false, [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(R(s)->Eof()); }},
    {u"BOF", 2, K::kGet, {}, V::kBoolean, {}, 4, false, [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(R(s)->Bof()); }},
    {u"RecordCount", 3, K::kGet, {}, V::kLong, {}, 5, false, [](Dispatch* s, Args, Variant* r) { *r = R(s)->RecordCount(); }},
    {u"AbsolutePosition", 4, K::kGet, {}, V::kLong, {}, 6, false,
     [](Dispatch* s, Args, Variant* r) { *r = R(s)->AbsolutePosition(); }},
    {u"AbsolutePosition", 4, K::kLet, kLongValue, V::kEmpty, {}, 7, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->SetAbsolutePosition(a[0].long_value()); }},
    {u"PageSize", 5, K::kGet, {}, V::kLong, {}, 8, false, [](Dispatch* s, Args, Variant* r) { *r = R(s)->PageSize(); }},
    {u"PageSize", 5, K::kLet, kLongValue, V::kEmpty, {}, 9, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->SetPageSize(a[0].long_value()); }},
    {u"PageCount", 6, K::kGet, {}, V::kLong, {}, 10, false, [](Dispatch* s, Args, Variant* r) { *r = R(s)->PageCount(); }},
    {u"AbsolutePage", 7, K::kGet, {}, V::kLong, {}, 11, false,
     [](Dispatch* s, Args, Variant* r) { *r = R(s)->AbsolutePage(); }},
    {u"AbsolutePage", 7, K::kLet, kLongValue, V::kEmpty, {}, 12, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->SetAbsolutePage(a[0].long_value()); }},
    {u"State", 8, K::kGet, {}, V::kLong, {}, 13, false, [](Dispatch* s, Args, Variant* r) { *r = R(s)->State(); }},
    {u"Source", 9, K::kGet, {}, V::kString, {}, 14, false, [](Dispatch* s, Args, Variant* r) { *r = R(s)->Source(); }},
    {u"Source", 9, K::kLet, kAnyValue, V::kEmpty, {}, 15, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->SetSource(a[0]); }},
    {u"ActiveConnection", 10, K::kGet, {}, V::kVariant, {}, 16, false,
     [](Dispatch* s, Args, Variant* r) { *r = R(s)->ActiveConnection(); }},
    {u"ActiveConnection", 10, K::kLet, kAnyValue, V::kEmpty, {}, 17, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->SetActiveConnection(a[0]); }},
    {u"CursorType", 11, K::kGet, {}, V::kLong, {}, 18, false, [](Dispatch* s, Args, Variant* r) { *r = R(s)->CursorType(); }},
    {u"CursorType", 11, K::kLet, kLongValue, V::kEmpty, {}, 19, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->SetCursorType(a[0].long_value()); }},
    {u"LockType", 12, K::kGet, {}, V::kLong, {}, 20, false, [](Dispatch* s, Args, Variant* r) { *r = R(s)->LockType(); }},
    {u"LockType", 12, K::kLet, kLongValue, V::kEmpty, {}, 21, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->SetLockType(a[0].long_value()); }},
    {u"CursorLocation", 13, K::kGet, {}, V::kLong, {}, 22, false,
     [](Dispatch* s, Args, Variant* r) { *r = R(s)->CursorLocation(); }},
    {u"CursorLocation", 13, K::kLet, kLongValue, V::kEmpty, {}, 23, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->SetCursorLocation(a[0].long_value()); }},
    {u"MaxRecords", 14, K::kGet, {}, V::kLong, {}, 24, false, [](Dispatch* s, Args, Variant* r) { *r = R(s)->MaxRecords(); }},
    {u"MaxRecords", 14, K::kLet, kLongValue, V::kEmpty, {}, 25, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->SetMaxRecords(a[0].long_value()); }},
    {u"CacheSize", 15, K::kGet, {}, V::kLong, {}, 26, false, [](Dispatch* s, Args, Variant* r) { *r = R(s)->CacheSize(); }},
    {u"CacheSize", 15, K::kLet, kLongValue, V::kEmpty, {}, 27, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->SetCacheSize(a[0].long_value()); }},
    {u"Filter", 16, K::kGet, {}, V::kVariant, {}, 28, false, [](Dispatch* s, Args, Variant* r) { *r = R(s)->Filter(); }},
    {u"Filter", 16, K::kLet, kAnyValue, V::kEmpty, {}, 29, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->SetFilter(a[0]); }},
    {u"Sort", 17, K::kGet, {}, V::kString, {}, 30, false, [](Dispatch* s, Args, Variant* r) { *r = R(s)->Sort(); }},
    {u"Sort", 17, K::kLet, kTextValue, V::kEmpty, {}, 31, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->SetSort(a[0].text_value()); }},
    {u"EditMode", 18, K::kGet, {}, V::kLong, {}, 32, false, [](Dispatch* s, Args, Variant* r) { *r = R(s)->EditMode(); }},
    {u"Bookmark", 19, K::kGet, {}, V::kVariant, {}, 33, false, [](Dispatch* s, Args, Variant* r) { *r = R(s)->Bookmark(); }},
    {u"Bookmark", 19, K::kLet, kAnyValue, V::kEmpty, {}, 34, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->SetBookmark(a[0]); }},
    {u"Open", 20, K::kMethod, kOpen, V::kEmpty, {}, 35, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->Open(a[0], a[1], a[2], a[3], a[4]); }},
    {u"Close", 21, K::kMethod, {}, V::kEmpty, {}, 36, false, [](Dispatch* s, Args, Variant*) { R(s)->Close(); }},
    {u"MoveNext", 22, K::kMethod, {}, V::kEmpty, {}, 37, false, [](Dispatch* s, Args, Variant*) { R(s)->MoveNext(); }},
    {u"MovePrevious", 23, K::kMethod, {}, V::kEmpty, {}, 38, false,
     [](Dispatch* s, Args, Variant*) { R(s)->MovePrevious(); }},
    {u"MoveFirst", 24, K::kMethod, {}, V::kEmpty, {}, 39, false, [](Dispatch* s, Args, Variant*) { R(s)->MoveFirst(); }},
    {u"MoveLast", 25, K::kMethod, {}, V::kEmpty, {}, 40, false, [](Dispatch* s, Args, Variant*) { R(s)->MoveLast(); }},
    {u"Move", 26, K::kMethod, kMove, V::kEmpty, {}, 41, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->Move(a[0].long_value(), a[1]); }},
    {u"AddNew", 27, K::kMethod, kTwoOptional, V::kEmpty, {}, 42, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->AddNew(a[0], a[1]); }},
    {u"Update", 28, K::kMethod, kTwoOptional, V::kEmpty, {}, 43, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->Update(a[0], a[1]); }},
    {u"CancelUpdate", 29, K::kMethod, {}, V::kEmpty, {}, 44, false,
     [](Dispatch* s, Args, Variant*) { R(s)->CancelUpdate(); }},
    {u"Delete", 30, K::kMethod, kOptionalAffect, V::kEmpty, {}, 45, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->Delete(a[0]); }},
    {u"GetRows", 31, K::kMethod, kGetRows, V::kVariant, {}, 46, false,
     [](Dispatch* s, Args a, Variant* r) { *r = R(s)->GetRows(a[0], a[1], a[2]); }},
    {u"GetString", 32, K::kMethod, kGetString, V::kString, {}, 47, false,
     [](Dispatch* s, Args a, Variant* r) { *r = R(s)->GetString(a[0], a[1], a[2], a[3], a[4]); }},
    {u"Find", 33, K::kMethod, kFind, V::kEmpty, {}, 48, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->Find(a[0].text_value(), LongArg(a[1], 0), LongArg(a[2], 1), a[3]); }},
    {u"NextRecordset", 34, K::kMethod, kNextRecordset, V::kObject, u"Recordset", 49, false,
     [](Dispatch* s, Args a, Variant* r) {
       *r = ObjectResult(R(s)->NextRecordset(a[0].IsByRef() ? &a[0].Deref() : nullptr));
     }},
    {u"Requery", 35, K::kMethod, kOptionalOptions, V::kEmpty, {}, 50, false,
     [](Dispatch* s, Args, Variant*) { R(s)->Requery(); }},
    {u"Supports", 36, K::kMethod, kLongValue, V::kBoolean, {}, 51, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Variant::Bool(R(s)->Supports(a[0].long_value())); }},
    {u"UpdateBatch", 37, K::kMethod, kOptionalAffect, V::kEmpty, {}, 52, false,
     [](Dispatch* s, Args, Variant*) { R(s)->Update(Variant::Missing(), Variant::Missing()); }},
    {u"CancelBatch", 38, K::kMethod, kOptionalAffect, V::kEmpty, {}, 53, false,
     [](Dispatch* s, Args, Variant*) { R(s)->CancelUpdate(); }},
};

}  // namespace

// The way to the table from outside, as kMembers is local to this source file. The interface id
// comes from RecordsetInterface, the same type the class derives from, so the two cannot drift
// apart.
const TypeInfo& Recordset::Type() {
  // Built once, on the first call, and C++ makes that initialization thread-safe. Static storage
  // lets the returned reference outlive the call, and kMembers has static storage as well, so the
  // table lasts as long as the info that describes it.
  static const TypeInfo info{u"Recordset", RecordsetInterface::kIid, kMembers};
  return info;
}

}  // namespace dorvak::runtime::adodb
