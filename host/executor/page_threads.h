// The threads that run pages: made by the host with the stack size it chooses, so that a
// deep script ends in a script error rather than past the end of a small stack, each with
// its own script heap. Tasks wait in one queue; at most `count` of them run at once, each
// holding a run slot. A page waiting for its client gives its slot back (RunSlot), and the
// next task runs meanwhile, on a spare thread made for it when none is free (kept for
// reuse, and ended after `spare_idle` without work while more than `count` threads are
// left, so that an attack's threads and their script heaps do not stay); the waiting page takes a slot again, ahead of tasks not yet begun, on its own
// thread, so that a page's thread-local state never changes hands.
#ifndef DORVAK_HOST_EXECUTOR_PAGE_THREADS_H_
#define DORVAK_HOST_EXECUTOR_PAGE_THREADS_H_

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "host/intrinsics/request_body.h"

namespace dorvak::host {

class PageThreads final : private RunSlot {
 public:
  // Spare threads beyond `count`, at most: a bound of its own under what admission lets in.
  static constexpr int kMaxSpare = 4096;
  // How long a page coming back from a wait waits for a slot before it runs on anyway.
  static constexpr std::chrono::milliseconds kOverdraftAfter{1000};

  PageThreads(int count, size_t stack_bytes, std::chrono::milliseconds spare_idle = std::chrono::seconds(3));
  // Runs what is queued, then joins every thread.
  ~PageThreads();
  PageThreads(const PageThreads&) = delete;
  PageThreads& operator=(const PageThreads&) = delete;

  void Submit(std::function<void()> task);
  // Runs `task` on a page thread and waits for it.
  void RunAndWait(std::function<void()> task);
  // Threads there are now (the first `count` and the spare ones not yet ended).
  int ThreadCount();

  // For a task on a page thread whose page is done and whose connection may bring another
  // request: gives its run slot back, as a wait for the client does.
  void LeaveSlot();
  // Takes a run slot again for the task's next page, when one is free and no task or page
  // waits for one; false otherwise (the task then ends, and its next page joins the queue
  // behind the others, so that a busy connection never jumps it).
  bool TryTakeSlot();

 private:
  static void* Main(void* self);
  void Release() override;
  void Retake() override;
  // Whether a new thread could start (false when it cannot be made or the bound is reached).
  bool StartThreadLocked();
  // After a slot or a task appeared: wakes whoever may use it, first pages coming back
  // from a wait, and makes a thread when queued tasks could run and none is free.
  void WakeLocked();
  int RunnableLocked() const;
  // Joins the threads that ended themselves, with the lock let go meanwhile.
  void ReapLocked(std::unique_lock<std::mutex>& lock);
  void JoinAll();
  void Work();

  const int count_;
  const size_t stack_bytes_;
  const std::chrono::milliseconds spare_idle_;
  std::mutex mutex_;
  std::condition_variable ready_;      // threads waiting for a task
  std::condition_variable slot_back_;  // pages waiting to take a slot again
  std::deque<std::function<void()>> tasks_;
  int free_slots_;     // below 0 while pages run beyond the count (see Retake)
  int returning_ = 0;  // pages waiting to take a slot again
  int idle_ = 0;       // threads waiting for a task, or starting
  bool closing_ = false;
  std::vector<pthread_t> threads_;   // running
  std::vector<pthread_t> finished_;  // ended by themselves, to be joined
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_EXECUTOR_PAGE_THREADS_H_
