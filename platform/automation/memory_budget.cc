// The calling thread's page memory budget.
#include "platform/automation/memory_budget.h"

namespace dorvak {

// Tracks each thread's current budget through nested scopes and reports a spent budget to its
// callback once.
constinit thread_local MemoryBudget* MemoryBudget::this_thread_ = nullptr;

void MemoryBudget::Spend() {
  if (spent_) return;
  // Set before the callback runs, so a nested Spend returns at once.
  spent_ = true;
  if (on_spent_ != nullptr) on_spent_(context_);
}

MemoryBudget::Scope::Scope(MemoryBudget* budget) : before_(this_thread_) { this_thread_ = budget; }

MemoryBudget::Scope::~Scope() { this_thread_ = before_; }

}  // namespace dorvak
