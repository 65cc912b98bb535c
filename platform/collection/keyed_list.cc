// The reading of a list index.
#include "platform/collection/keyed_list.h"

namespace dorvak {

// Chooses by the type held: text is a key even if it reads "2", and an object's default value is
// judged afresh by recursion.
ListIndex ListIndex::From(const Variant& index) {
  const Variant& v = index.Deref();
  if (v.IsText()) return ListIndex{true, 0, v.text_value()};
  if (v.IsNumeric()) return ListIndex{false, v.ToLong(), {}};
  if (v.IsObject()) return From(DefaultValue(v.dispatch_value()));
  if (v.IsNull()) Raise(failures::kInvalidNull);
  Raise(failures::kTypeMismatch);
}

}  // namespace dorvak
