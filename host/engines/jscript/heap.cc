// The per-thread Duktape heap and its memory functions, which charge the running page's
// memory budget and give a page that must stop (or has spent its budget) no more.
#include "host/engines/jscript/heap.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/automation/memory_budget.h"

namespace dorvak::host::jscript {

namespace {

void Fatal(void*, const char* message) {
  std::fprintf(stderr, "dorvak-host: script engine fatal error: %s\n", message ? message : "?");
  std::abort();
}

void* EngineAlloc(void* udata, duk_size_t size) { return static_cast<Heap*>(udata)->Allocate(size); }

void* EngineRealloc(void* udata, void* block, duk_size_t size) {
  return static_cast<Heap*>(udata)->Reallocate(block, size);
}

void EngineFree(void* udata, void* block) { static_cast<Heap*>(udata)->Free(block); }

// Allocations refused for the page's budget before the page is ended, with a collection
// of the heap's garbage after each.
constexpr int kRefusalsBeforeTheEnd = 2;

}  // namespace

Heap::Heap() {
  ctx_ = duk_create_heap(EngineAlloc, EngineRealloc, EngineFree, this, Fatal);
  if (ctx_ == nullptr) throw std::bad_alloc();
}

Heap::~Heap() { duk_destroy_heap(ctx_); }

bool Heap::Admit(size_t more) {
  if (control_ == nullptr || ctx_ == nullptr) return true;
  // Refused only inside a call, which catches the error the refusal raises; the engine's
  // own steps between calls (a fresh environment, the end of a run) always get memory.
  if (control_->StopMayBeDue() && control_->Aborting()) return !dorvak_duk_running(ctx_);
  MemoryBudget* budget = MemoryBudget::OfThisThread();
  if (more == 0 || budget == nullptr || budget->Fits(more) || !dorvak_duk_running(ctx_)) {
    refusals_ = 0;
    return true;
  }
  if (++refusals_ > kRefusalsBeforeTheEnd) budget->Spend();
  return false;
}

void* Heap::Allocate(size_t size) {
  if (!Admit(size)) return nullptr;
  void* block = std::malloc(size);
  if (block != nullptr) Charge(static_cast<int64_t>(malloc_usable_size(block)));
  return block;
}

void* Heap::Reallocate(void* block, size_t size) {
  const size_t before = block != nullptr ? malloc_usable_size(block) : 0;
  if (!Admit(size > before ? size - before : 0)) return nullptr;
  void* moved = std::realloc(block, size);
  if (moved == nullptr && size > 0) return nullptr;  // the old block stands
  Charge(static_cast<int64_t>(moved != nullptr ? malloc_usable_size(moved) : 0) - static_cast<int64_t>(before));
  return moved;
}

void Heap::Free(void* block) {
  if (block == nullptr) return;
  Charge(-static_cast<int64_t>(malloc_usable_size(block)));
  std::free(block);
}

void Heap::Charge(int64_t bytes) {
  if (MemoryBudget* budget = MemoryBudget::OfThisThread()) budget->Charge(bytes);
}

namespace {

thread_local std::unique_ptr<Heap> this_thread_heap;

}  // namespace

Heap& Heap::ForThisThread() {
  if (!this_thread_heap) this_thread_heap = std::make_unique<Heap>();
  return *this_thread_heap;
}

Heap* Heap::OfThisThreadIfMade() { return this_thread_heap.get(); }

Heap* Heap::Of(duk_context* ctx) {
  duk_memory_functions funcs;
  duk_get_memory_functions(ctx, &funcs);
  return static_cast<Heap*>(funcs.udata);
}

void CheckRunning(duk_context* ctx) {
  Heap* heap = Heap::Of(ctx);
  if (heap != nullptr && heap->Aborting()) duk_error(ctx, DUK_ERR_ERROR, "the page has ended");
}

}  // namespace dorvak::host::jscript

// The engine's execution-timeout check (see duk_config.h in the build tree).
int dorvak_duk_exec_timeout_check(void* udata) {
  auto* heap = static_cast<dorvak::host::jscript::Heap*>(udata);
  return heap != nullptr && heap->Aborting() ? 1 : 0;
}

// Whether a failed allocation is left failed rather than retried after collecting garbage.
int dorvak_duk_stop_retrying(void* udata) {
  auto* heap = static_cast<dorvak::host::jscript::Heap*>(udata);
  return heap != nullptr && heap->Stopping() ? 1 : 0;
}
