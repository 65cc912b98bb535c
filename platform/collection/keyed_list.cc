// Case-folded hashing of keys and the reading of a list index.
#include "platform/collection/keyed_list.h"

namespace dorvak {

size_t CaseFoldHash::operator()(TextView t) const noexcept {
  // FNV-1a over the folded characters.
  uint64_t h = 1469598103934665603ull;
  for (char16_t c : t) {
    h ^= LowerChar(c);
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

bool CaseFoldEqual::operator()(TextView a, TextView b) const noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

ListIndex ListIndex::From(const Variant& index) {
  const Variant& v = index.Deref();
  if (v.IsText()) return ListIndex{true, 0, v.text_value()};
  if (v.IsNumeric()) return ListIndex{false, v.ToLong(), {}};
  if (v.IsObject()) return From(DefaultValue(v.dispatch_value()));
  if (v.IsNull()) Raise(failures::kInvalidNull);
  Raise(failures::kTypeMismatch);
}

}  // namespace dorvak
