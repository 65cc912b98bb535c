// The upload items: a Form for a plain field, a File for an uploaded file. Scripts see only
// their read-only properties; the parser and the collections fill them through the plain
// setters below, which are on no interface.
#ifndef DORVAK_UPLOAD_RESULTS_ITEMS_H_
#define DORVAK_UPLOAD_RESULTS_ITEMS_H_

#include <memory>

#include "upload/frame/automation.h"
#include "upload/frame/component_object.h"

namespace dorvak::upload {

class FieldStore;

// A Form holds its own texts, or is a field of a parsed body and reads them from the
// body's store each time they are asked for (collections.cc).
class Form final : public ComponentObject<Form, _Form> {
 public:
  Text get_sName() override;
  Text get_Value() override;

  void SetSName(Text v) { sName_ = std::move(v); }
  void SetValue(Text v) { Value_ = std::move(v); }
  void SetField(std::shared_ptr<const FieldStore> store, size_t position) {
    store_ = std::move(store);
    position_ = position;
  }

 private:
  Text Value_;
  Text sName_;
  std::shared_ptr<const FieldStore> store_;  // null: the texts above
  size_t position_ = 0;
};

class File final : public ComponentObject<File, _File> {
 public:
  // file_saving.cc
  Boolean SaveAs(Boolean OverWrite, const Text& Path, const Text& NewFileName) override;
  Long get_FileSize() override { return FileSize_; }
  Text get_ExtName() override { return ExtName_; }
  Text get_FileName() override { return FileName_; }

  void SetSizeAllowed(Boolean v) { SizeAllowed_ = v; }
  void SetExtAllowed(Boolean v) { ExtAllowed_ = v; }
  // Stores a copy of the value (a byte string shares its immutable buffer).
  void SetData(const Variant& v) { Data_ = v.Deref(); }
  // Stores the object reference itself.
  void SetDataObject(const Variant& v) { Data_ = Variant(v.Deref().ToDispatch()); }
  void SetFileSize(Long v) { FileSize_ = v; }
  void SetExtName(const Text& v) { ExtName_ = v; }
  void SetFileName(const Text& v) { FileName_ = v; }
  void SetBasePath(const Text& v) { BasePath_ = v; }

  const Variant& Data() const { return Data_; }
  const Text& BasePath() const { return BasePath_; }
  Boolean SizeAllowed() const { return SizeAllowed_; }
  Boolean ExtAllowed() const { return ExtAllowed_; }

  // file_saving.cc. The directory text that SaveAs stores into, or empty when nothing
  // exists there. On no interface: scripts never reach it.
  Text ResolveSaveDir(const Text& Path) const;

 private:

  Long FileSize_ = 0;
  Text ExtName_;
  Text FileName_;
  Variant Data_;
  Text BasePath_;
  Boolean ExtAllowed_ = kFalse;
  Boolean SizeAllowed_ = kFalse;
};

}  // namespace dorvak::upload

#endif  // DORVAK_UPLOAD_RESULTS_ITEMS_H_
