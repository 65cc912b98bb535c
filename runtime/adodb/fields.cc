// The Field and Fields objects' members.
#include "runtime/adodb/fields.h"

#include "runtime/adodb/enumerator.h"

namespace dorvak::runtime::adodb {
namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

// FieldAttributeEnum.
constexpr Long kFldUpdatable = 0x4, kFldUnknownUpdatable = 0x8, kFldIsNullable = 0x20, kFldMayBeNull = 0x40,
               kFldLong = 0x80, kFldFixed = 0x10;

// Exposes a recordset's columns to scripts as Field and Fields objects. A Field is in effect a
// recordset and a column index: its members pass that index to the recordset for values and
// chunks, or read the column's description through info(). F and L downcast without a check, so
// each member table must stay paired with its own class, as the Type functions pair them.
Field* F(Dispatch* s) { return static_cast<Field*>(s); }
Fields* L(Dispatch* s) { return static_cast<Fields*>(s); }

constexpr ParamInfo kValue[] = {{u"value", V::kVariant}};
constexpr ParamInfo kLength[] = {{u"Length", V::kLong}};
constexpr ParamInfo kData[] = {{u"Data", V::kVariant}};
constexpr ParamInfo kIndex[] = {{u"Index", V::kVariant}};
constexpr ParamInfo kIndexValue[] = {{u"Index", V::kVariant}, {u"value", V::kVariant}};

// Value has a get and a let entry under the same id, the default one, so reading and assigning a
// field both go through it to the recordset. OriginalValue and UnderlyingValue return the same
// thing. NumericScale is clamped before it is narrowed to a byte: a scale of -2 becomes 0, where a
// plain cast would give 254.
constexpr MemberInfo kFieldMembers[] = {
    {u"Value", kDispIdValue, K::kGet, {}, V::kVariant, {}, 1, false,
     [](Dispatch* s, Args, Variant* r) { *r = F(s)->rs().Value(F(s)->column()); }},
    {u"Value", kDispIdValue, K::kLet, kValue, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { F(s)->rs().SetValue(F(s)->column(), a[0]); }},
    {u"Name", 1, K::kGet, {}, V::kString, {}, 3, false, [](Dispatch* s, Args, Variant* r) { *r = F(s)->info().name; }},
    {u"Type", 2, K::kGet, {}, V::kLong, {}, 4, false, [](Dispatch* s, Args, Variant* r) { *r = F(s)->info().type; }},
    {u"DefinedSize", 3, K::kGet, {}, V::kLong, {}, 5, false,
     [](Dispatch* s, Args, Variant* r) { *r = F(s)->info().defined_size; }},
    {u"ActualSize", 4, K::kGet, {}, V::kLong, {}, 6, false, [](Dispatch* s, Args, Variant* r) { *r = F(s)->ActualSize(); }},
    {u"Precision", 5, K::kGet, {}, V::kLong, {}, 7, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Byte(static_cast<uint8_t>(F(s)->info().precision)); }},
    {u"NumericScale", 6, K::kGet, {}, V::kLong, {}, 8, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Byte(static_cast<uint8_t>(std::clamp<Long>(F(s)->info().scale, 0, 255))); }},
    {u"Attributes", 7, K::kGet, {}, V::kLong, {}, 9, false, [](Dispatch* s, Args, Variant* r) { *r = F(s)->Attributes(); }},
    {u"OriginalValue", 8, K::kGet, {}, V::kVariant, {}, 10, false,
     [](Dispatch* s, Args, Variant* r) { *r = F(s)->rs().OriginalValue(F(s)->column()); }},
    {u"UnderlyingValue", 9, K::kGet, {}, V::kVariant, {}, 11, false,
     [](Dispatch* s, Args, Variant* r) { *r = F(s)->rs().OriginalValue(F(s)->column()); }},
    {u"GetChunk", 10, K::kMethod, kLength, V::kVariant, {}, 12, false,
     [](Dispatch* s, Args a, Variant* r) { *r = F(s)->rs().GetChunk(F(s)->column(), a[0].long_value()); }},
    {u"AppendChunk", 11, K::kMethod, kData, V::kEmpty, {}, 13, false,
     [](Dispatch* s, Args a, Variant*) { F(s)->rs().AppendChunk(F(s)->column(), a[0]); }},
};

// Item likewise has a get and a let form, the latter taking the index first and the new value
// second. Refresh does nothing.
constexpr MemberInfo kFieldsMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kIndex, V::kObject, u"Field", 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = ObjectResult(L(s)->Item(a[0])); }},
    {u"Item", kDispIdValue, K::kLet, kIndexValue, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { L(s)->SetItem(a[0], a[1]); }},
    {u"Count", 1, K::kGet, {}, V::kLong, {}, 3, false, [](Dispatch* s, Args, Variant* r) { *r = L(s)->Count(); }},
    {u"Refresh", 2, K::kMethod, {}, V::kEmpty, {}, 4, false, [](Dispatch*, Args, Variant*) {}},
    {u"_NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 5, true,
     [](Dispatch* s, Args, Variant* r) { *r = L(s)->NewEnum(); }},
};

}  // namespace

const TypeInfo& Field::Type() {
  static const TypeInfo info{u"Field", FieldInterface::kIid, kFieldMembers};
  return info;
}

const TypeInfo& Fields::Type() {
  static const TypeInfo info{u"Fields", FieldsInterface::kIid, kFieldsMembers};
  return info;
}

Long Field::ActualSize() const {
  // The value is read once and then measured, so the result depends on the recordset's current
  // contents and not just on the column.
  Variant v = rs_->Value(column_);
  if (v.IsNull()) return 0;
  // Text is measured in characters, not bytes, so "abc" gives 3. The cap keeps a very long value
  // from overflowing Long.
  if (v.IsText()) return static_cast<Long>(std::min<size_t>(v.text_value().size(), INT32_MAX));
  if (v.IsBytes()) return static_cast<Long>(std::min<size_t>(v.bytes_value().size(), INT32_MAX));
  // Numbers, dates and other values that are neither text nor bytes report the column's defined
  // size.
  return info().defined_size;
}

Long Field::Attributes() const {
  const Column& c = info();
  // The flags are separate bits added to this base. A nullable kWChar column that is not long, in
  // a read-only recordset, gives 0x8 + 0x20 + 0x40 + 0x10 = 0x78; with any other lock type 0x4 is
  // added, making 0x7C.
  Long a = kFldUnknownUpdatable;
  if (rs_->LockType() != ado::kLockReadOnly) a |= kFldUpdatable;
  if (c.nullable) a |= kFldIsNullable | kFldMayBeNull;
  if (c.is_long) a |= kFldLong;
  // Only the fixed-length character and binary types get this flag; numeric types do not, although
  // their size is fixed too.
  if (c.type == ado_type::kChar || c.type == ado_type::kWChar || c.type == ado_type::kBinary) a |= kFldFixed;
  return a;
}

Variant Fields::NewEnum() const {
  std::vector<Variant> items;
  // The loop fixes which columns are visited, but each Field refers back to the recordset, so its
  // Value is read when the script asks for it and not when the loop starts.
  for (size_t i = 0; i < rs_->ColumnCount(); ++i) items.push_back(Variant(MakeRef<Field>(rs_, i)));
  return EnumerateItems(std::move(items));
}

}  // namespace dorvak::runtime::adodb
