// Connection.Errors: the driver's diagnostic records of the last failed operation, each
// with its number, text, SQLSTATE and the driver's own error number.
#ifndef DORVAK_RUNTIME_ADODB_ERRORS_H_
#define DORVAK_RUNTIME_ADODB_ERRORS_H_

#include <memory>

#include "platform/automation/object.h"
#include "runtime/adodb/odbc.h"

namespace dorvak::runtime::adodb {

using ErrorInterface = DispatchInterface<Guid{0x127ab85c, 0xb008, 0x4024, {0x93, 0x50, 0x16, 0xf4, 0x24, 0x78, 0xdd, 0x4e}}>;

using ErrorsInterface = DispatchInterface<Guid{0x82d5832d, 0xbc31, 0x45f9, {0xaa, 0x12, 0x3e, 0x3e, 0x40, 0xc4, 0x0e, 0xc6}}>;

// Wraps the driver's diagnostics as two automation objects. ErrorsObject is a view over a list it
// shares through a shared_ptr, so its count follows whatever other holders do to that list.
// ErrorObject holds one record by value and therefore outlives changes to the list.
class ErrorObject final : public DispatchImpl<ErrorObject, ErrorInterface> {
 public:
  static const TypeInfo& Type();
  explicit ErrorObject(ErrorRecord record) : record_(std::move(record)) {}
  const ErrorRecord& record() const { return record_; }

 private:
  ErrorRecord record_;
};

class ErrorsObject final : public DispatchImpl<ErrorsObject, ErrorsInterface> {
 public:
  static const TypeInfo& Type();
  explicit ErrorsObject(std::shared_ptr<ErrorList> list) : list_(std::move(list)) {}

  Long Count() const { return static_cast<Long>(list_->size()); }
  Ref<ErrorObject> Item(const Variant& index) const;
  // Empties the shared list itself, so all its holders see it empty; Error objects already handed
  // out keep their records.
  void Clear() { list_->clear(); }
  Variant NewEnum() const;

 private:
  std::shared_ptr<ErrorList> list_;
};

}  // namespace dorvak::runtime::adodb

#endif  // DORVAK_RUNTIME_ADODB_ERRORS_H_
