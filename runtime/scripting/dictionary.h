// Scripting.Dictionary: values under unique keys of any type, found by hashing, kept in
// the order they were added.
#ifndef DORVAK_RUNTIME_SCRIPTING_DICTIONARY_H_
#define DORVAK_RUNTIME_SCRIPTING_DICTIONARY_H_

#include "platform/automation/dispatch.h"

namespace dorvak::runtime {

inline constexpr FailureCode kElementNotFound{32811, u"Element not found"};

Ref<Dispatch> MakeDictionary();

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_SCRIPTING_DICTIONARY_H_
