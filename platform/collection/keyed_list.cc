// Case-folded hashing of keys and the reading of a list index.
#include "platform/collection/keyed_list.h"

#include <cstring>

namespace dorvak {

size_t CaseFoldHash::operator()(TextView t) const noexcept {
  // Four characters a step: ASCII ones folded in the word itself (0x20 added to each of
  // A to Z), any other character through LowerChar; then multiplied in.
  constexpr uint64_t kHigh = 0xFF80FF80FF80FF80ull, kEach = 0x0001000100010001ull;
  uint64_t h = 1469598103934665603ull ^ t.size();
  size_t i = 0;
  for (; i + 4 <= t.size(); i += 4) {
    uint64_t w;
    std::memcpy(&w, t.data() + i, sizeof w);
    if ((w & kHigh) == 0) {
      const uint64_t at_least_a = w + (0x80 - 'A') * kEach;
      const uint64_t above_z = w + (0x80 - 'Z' - 1) * kEach;
      w += ((at_least_a & ~above_z) & (0x80 * kEach)) >> 2;
    } else {
      w = 0;
      for (size_t j = 0; j < 4; ++j) w |= static_cast<uint64_t>(LowerChar(t[i + j])) << (16 * j);
    }
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  for (; i < t.size(); ++i) h = (h ^ LowerChar(t[i])) * 1099511628211ull;
  return static_cast<size_t>(h ^ (h >> 32));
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
