// The yield to pending events of the calling thread, and the note of a save's outcome.
#include <atomic>

#include "platform/asp/intrinsics.h"

namespace dorvak::asp {

namespace {
std::atomic<YieldHook> hook{nullptr};
std::atomic<SaveHook> save_hook{nullptr};
}  // namespace

void Yield() {
  if (YieldHook h = hook.load(std::memory_order_relaxed)) h();
}

void SetYieldHook(YieldHook h) { hook.store(h); }

void NoteSave(SaveOutcome outcome) {
  if (SaveHook h = save_hook.load(std::memory_order_relaxed)) h(outcome);
}

void SetSaveHook(SaveHook h) { save_hook.store(h); }

}  // namespace dorvak::asp
