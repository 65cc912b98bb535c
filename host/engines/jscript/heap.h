// One Duktape heap per page thread, and the run control of the page it is running, which
// the engine's interrupt check and every native call consult.
#ifndef DORVAK_HOST_ENGINES_JSCRIPT_HEAP_H_
#define DORVAK_HOST_ENGINES_JSCRIPT_HEAP_H_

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

 private:
  duk_context* ctx_ = nullptr;
  RunControl* control_ = nullptr;
};

// Throws a script error when the page must unwind; called on entry to every native call.
void CheckRunning(duk_context* ctx);

}  // namespace dorvak::host::jscript

#endif  // DORVAK_HOST_ENGINES_JSCRIPT_HEAP_H_
