// The objects through which a page's code reaches the procedures of its code in the
// other language: a table with a member for each procedure, and, for a language that
// wants a name to stand for one procedure, an object whose default member calls it.
#ifndef DORVAK_HOST_ENGINES_EXPORTS_H_
#define DORVAK_HOST_ENGINES_EXPORTS_H_

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/automation/object.h"

namespace dorvak::host {

// `call` runs procedure `index` of `names` (matched without regard to letter case); after
// Detach every call fails with 91 "Object variable or With block variable not set".
class ExportTable final : public DynamicDispatchImpl<ExportTable> {
 public:
  using Call = std::function<Variant(size_t index, std::span<Variant> args)>;
  ExportTable(std::vector<std::string> names, Call call);

  HResult GetIDsOfNames(std::span<const Text> names, DispId* ids) noexcept override;
  HResult Invoke(DispId id, uint16_t flags, std::span<Variant> args, Variant* result, ExcepInfo* excep) noexcept override;
  void Detach() { call_ = nullptr; }

 private:
  std::vector<Text> names_;  // lower-cased, for lookups
  Call call_;
};

Ref<Dispatch> MakeExportedProcedure(Ref<Dispatch> table, const std::string& name);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_ENGINES_EXPORTS_H_
