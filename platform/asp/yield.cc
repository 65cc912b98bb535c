// The yield to pending events of the calling thread.
#include <atomic>

#include "platform/asp/intrinsics.h"

namespace dorvak::asp {

namespace {
std::atomic<YieldHook> hook{nullptr};
}

void Yield() {
  if (YieldHook h = hook.load(std::memory_order_relaxed)) h();
}

void SetYieldHook(YieldHook h) { hook.store(h); }

}  // namespace dorvak::asp
