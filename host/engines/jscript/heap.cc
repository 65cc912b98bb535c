// The per-thread Duktape heap.
#include "host/engines/jscript/heap.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

namespace dorvak::host::jscript {

namespace {

void Fatal(void*, const char* message) {
  std::fprintf(stderr, "dorvak-host: script engine fatal error: %s\n", message ? message : "?");
  std::abort();
}

}  // namespace

Heap::Heap() {
  ctx_ = duk_create_heap(nullptr, nullptr, nullptr, this, Fatal);
  if (ctx_ == nullptr) throw std::bad_alloc();
}

Heap::~Heap() { duk_destroy_heap(ctx_); }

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
