// The enumerator behind For Each over the data-access collections: a snapshot of the
// items, taken when the loop starts.
#ifndef DORVAK_RUNTIME_ADODB_ENUMERATOR_H_
#define DORVAK_RUNTIME_ADODB_ENUMERATOR_H_

#include <memory>
#include <vector>

#include "platform/automation/enum_variant.h"
#include "platform/automation/object.h"

namespace dorvak::runtime::adodb {

class ItemEnumerator final : public ObjectImpl<ItemEnumerator, EnumVariant> {
 public:
  explicit ItemEnumerator(std::shared_ptr<const std::vector<Variant>> items, size_t at = 0)
      : items_(std::move(items)), at_(at) {}

  HResult Next(uint32_t count, Variant* out, uint32_t* fetched) noexcept override {
    uint32_t n = 0;
    while (n < count && at_ < items_->size()) out[n++] = (*items_)[at_++];
    if (fetched != nullptr) *fetched = n;
    return n == count ? hresult::kOk : hresult::kFalse;
  }
  HResult Skip(uint32_t count) noexcept override {
    at_ = std::min(items_->size(), at_ + count);
    return at_ < items_->size() ? hresult::kOk : hresult::kFalse;
  }
  HResult Reset() noexcept override {
    at_ = 0;
    return hresult::kOk;
  }
  HResult Clone(EnumVariant** out) noexcept override {
    if (out == nullptr) return hresult::kPointer;
    try {
      *out = MakeRef<ItemEnumerator>(items_, at_).Detach();
      return hresult::kOk;
    } catch (...) {
      *out = nullptr;
      return hresult::kOutOfMemory;
    }
  }

 private:
  std::shared_ptr<const std::vector<Variant>> items_;
  size_t at_;
};

inline Variant EnumerateItems(std::vector<Variant> items) {
  auto shared = std::make_shared<const std::vector<Variant>>(std::move(items));
  return Variant::FromUnknown(Ref<Unknown>(MakeRef<ItemEnumerator>(std::move(shared))));
}

}  // namespace dorvak::runtime::adodb

#endif  // DORVAK_RUNTIME_ADODB_ENUMERATOR_H_
