// The global environments of one heap's runs. A fresh environment (a thread with every
// built-in) is costly to make, so one that a run has left exactly as it was made (every
// built-in object, its prototype and functions, the host's globals and stash untouched,
// as its snapshot shows) serves the next run; one the run changed in any way is thrown
// away, and the next run gets a new one. The test runs when the thread has a moment (or
// when the next run needs the environment, if none came), not at the run's end, so that a
// page's answer, and the turn of its session, do not wait for it.
#ifndef DORVAK_HOST_ENGINES_JSCRIPT_ENVIRONMENT_POOL_H_
#define DORVAK_HOST_ENGINES_JSCRIPT_ENVIRONMENT_POOL_H_

#include <cstddef>
#include <vector>

#include "duktape.h"
#include "host/engines/jscript/builtin_snapshot.h"

namespace dorvak::host::jscript {

class EnvironmentPool {
 public:
  // prepare adds the host's globals to a new environment, before its snapshot.
  EnvironmentPool(duk_context* root, void (*prepare)(duk_context*)) : root_(root), prepare_(prepare) {}
  ~EnvironmentPool();
  EnvironmentPool(const EnvironmentPool&) = delete;
  EnvironmentPool& operator=(const EnvironmentPool&) = delete;

  struct Lease {
    duk_context* env;
    size_t slot;
  };
  // An environment in which nothing has changed since it was made, for one run.
  Lease Take();
  // The run is over (its value stack is emptied here): kept for the test that decides
  // whether it serves another run, or let go when enough are kept.
  void GiveBack(const Lease& lease);
  // Off a request's time: tests what runs gave back, and makes one environment ready if
  // none waits.
  void MakeReady();

  size_t made() const { return made_; }
  size_t reused() const { return reused_; }

 private:
  enum class State {
    kInUse,     // a run has it
    kReturned,  // its run is over; not yet compared with its record
    kIdle,      // as it was made: serves the next run
  };
  struct Slot {
    duk_context* env = nullptr;  // null: the slot is free
    dorvak_duk_snapshot* snapshot = nullptr;  // null: never taken for pristine
    State state = State::kInUse;
  };
  size_t Make();
  void Drop(size_t slot);
  // A returned environment becomes idle when nothing in it changed, else it is let go.
  void Test(size_t slot);

  duk_context* root_;
  void (*prepare_)(duk_context*);
  std::vector<Slot> slots_;
  size_t made_ = 0;
  size_t reused_ = 0;
};

}  // namespace dorvak::host::jscript

#endif  // DORVAK_HOST_ENGINES_JSCRIPT_ENVIRONMENT_POOL_H_
