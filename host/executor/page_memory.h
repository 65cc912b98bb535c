// A page run's memory: its budget (--page-memory-limit), set for the page's thread while
// the page runs, with the C++ allocator charging it; and, when a page has held much, the
// freed memory handed back to the system as the page ends, so that one page's peak does
// not stay resident in the host.
#ifndef DORVAK_HOST_EXECUTOR_PAGE_MEMORY_H_
#define DORVAK_HOST_EXECUTOR_PAGE_MEMORY_H_

#include <cstdint>
#include <optional>

#include "host/intrinsics/run_control.h"
#include "platform/automation/memory_budget.h"

namespace dorvak::host {

class PageMemory {
 public:
  // `limit` 0: no budget. A page over its budget ends with `control`'s kOutOfMemory.
  PageMemory(int64_t limit, RunControl& control);
  ~PageMemory();
  PageMemory(const PageMemory&) = delete;
  PageMemory& operator=(const PageMemory&) = delete;

 private:
  std::optional<MemoryBudget> budget_;
  std::optional<MemoryBudget::Scope> scope_;
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_EXECUTOR_PAGE_MEMORY_H_
