// The page threads and their run slots.
#include "host/executor/page_threads.h"

#include <malloc.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "host/engines/engine.h"
#include "host/ops/log.h"
#include "platform/automation/failures.h"

namespace dorvak::host {

PageThreads::PageThreads(int count, size_t stack_bytes, std::chrono::milliseconds spare_idle)
    : count_(std::max(count, 1)), stack_bytes_(stack_bytes), spare_idle_(spare_idle), free_slots_(count_) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (int i = 0; i < count_; ++i) {
    if (!StartThreadLocked()) {
      lock.unlock();
      JoinAll();
      throw std::system_error(EAGAIN, std::generic_category(), "cannot start the page threads");
    }
  }
}

PageThreads::~PageThreads() { JoinAll(); }

bool PageThreads::StartThreadLocked() {
  if (static_cast<int>(threads_.size()) >= count_ + kMaxSpare) return false;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes_);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, &PageThreads::Main, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  threads_.push_back(thread);
  ++idle_;
  return true;
}

void PageThreads::JoinAll() {
  std::unique_lock<std::mutex> lock(mutex_);
  closing_ = true;
  ready_.notify_all();
  slot_back_.notify_all();
  // Threads may still be made while the queue runs out: joined until none is left. (None
  // ends by itself once closing, so each is joined once, from one list or the other.)
  while (!threads_.empty() || !finished_.empty()) {
    std::vector<pthread_t>& from = finished_.empty() ? threads_ : finished_;
    const pthread_t thread = from.back();
    from.pop_back();
    lock.unlock();
    pthread_join(thread, nullptr);
    lock.lock();
  }
}

void PageThreads::ReapLocked(std::unique_lock<std::mutex>& lock) {
  std::vector<pthread_t> ended;
  ended.swap(finished_);
  lock.unlock();
  for (pthread_t thread : ended) pthread_join(thread, nullptr);
  // What their script heaps held is free in the allocator's arenas now; it goes back to
  // the system here, once for the threads ended together, rather than stay resident.
  malloc_trim(0);
  lock.lock();
}

int PageThreads::ThreadCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(threads_.size());
}

void PageThreads::Submit(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.push_back(std::move(task));
  WakeLocked();
}

void PageThreads::RunAndWait(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  Submit([&packaged] { packaged(); });
  done.get();
}

int PageThreads::RunnableLocked() const {
  if (returning_ > 0) return 0;
  return std::min(static_cast<int>(tasks_.size()), free_slots_);
}

void PageThreads::WakeLocked() {
  if (free_slots_ <= 0) return;
  if (returning_ > 0) {
    slot_back_.notify_one();
    return;
  }
  const int runnable = RunnableLocked();
  while (runnable > idle_ && StartThreadLocked()) {
  }
  for (int i = std::min(runnable, idle_); i > 0; --i) ready_.notify_one();
}

namespace {

// Whether the task running on this thread has given its slot back (LeaveSlot).
thread_local bool t_left_slot = false;

}  // namespace

void PageThreads::LeaveSlot() {
  if (t_left_slot) return;
  t_left_slot = true;
  Release();
}

bool PageThreads::TryTakeSlot() {
  if (!t_left_slot) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (free_slots_ <= 0 || returning_ > 0 || !tasks_.empty() || closing_) return false;
  --free_slots_;
  t_left_slot = false;
  return true;
}

void PageThreads::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++free_slots_;
  WakeLocked();
}

void PageThreads::Retake() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++returning_;
  // A page may come back holding what the pages in the slots wait for (Application.Lock,
  // taken before the read): after kOverdraftAfter it takes a slot beyond the count rather
  // than wait for their script timeouts. Slots held that long are rare otherwise.
  slot_back_.wait_for(lock, kOverdraftAfter, [&] { return free_slots_ > 0; });
  --returning_;
  --free_slots_;
  WakeLocked();
}

void* PageThreads::Main(void* self) {
  static_cast<PageThreads*>(self)->Work();
  return nullptr;
}

void PageThreads::Work() {
  RunSlot::SetForThisThread(this);
  bool prepared = true;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (!prepared && tasks_.empty() && !closing_) {
      // Nothing waits: what the next page needs fresh is made now rather than on its time.
      lock.unlock();
      PrepareEnginesForNextPage();
      lock.lock();
      prepared = true;
      continue;
    }
    if (!finished_.empty()) {
      ReapLocked(lock);
      continue;
    }
    const auto can_go_on = [&] { return RunnableLocked() > 0 || (closing_ && tasks_.empty()); };
    if (!ready_.wait_for(lock, spare_idle_, can_go_on)) {
      if (static_cast<int>(threads_.size()) <= count_ || closing_) continue;
      // Idle for long with more threads than slots: this one ends, another joins it.
      threads_.erase(std::find_if(threads_.begin(), threads_.end(),
                                  [](pthread_t t) { return pthread_equal(t, pthread_self()); }));
      finished_.push_back(pthread_self());
      break;
    }
    if (RunnableLocked() == 0) break;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    --free_slots_;
    --idle_;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task answers for its own failures (a page's become its 500); one that gets past
      // it ends that task alone, never the thread and with it the process.
      LogMessage("a page thread's task failed: " + ToUtf8(CurrentFailure().Description), LogLevel::kError);
    }
    task = nullptr;  // what it captured goes before its slot does
    lock.lock();
    if (!std::exchange(t_left_slot, false)) ++free_slots_;
    ++idle_;
    WakeLocked();
    prepared = false;
  }
  --idle_;
}

}  // namespace dorvak::host
