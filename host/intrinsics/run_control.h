// The run control of one page: when it started, its script timeout (the time spent waiting
// for the client's body left out), and why it must stop, if it must. The page's thread
// reads it at every engine interrupt, statement, allocation and bridge call, so those
// checks read atomics only: the host's one watchdog reads the clock for every running
// page and marks a page whose time may be up, and the host's stop sets the reason from
// another thread.
#ifndef DORVAK_HOST_INTRINSICS_RUN_CONTROL_H_
#define DORVAK_HOST_INTRINSICS_RUN_CONTROL_H_

#include <atomic>
#include <chrono>
#include <cstdint>

namespace dorvak::host {

class RunControl {
 public:
  using Clock = std::chrono::steady_clock;
  // kOutOfMemory: the page went past its memory budget.
  enum class Stop : int { kNone, kEnded, kTimedOut, kStopped, kOutOfMemory };

  // Watched from construction to destruction.
  explicit RunControl(std::chrono::seconds timeout);
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  void Start() { started_ns_ = Now(); }
  std::chrono::seconds timeout() const { return std::chrono::seconds(timeout_s_.load()); }
  void set_timeout(std::chrono::seconds timeout) {
    timeout_s_ = timeout.count();
    due_.store(false, std::memory_order_relaxed);
  }
  void AddWaited(Clock::duration waited) {
    waited_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count();
  }

  // Sets the reason unless one is set already; the first reason wins.
  void Abort(Stop why) {
    int none = static_cast<int>(Stop::kNone);
    reason_.compare_exchange_strong(none, static_cast<int>(why));
  }
  Stop reason() const { return static_cast<Stop>(reason_.load(std::memory_order_acquire)); }
  // Whether the page must stop, or may have to (the watchdog found its time up): cheap
  // enough for an allocator. Aborting() gives the answer.
  bool StopMayBeDue() const {
    return due_.load(std::memory_order_relaxed) || reason_.load(std::memory_order_relaxed) != 0;
  }
  // Whether the page must unwind now. Where the watchdog found the time up, the clock is
  // read again here, on the page's thread: a wait for the client that was still under
  // way when the watchdog looked is the page's waited time by now.
  bool Aborting() {
    if (due_.load(std::memory_order_relaxed)) {
      due_.store(false, std::memory_order_relaxed);
      if (Overdue()) Abort(Stop::kTimedOut);
    }
    return reason() != Stop::kNone;
  }

  // The watchdog's look, from its own thread.
  void Watch() {
    if (reason() == Stop::kNone && Overdue()) due_.store(true, std::memory_order_relaxed);
  }

 private:
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  }
  bool Overdue() const { return Now() - started_ns_.load() - waited_ns_.load() > timeout_s_.load() * 1000000000; }

  std::atomic<int64_t> started_ns_{Now()};
  std::atomic<int64_t> timeout_s_;
  std::atomic<int64_t> waited_ns_{0};
  std::atomic<int> reason_{static_cast<int>(Stop::kNone)};
  std::atomic<bool> due_{false};
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_INTRINSICS_RUN_CONTROL_H_
