// The threads that run pages: made by the host with the stack size it chooses, so that a
// deep script ends in a script error rather than past the end of a small stack, each with
// its own script heap. Tasks wait in one queue for the next free thread.
#ifndef DORVAK_HOST_EXECUTOR_PAGE_THREADS_H_
#define DORVAK_HOST_EXECUTOR_PAGE_THREADS_H_

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace dorvak::host {

class PageThreads {
 public:
  PageThreads(int count, size_t stack_bytes);
  // Runs what is queued, then joins every thread.
  ~PageThreads();
  PageThreads(const PageThreads&) = delete;
  PageThreads& operator=(const PageThreads&) = delete;

  void Submit(std::function<void()> task);
  // Runs `task` on a page thread and waits for it.
  void RunAndWait(std::function<void()> task);

 private:
  static void* Main(void* self);
  void JoinAll();
  void Work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool closing_ = false;
  std::vector<pthread_t> threads_;
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_EXECUTOR_PAGE_THREADS_H_
