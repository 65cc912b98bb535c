// JScript's Enumerator over automation collections.
#ifndef DORVAK_HOST_ENGINES_JSCRIPT_ENUMERATOR_H_
#define DORVAK_HOST_ENGINES_JSCRIPT_ENUMERATOR_H_

#include "duktape.h"

namespace dorvak::host::jscript {

// Where an Enumerator keeps its counted reference to the collection's enumerator.
inline constexpr const char* kEnumeratorKey = DUK_HIDDEN_SYMBOL("enum");

void InstallEnumerator(duk_context* ctx);

}  // namespace dorvak::host::jscript

#endif  // DORVAK_HOST_ENGINES_JSCRIPT_ENUMERATOR_H_
