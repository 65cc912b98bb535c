// The page memory scope, and the process's C++ allocator, which charges the budget of the
// page that the allocating thread runs (texts, arrays, collections: whatever a page's
// values hold) and refuses what would take it past its limit.
#include "host/executor/page_memory.h"

#include <malloc.h>

#include <cstdlib>
#include <new>
#include <thread>

namespace dorvak::host {

namespace {

// A page whose budget has seen this much is followed by a trim of the allocator's free
// memory: below it, what a page frees is reused by the next without a system call.
constexpr int64_t kTrimAfter = 32ll << 20;

void EndPage(void* control) { static_cast<RunControl*>(control)->Abort(RunControl::Stop::kOutOfMemory); }

}  // namespace

PageMemory::PageMemory(int64_t limit, RunControl& control) {
  if (limit <= 0) return;
  budget_.emplace(limit, EndPage, &control);
  scope_.emplace(&*budget_);
}

PageMemory::~PageMemory() {
  if (!budget_) return;
  scope_.reset();
  // On a thread of its own: the trim walks the whole heap, and the page's answer need
  // not wait for it.
  if (budget_->peak() >= kTrimAfter) std::thread([] { malloc_trim(0); }).detach();
}

}  // namespace dorvak::host

namespace {

// A request this large over the budget fails at once; smaller ones are granted up to
// kUnwindReserve past the limit, so that a page's unwinding (error texts, destructors
// that log) finds memory while its run control ends it.
constexpr size_t kRefusedAtOnce = 64 * 1024;
constexpr int64_t kUnwindReserve = 16ll << 20;

void* Take(size_t size, size_t alignment) {
  if (size == 0) size = 1;
  dorvak::MemoryBudget* budget = dorvak::MemoryBudget::OfThisThread();
  if (budget != nullptr && !budget->Fits(size)) {
    budget->Spend();
    if (size >= kRefusedAtOnce || !budget->Fits(size, kUnwindReserve)) return nullptr;
  }
  void* block = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                      : std::malloc(size);
  if (block != nullptr && budget != nullptr) budget->Charge(static_cast<int64_t>(malloc_usable_size(block)));
  return block;
}

void* TakeOrThrow(size_t size, size_t alignment) {
  void* block = Take(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void Give(void* block) {
  if (block == nullptr) return;
  if (dorvak::MemoryBudget* budget = dorvak::MemoryBudget::OfThisThread()) {
    budget->Charge(-static_cast<int64_t>(malloc_usable_size(block)));
  }
  std::free(block);
}

constexpr size_t kPlain = alignof(std::max_align_t);

}  // namespace

void* operator new(size_t size) { return TakeOrThrow(size, kPlain); }
void* operator new[](size_t size) { return TakeOrThrow(size, kPlain); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Take(size, kPlain); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Take(size, kPlain); }
void* operator new(size_t size, std::align_val_t a) { return TakeOrThrow(size, static_cast<size_t>(a)); }
void* operator new[](size_t size, std::align_val_t a) { return TakeOrThrow(size, static_cast<size_t>(a)); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Take(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Take(size, static_cast<size_t>(a));
}
void operator delete(void* block) noexcept { Give(block); }
void operator delete[](void* block) noexcept { Give(block); }
void operator delete(void* block, size_t) noexcept { Give(block); }
void operator delete[](void* block, size_t) noexcept { Give(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Give(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Give(block); }
void operator delete(void* block, std::align_val_t) noexcept { Give(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Give(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { Give(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { Give(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { Give(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { Give(block); }
