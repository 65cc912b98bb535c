// The pool of a heap's global environments.
#include "host/engines/jscript/environment_pool.h"

#include <string>

namespace dorvak::host::jscript {

namespace {

// The heap stash's object that keeps the pool's threads alive, by slot number.
constexpr const char* kEnvironmentsKey = DUK_HIDDEN_SYMBOL("environments");

// Idle environments kept beyond the one a run needs: a page that another runs with
// Server.Execute takes a second one, and so on.
constexpr size_t kMaxIdle = 4;

void PushEnvironments(duk_context* root) {
  duk_push_heap_stash(root);
  if (!duk_get_prop_string(root, -1, kEnvironmentsKey)) {
    duk_pop(root);
    duk_push_bare_object(root);
    duk_dup_top(root);
    duk_put_prop_string(root, -3, kEnvironmentsKey);
  }
  duk_remove(root, -2);
}

}  // namespace

EnvironmentPool::~EnvironmentPool() {
  for (Slot& slot : slots_) dorvak_duk_snapshot_free(slot.snapshot);
}

size_t EnvironmentPool::Make() {
  size_t index = 0;
  while (index < slots_.size() && slots_[index].env != nullptr) ++index;
  if (index == slots_.size()) slots_.emplace_back();
  PushEnvironments(root_);
  duk_push_thread_new_globalenv(root_);
  duk_context* env = duk_get_context(root_, -1);
  duk_put_prop_index(root_, -2, static_cast<duk_uarridx_t>(index));
  duk_pop(root_);
  prepare_(env);
  Slot& slot = slots_[index];
  slot.env = env;
  slot.snapshot = dorvak_duk_snapshot_take(env);
  slot.state = State::kIdle;
  ++made_;
  return index;
}

void EnvironmentPool::Drop(size_t index) {
  Slot& slot = slots_[index];
  dorvak_duk_snapshot_free(slot.snapshot);
  slot = Slot();
  PushEnvironments(root_);
  duk_del_prop_index(root_, -1, static_cast<duk_uarridx_t>(index));
  duk_pop(root_);
}

void EnvironmentPool::Test(size_t index) {
  Slot& slot = slots_[index];
  if (dorvak_duk_snapshot_intact(slot.env, slot.snapshot)) {
    slot.state = State::kIdle;
  } else {
    Drop(index);
  }
}

EnvironmentPool::Lease EnvironmentPool::Take() {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].env != nullptr && slots_[i].state == State::kIdle) {
      slots_[i].state = State::kInUse;
      ++reused_;
      return {slots_[i].env, i};
    }
  }
  // No moment came since these runs ended: their test is on this run's time.
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].env == nullptr || slots_[i].state != State::kReturned) continue;
    Test(i);
    if (slots_[i].env != nullptr) {
      slots_[i].state = State::kInUse;
      ++reused_;
      return {slots_[i].env, i};
    }
  }
  const size_t index = Make();
  slots_[index].state = State::kInUse;
  return {slots_[index].env, index};
}

void EnvironmentPool::GiveBack(const Lease& lease) {
  Slot& slot = slots_[lease.slot];
  duk_set_top(lease.env, 0);
  size_t kept = 0;
  for (const Slot& s : slots_) kept += s.env != nullptr && s.state != State::kInUse ? 1 : 0;
  if (kept < kMaxIdle) {
    slot.state = State::kReturned;
  } else {
    Drop(lease.slot);
  }
}

void EnvironmentPool::MakeReady() {
  bool idle = false;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].env != nullptr && slots_[i].state == State::kReturned) Test(i);
    idle = idle || (slots_[i].env != nullptr && slots_[i].state == State::kIdle);
  }
  if (!idle) Make();
}

}  // namespace dorvak::host::jscript
