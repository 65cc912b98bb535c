// The enumerator behind For Each over the data-access collections: a snapshot of the
// items, taken when the loop starts.
#ifndef DORVAK_RUNTIME_ADODB_ENUMERATOR_H_
#define DORVAK_RUNTIME_ADODB_ENUMERATOR_H_

#include <vector>

#include "runtime/collections/values.h"

namespace dorvak::runtime::adodb {

inline Variant EnumerateItems(std::vector<Variant> items) {
  return Variant::FromUnknown(Ref<Unknown>(EnumerateValues(std::move(items))));
}

}  // namespace dorvak::runtime::adodb

#endif  // DORVAK_RUNTIME_ADODB_ENUMERATOR_H_
