// Recordset.Fields and its Field objects: a column's name, ADO type, sizes and the current
// row's value, which a Field reads from (and writes to) its Recordset.
#ifndef DORVAK_RUNTIME_ADODB_FIELDS_H_
#define DORVAK_RUNTIME_ADODB_FIELDS_H_

#include "runtime/adodb/recordset.h"

namespace dorvak::runtime::adodb {

using FieldInterface = DispatchInterface<Guid{0xf718c95e, 0xa420, 0x48d7, {0x93, 0xb4, 0x36, 0x16, 0x81, 0xb6, 0x57, 0x87}}>;

using FieldsInterface = DispatchInterface<Guid{0x79a6beb4, 0x09c8, 0x42c8, {0xaa, 0xab, 0xe7, 0x8a, 0x51, 0xc0, 0x81, 0x02}}>;

class Field final : public DispatchImpl<Field, FieldInterface> {
 public:
  static const TypeInfo& Type();
  Field(Ref<Recordset> rs, size_t column) : rs_(std::move(rs)), column_(column) {}

  Recordset& rs() const { return *rs_; }
  size_t column() const { return column_; }
  const Column& info() const { return rs_->ColumnAt(column_); }
  // The size of the current value: characters of a text, bytes of a binary.
  Long ActualSize() const;
  // ADO's FieldAttributeEnum for the column.
  Long Attributes() const;

 private:
  Ref<Recordset> rs_;
  size_t column_;
};

class Fields final : public DispatchImpl<Fields, FieldsInterface> {
 public:
  static const TypeInfo& Type();
  explicit Fields(Ref<Recordset> rs) : rs_(std::move(rs)) {}

  Long Count() const { return static_cast<Long>(rs_->ColumnCount()); }
  Ref<Field> Item(const Variant& index) const { return MakeRef<Field>(rs_, rs_->ColumnIndex(index)); }
  void SetItem(const Variant& index, const Variant& value) { rs_->SetValue(rs_->ColumnIndex(index), value); }
  Variant NewEnum() const;

 private:
  Ref<Recordset> rs_;
};

}  // namespace dorvak::runtime::adodb

#endif  // DORVAK_RUNTIME_ADODB_FIELDS_H_
