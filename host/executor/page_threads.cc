// The page threads.
#include "host/executor/page_threads.h"

#include <future>
#include <stdexcept>
#include <string>
#include <system_error>

#include "host/engines/engine.h"
#include "host/ops/log.h"
#include "platform/automation/failures.h"

namespace dorvak::host {

PageThreads::PageThreads(int count, size_t stack_bytes) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  for (int i = 0; rc == 0 && i < count; ++i) {
    pthread_t thread;
    rc = pthread_create(&thread, &attr, &PageThreads::Main, this);
    if (rc == 0) threads_.push_back(thread);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    JoinAll();
    throw std::system_error(rc, std::generic_category(), "cannot start the page threads");
  }
}

PageThreads::~PageThreads() { JoinAll(); }

void PageThreads::JoinAll() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  ready_.notify_all();
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
  threads_.clear();
}

void PageThreads::Submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void PageThreads::RunAndWait(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  Submit([&packaged] { packaged(); });
  done.get();
}

void* PageThreads::Main(void* self) {
  static_cast<PageThreads*>(self)->Work();
  return nullptr;
}

void PageThreads::Work() {
  bool prepared = true;
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!prepared && tasks_.empty() && !closing_) {
        // Nothing waits: what the next page needs fresh is made now rather than on its time.
        lock.unlock();
        PrepareEnginesForNextPage();
        prepared = true;
        continue;
      }
      ready_.wait(lock, [&] { return closing_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A task answers for its own failures (a page's become its 500); one that gets past
      // it ends that task alone, never the thread and with it the process.
      LogMessage("a page thread's task failed: " + ToUtf8(CurrentFailure().Description), LogLevel::kError);
    }
    prepared = false;
  }
}

}  // namespace dorvak::host
