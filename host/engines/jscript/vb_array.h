// VBArray: a VBScript array (or one a component returns) as JScript reads it: toArray,
// dimensions, lbound, ubound and getItem over its bounds, which the array keeps hidden
// since it reaches the script as a JScript array of its items in memory order.
#ifndef DORVAK_HOST_ENGINES_JSCRIPT_VB_ARRAY_H_
#define DORVAK_HOST_ENGINES_JSCRIPT_VB_ARRAY_H_

#include "duktape.h"
#include "platform/automation/variant.h"

namespace dorvak::host::jscript {

// Keeps the bounds of `array` on the script array at `index`.
void AttachBounds(duk_context* ctx, duk_idx_t index, const SafeArray& array);

void InstallVBArray(duk_context* ctx);

}  // namespace dorvak::host::jscript

#endif  // DORVAK_HOST_ENGINES_JSCRIPT_VB_ARRAY_H_
