// System.Collections.ArrayList: a list of values that grows as items are added, read by a
// zero-based index, sorted, searched and walked by For Each.
#ifndef DORVAK_RUNTIME_COLLECTIONS_ARRAY_LIST_H_
#define DORVAK_RUNTIME_COLLECTIONS_ARRAY_LIST_H_

#include <span>

#include "platform/automation/dispatch.h"
#include "runtime/classes.h"

namespace dorvak::runtime {

Ref<Dispatch> MakeArrayList();

// The lists family's classes.
std::span<const BuiltinClass> CollectionsClasses();

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_COLLECTIONS_ARRAY_LIST_H_
