// Variant Dates in JScript, as the classic engine gave them: a value whose typeof is
// "date", which `new Date(d)` reads through its valueOf, and which
// Date.prototype.getVarDate makes from a script Date.
#ifndef DORVAK_HOST_ENGINES_JSCRIPT_VAR_DATE_H_
#define DORVAK_HOST_ENGINES_JSCRIPT_VAR_DATE_H_

#include "duktape.h"

namespace dorvak::host::jscript {

// Where a Variant Date keeps its serial.
inline constexpr const char* kVarDateKey = DUK_HIDDEN_SYMBOL("varDate");

void PushVarDate(duk_context* ctx, double serial);
// Whether the value at `index` is a Variant Date, and its serial.
bool GetVarDate(duk_context* ctx, duk_idx_t index, double* serial);
// A script Date of the local time that `serial` gives.
void PushScriptDate(duk_context* ctx, double serial);

// Date.prototype.getVarDate in the page's global environment.
void InstallVarDates(duk_context* ctx);

}  // namespace dorvak::host::jscript

#endif  // DORVAK_HOST_ENGINES_JSCRIPT_VAR_DATE_H_
