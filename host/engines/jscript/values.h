// The JavaScript engine bridge: one Duktape heap per worker thread, Dispatch objects as
// script objects (property reads, assignments, method calls and calls of the object itself
// go through GetIDsOfNames and Invoke, the type information deciding between a read and a
// call), values both ways, failures as script Errors with `number` and `description`, and
// `new Enumerator(collection)`.
#ifndef DORVAK_HOST_SCRIPT_BRIDGE_H_
#define DORVAK_HOST_SCRIPT_BRIDGE_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "duktape.h"
#include "platform/automation/dispatch.h"

namespace dorvak::host::script {

// What the engine's timeout check and every bridge call consult while a page runs.
struct RunControl {
  std::chrono::steady_clock::time_point started;
  std::chrono::seconds timeout{90};
  // Time spent waiting for the client's body, which the timeout does not count.
  std::function<std::chrono::steady_clock::duration()> waited;
  // Once set, the engine keeps throwing until the script has unwound completely, through
  // every try/catch: set by Response.End and by the timeout.
  bool aborting = false;
  bool ended = false;      // Response.End
  bool timed_out = false;  // the script timeout
};

class Heap {
 public:
  Heap();
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // The heap of the calling thread, made on first use.
  static Heap& ForThisThread();

  duk_context* context() const { return ctx_; }
  void set_control(RunControl* control) { control_ = control; }
  RunControl* control() const { return control_; }
  bool TimedOut();

 private:
  duk_context* ctx_ = nullptr;
  RunControl* control_ = nullptr;
};

// Installs what every global environment of a page needs: Enumerator and the handler that
// Dispatch objects share.
void InstallGlobals(duk_context* ctx);

void PushVariant(duk_context* ctx, const Variant& value);
Variant GetVariant(duk_context* ctx, duk_idx_t index);
void PushObject(duk_context* ctx, Ref<Dispatch> object);
// The Dispatch behind a script value, or null.
Dispatch* GetDispatch(duk_context* ctx, duk_idx_t index);
Text GetText(duk_context* ctx, duk_idx_t index);
void PushText(duk_context* ctx, TextView text);

[[noreturn]] void ThrowFailure(duk_context* ctx, const Failure& failure);
// Throws when the page is aborting (Response.End or the timeout).
void CheckRunning(duk_context* ctx);

// Runs a native function's body: a Failure (or allocation failure) becomes a script Error;
// the engine's own errors pass through untouched.
template <class F>
duk_ret_t Guarded(duk_context* ctx, F&& body) {
  Failure failure{0, {}};
  try {
    CheckRunning(ctx);
    return body();
  } catch (const Failure& f) {
    failure = f;
  } catch (const std::bad_alloc&) {
    failure = MakeFailure(failures::kOutOfMemory);
  }
  ThrowFailure(ctx, failure);
}

// Strings inside the engine are CESU-8 (surrogates encoded one by one).
std::string ToCesu8(TextView text);
Text FromCesu8(std::string_view bytes);

}  // namespace dorvak::host::script

#endif  // DORVAK_HOST_SCRIPT_BRIDGE_H_
