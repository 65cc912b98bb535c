// The shared enumerator and value helpers of the list classes.
#include "runtime/collections/values.h"

namespace dorvak::runtime {
namespace {

// Gives the list classes their enumeration, their zero-based arrays and their notion of equality.
// An enumerator holds a shared, constant vector and its own position, so clones walk the same
// values independently and later changes to the source list do not reach them. SameValue compares
// numbers by value and objects by identity, and otherwise needs equal types.
class ValuesEnumerator final : public ObjectImpl<ValuesEnumerator, EnumVariant> {
 public:
  ValuesEnumerator(std::shared_ptr<const std::vector<Variant>> values, size_t next)
      : values_(std::move(values)), next_(next) {}

  // Writing fewer than count values gives kFalse, with fetched telling how many are valid: with
  // two values left, a count of 3 writes two.
  HResult Next(uint32_t count, Variant* out, uint32_t* fetched) noexcept override {
    uint32_t done = 0;
    try {
      while (done < count && next_ < values_->size()) {
        out[done] = (*values_)[next_];
        ++done;
        ++next_;
      }
    } catch (...) {
      if (fetched) *fetched = done;
      return hresult::kOutOfMemory;
    }
    if (fetched) *fetched = done;
    return done == count ? hresult::kOk : hresult::kFalse;
  }
  HResult Skip(uint32_t count) noexcept override {
    // Comparing count with what is left keeps next_ from passing the end.
    size_t left = values_->size() - next_;
    next_ = count > left ? values_->size() : next_ + count;
    return count > left ? hresult::kFalse : hresult::kOk;
  }
  HResult Reset() noexcept override {
    next_ = 0;
    return hresult::kOk;
  }
  HResult Clone(EnumVariant** out) noexcept override {
    if (out == nullptr) return hresult::kPointer;
    try {
      *out = MakeRef<ValuesEnumerator>(values_, next_).Detach();
      return hresult::kOk;
    } catch (...) {
      *out = nullptr;
      return hresult::kOutOfMemory;
    }
  }

 private:
  std::shared_ptr<const std::vector<Variant>> values_;
  size_t next_;
};

// Booleans are absent, so True never equals a number; dates are present and compare by their
// serial.
bool IsNumber(VarType t) {
  switch (t) {
    case VarType::kByte:
    case VarType::kInteger:
    case VarType::kLong:
    case VarType::kSingle:
    case VarType::kDouble:
    case VarType::kCurrency:
    case VarType::kDate: return true;
    default: return false;
  }
}

}  // namespace

Ref<EnumVariant> EnumerateValues(std::vector<Variant> values) {
  return MakeRef<ValuesEnumerator>(std::make_shared<const std::vector<Variant>>(std::move(values)), 0);
}

Variant ZeroBasedArray(std::vector<Variant> values) {
  auto array = std::make_shared<SafeArray>();
  array->lower = {0};
  array->count = {static_cast<Long>(values.size())};
  array->items = std::move(values);
  return Variant::Array(std::move(array));
}

const void* Identity(const Variant& object) {
  Unknown* u = object.Deref().unknown_value();
  if (u == nullptr) return nullptr;
  // Interface pointers to one object may differ, but asking it for Unknown gives the same pointer
  // each time. The result is for comparing only, as the reference is released on return.
  Ref<Unknown> self = Ref<Unknown>(u).As<Unknown>();
  return self.get();
}

bool SameValue(const Variant& a_ref, const Variant& b_ref) {
  const Variant& a = a_ref.Deref();
  const Variant& b = b_ref.Deref();
  VarType ta = a.type(), tb = b.type();
  if (IsNumber(ta) && IsNumber(tb)) return a.ToDouble() == b.ToDouble();
  if (a.IsObject() && b.IsObject()) return Identity(a) == Identity(b);
  if (ta != tb) return false;
  switch (ta) {
    case VarType::kEmpty:
    case VarType::kNull: return true;
    case VarType::kBoolean: return a.long_value() == b.long_value();
    case VarType::kString: return a.text_value() == b.text_value();
    // Other types, arrays among them, are unequal even to themselves.
    default: return false;
  }
}

}  // namespace dorvak::runtime
