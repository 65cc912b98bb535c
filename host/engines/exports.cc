// Export tables and exported procedures.
#include "host/engines/exports.h"

namespace dorvak::host {

namespace {

// Carries calls made through Dispatch to one function that takes a procedure's index. ExportTable
// finds a name in its lower-cased list and gives out a one-based id, which its Invoke turns back
// into the index. ExportedProcedure holds a counted reference to a table and one name; a call of
// its default member looks that name up in the table each time and passes flags and arguments on
// unchanged.
class ExportedProcedure final : public DynamicDispatchImpl<ExportedProcedure> {
 public:
  ExportedProcedure(Ref<Dispatch> table, std::string name) : table_(std::move(table)), name_(std::move(name)) {}

  HResult GetIDsOfNames(std::span<const Text>, DispId* ids) noexcept override {
    ids[0] = kDispIdUnknown;
    return hresult::kUnknownName;
  }
  HResult Invoke(DispId id, uint16_t flags, std::span<Variant> args, Variant* result, ExcepInfo* excep) noexcept override {
    if (id != kDispIdValue) return FailedInvoke(MakeFailure(failures::kNoSuchMember), excep);
    Text names[1] = {FromUtf8(name_)};
    DispId target = kDispIdUnknown;
    if (!Succeeded(table_->GetIDsOfNames(names, &target))) return FailedInvoke(MakeFailure(failures::kNoSuchMember), excep);
    return table_->Invoke(target, flags, args, result, excep);
  }

 private:
  Ref<Dispatch> table_;
  std::string name_;
};

}  // namespace

ExportTable::ExportTable(std::vector<std::string> names, Call call) : call_(std::move(call)) {
  for (const std::string& n : names) names_.push_back(Lower(FromUtf8(n)));
}

HResult ExportTable::GetIDsOfNames(std::span<const Text> names, DispId* ids) noexcept {
  if (names.empty()) return hresult::kUnknownName;
  Text wanted = Lower(names[0]);
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == wanted) {
      // The id is the index plus one, because 0 is the default member's id in Automation.
      ids[0] = static_cast<DispId>(i + 1);
      return hresult::kOk;
    }
  }
  ids[0] = kDispIdUnknown;
  return hresult::kUnknownName;
}

HResult ExportTable::Invoke(DispId id, uint16_t flags, std::span<Variant> args, Variant* result,
                            ExcepInfo* excep) noexcept {
  // With two names, ids 1 and 2 pass; 0, 3, negative ids and assignments are refused.
  if (id < 1 || static_cast<size_t>(id) > names_.size() || (flags & (kDispatchPropertyPut | kDispatchPropertyPutRef))) {
    return FailedInvoke(MakeFailure(failures::kNoSuchMember), excep);
  }
  if (!call_) return FailedInvoke(MakeFailure(failures::kObjectNotSet), excep);
  // Invoke is noexcept, so an exception leaving the call would end the process unless caught here.
  try {
    Variant r = call_(static_cast<size_t>(id - 1), args);
    if (result != nullptr) *result = std::move(r);
    return hresult::kOk;
  } catch (...) {
    return FailedInvoke(CurrentFailure(), excep);
  }
}

Ref<Dispatch> MakeExportedProcedure(Ref<Dispatch> table, const std::string& name) {
  return MakeRef<ExportedProcedure>(std::move(table), name);
}

}  // namespace dorvak::host
