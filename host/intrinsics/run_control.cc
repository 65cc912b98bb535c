// The host's one watchdog over every run control: a thread that looks at each page's clock
// ten times a second, so that the page's own checks read only atomics.
#include "host/intrinsics/run_control.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace dorvak::host {

namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(100);

class Watchdog {
 public:
  // Made once and never destroyed: controls of pages that outlive main's end (threads
  // left at exit) must still find it.
  static Watchdog& Get() {
    static Watchdog* const dog = new Watchdog;
    return *dog;
  }

  void Add(RunControl* control) {
    std::lock_guard lock(mutex_);
    controls_.insert(control);
    if (!thread_.joinable() && !ended_) thread_ = std::thread([this] { Loop(); });
  }
  void Remove(RunControl* control) {
    std::lock_guard lock(mutex_);
    controls_.erase(control);
  }
  // Ends the thread for good.
  void End() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Loop() {
    std::unique_lock lock(mutex_);
    while (!ended_) {
      for (RunControl* control : controls_) control->Watch();
      wake_.wait_for(lock, kLookEvery, [this] { return ended_; });
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_set<RunControl*> controls_;
  std::thread thread_;
  bool ended_ = false;
};

// The watchdog's thread ends as the process exits, so that no thread outlives main's end
// for it (a thread left running makes the exit wait, under the thread sanitizer a second).
struct EndAtExit {
  ~EndAtExit() { Watchdog::Get().End(); }
} end_at_exit;

}  // namespace

RunControl::RunControl(std::chrono::seconds timeout) : timeout_s_(timeout.count()) { Watchdog::Get().Add(this); }

RunControl::~RunControl() { Watchdog::Get().Remove(this); }

}  // namespace dorvak::host
