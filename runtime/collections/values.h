// What the list and dictionary classes share: an enumerator over a copy of the values a
// For Each walks, the zero-based array that Keys, Items and ToArray give, and how two
// values compare as keys and items (numbers by value, texts by their characters, objects
// by identity).
#ifndef DORVAK_RUNTIME_COLLECTIONS_VALUES_H_
#define DORVAK_RUNTIME_COLLECTIONS_VALUES_H_

#include <memory>
#include <vector>

#include "platform/automation/enum_variant.h"
#include "platform/automation/object.h"

namespace dorvak::runtime {

// An enumerator over `values`, taken as they are when the loop starts: a loop that adds
// or removes as it goes still visits each value of its start once.
Ref<EnumVariant> EnumerateValues(std::vector<Variant> values);

// A one-dimensional array of Variants with lower bound 0.
Variant ZeroBasedArray(std::vector<Variant> values);

// The object's identity (its Unknown), for comparing two references to one object.
const void* Identity(const Variant& object);

// Equality of two items as the lists compare them: numbers of any type by value, texts by
// their characters, Booleans with Booleans, objects by identity, Empty with Empty, Null
// with Null.
bool SameValue(const Variant& a, const Variant& b);

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_COLLECTIONS_VALUES_H_
