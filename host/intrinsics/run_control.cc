// The host's one watchdog over every run control: a thread that looks at each page's clock
// ten times a second, so that the page's own checks read only atomics.
#include "host/intrinsics/run_control.h"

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
    if (!started_) {
      started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
  }
  void Remove(RunControl* control) {
    std::lock_guard lock(mutex_);
    controls_.erase(control);
  }

 private:
  void Loop() {
    while (true) {
      {
        std::lock_guard lock(mutex_);
        for (RunControl* control : controls_) control->Watch();
      }
      std::this_thread::sleep_for(kLookEvery);
    }
  }

  std::mutex mutex_;
  std::unordered_set<RunControl*> controls_;
  bool started_ = false;
};

}  // namespace

RunControl::RunControl(std::chrono::seconds timeout) : timeout_s_(timeout.count()) { Watchdog::Get().Add(this); }

RunControl::~RunControl() { Watchdog::Get().Remove(this); }

}  // namespace dorvak::host
