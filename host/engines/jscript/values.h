// Values between Duktape and the automation runtime: Variants both ways, Dispatch objects
// as script objects (a Proxy whose traps live in dispatch_proxy), texts in the engine's
// CESU-8, and failures as script Errors with `number` and `description`.
#ifndef DORVAK_HOST_ENGINES_JSCRIPT_VALUES_H_
#define DORVAK_HOST_ENGINES_JSCRIPT_VALUES_H_

#include <string>
#include <string_view>

#include "duktape.h"
#include "host/engines/jscript/heap.h"
#include "platform/automation/dispatch.h"

namespace dorvak::host::jscript {

// Where a Dispatch object's script object keeps its counted reference.
inline constexpr const char* kObjectKey = DUK_HIDDEN_SYMBOL("dispatch");
// Where the global stash keeps the Proxy handler that Dispatch objects share.
inline constexpr const char* kHandlerKey = DUK_HIDDEN_SYMBOL("dispatchHandler");

void PushVariant(duk_context* ctx, const Variant& value);
Variant GetVariant(duk_context* ctx, duk_idx_t index);
void PushObject(duk_context* ctx, Ref<Dispatch> object);
// The Dispatch behind a script value, counted, or null.
Ref<Dispatch> GetDispatch(duk_context* ctx, duk_idx_t index);
Text GetText(duk_context* ctx, duk_idx_t index);
void PushText(duk_context* ctx, TextView text);

// Keeps a counted reference to `object` on the script object at `index` under the hidden
// `key`, released when the engine finalizes the script object.
void AttachReference(duk_context* ctx, duk_idx_t index, const char* key, Unknown* object);
// How many such references script objects of this thread's heap hold.
size_t HeldReferences();

[[noreturn]] void ThrowFailure(duk_context* ctx, const Failure& failure);

// Runs a native function's body: a failure (or any exception of the runtime) becomes a
// script Error. The engine's own errors, which unwind as exceptions of its own type, pass
// through untouched.
template <class F>
duk_ret_t Guarded(duk_context* ctx, F&& body) {
  Failure failure{0, {}};
  try {
    CheckRunning(ctx);
    return body();
  } catch (const Failure&) {
    failure = CurrentFailure();
  } catch (const std::exception&) {
    failure = CurrentFailure();
  }
  ThrowFailure(ctx, failure);
}

// Strings inside the engine are CESU-8 (surrogates encoded one by one).
std::string ToCesu8(TextView text);
Text FromCesu8(std::string_view bytes);

}  // namespace dorvak::host::jscript

#endif  // DORVAK_HOST_ENGINES_JSCRIPT_VALUES_H_
