// One Duktape heap per page thread, and the run control of the page it is running, which
// the engine's interrupt check and every native call consult.
#ifndef DORVAK_HOST_ENGINES_JSCRIPT_HEAP_H_
#define DORVAK_HOST_ENGINES_JSCRIPT_HEAP_H_

#include <cstddef>
#include <cstdint>

#include "duktape.h"
#include "host/intrinsics/run_control.h"

namespace dorvak::host::jscript {

class Heap {
 public:
  Heap();
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // The heap of the calling thread, made on first use.
  static Heap& ForThisThread();
  // The calling thread's heap if it has made one, else null.
  static Heap* OfThisThreadIfMade();
  static Heap* Of(duk_context* ctx);

  duk_context* context() const { return ctx_; }
  RunControl* control() const { return control_; }
  void set_control(RunControl* control) { control_ = control; }
  // Whether the running page must unwind (Response.End, its timeout, the host's stop).
  bool Aborting() { return control_ != nullptr && control_->Aborting(); }
  // Whether the page already has its reason to stop (no clock read).
  bool Stopping() const { return control_ != nullptr && control_->reason() != RunControl::Stop::kNone; }
  // The engine's memory functions.
  void* Allocate(size_t size);
  void* Reallocate(void* block, size_t size);
  void Free(void* block);

 private:
  duk_context* ctx_ = nullptr;
  RunControl* control_ = nullptr;
  int refusals_ = 0;  // allocations refused in a row for the page's budget

  // Whether the engine may have `more` bytes: not once the running page must stop, nor
  // past its budget.
  bool Admit(size_t more);
  void Charge(int64_t bytes);
};

// Throws a script error when the page must unwind; called on entry to every native call.
void CheckRunning(duk_context* ctx);

}  // namespace dorvak::host::jscript

// Whether a call runs on the heap of `ctx` (defined beside the engine's source).
int dorvak_duk_running(duk_context* ctx);

namespace dorvak::host::jscript {

}  // namespace dorvak::host::jscript

#endif  // DORVAK_HOST_ENGINES_JSCRIPT_HEAP_H_
