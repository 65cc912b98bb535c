// The memory budget of the page a thread runs: the allocators that a page's script draws
// on (the script engines' own, and the C++ allocator that the texts and arrays of its
// values come from) charge it on allocation and credit it on free, and refuse memory past
// its limit. One budget a page run, set for its thread while it runs.
#ifndef DORVAK_PLATFORM_AUTOMATION_MEMORY_BUDGET_H_
#define DORVAK_PLATFORM_AUTOMATION_MEMORY_BUDGET_H_

#include <cstddef>
#include <cstdint>

namespace dorvak {

class MemoryBudget {
 public:
  // `on_spent(context)` runs once, on the budget's thread, when an allocator first finds
  // the budget spent (the page's run control then ends the page).
  MemoryBudget(int64_t limit, void (*on_spent)(void*), void* context)
      : limit_(limit), on_spent_(on_spent), context_(context) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Whether `bytes` more stay within the limit, and within it with `reserve` more.
  bool Fits(size_t bytes, int64_t reserve = 0) const {
    return used_ + static_cast<int64_t>(bytes) <= limit_ + reserve;
  }
  // Bytes taken (positive) or given back (negative). Memory the page's thread frees that
  // was taken before the page began is credited too: the count may fall below zero.
  void Charge(int64_t bytes) {
    used_ += bytes;
    if (used_ > peak_) peak_ = used_;
  }
  // An allocator refused memory: the page must end.
  void Spend();

  int64_t limit() const { return limit_; }
  int64_t used() const { return used_; }
  int64_t peak() const { return peak_; }
  bool spent() const { return spent_; }

  // The budget of the calling thread's page, or null. Read on every allocation: the
  // variable is in the static TLS block (the platform's library is loaded at start).
  static MemoryBudget* OfThisThread() { return this_thread_; }

  // Sets the calling thread's budget for its lifetime (null: none), then restores it.
  class Scope {
   public:
    explicit Scope(MemoryBudget* budget);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    MemoryBudget* before_;
  };

 private:
  static constinit thread_local MemoryBudget* this_thread_ __attribute__((tls_model("initial-exec")));

  int64_t limit_;
  int64_t used_ = 0;
  int64_t peak_ = 0;
  bool spent_ = false;
  void (*on_spent_)(void*);
  void* context_;
};

}  // namespace dorvak

#endif  // DORVAK_PLATFORM_AUTOMATION_MEMORY_BUDGET_H_
