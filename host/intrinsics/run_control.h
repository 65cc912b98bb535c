// The run control of one page: when it started, its script timeout (the time spent waiting
// for the client's body left out), and why it must stop, if it must. The page's thread
// reads it at every engine interrupt and every bridge call; the host's stop sets it from
// another thread, so the reason is atomic.
#ifndef DORVAK_HOST_INTRINSICS_RUN_CONTROL_H_
#define DORVAK_HOST_INTRINSICS_RUN_CONTROL_H_

#include <atomic>
#include <chrono>
#include <cstdint>

namespace dorvak::host {

class RunControl {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Stop : int { kNone, kEnded, kTimedOut, kStopped };

  explicit RunControl(std::chrono::seconds timeout) : timeout_s_(timeout.count()) {}

  void Start() { started_ = Clock::now(); }
  std::chrono::seconds timeout() const { return std::chrono::seconds(timeout_s_.load()); }
  void set_timeout(std::chrono::seconds timeout) { timeout_s_ = timeout.count(); }
  void AddWaited(Clock::duration waited) {
    waited_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count();
  }

  // Sets the reason unless one is set already; the first reason wins.
  void Abort(Stop why) {
    int none = static_cast<int>(Stop::kNone);
    reason_.compare_exchange_strong(none, static_cast<int>(why));
  }
  Stop reason() const { return static_cast<Stop>(reason_.load()); }
  // Whether the page must unwind now; notices a timeout that has passed.
  bool Aborting() {
    if (reason() != Stop::kNone) return true;
    auto ran = Clock::now() - started_ - std::chrono::nanoseconds(waited_ns_.load());
    if (ran > timeout()) Abort(Stop::kTimedOut);
    return reason() != Stop::kNone;
  }

 private:
  Clock::time_point started_ = Clock::now();
  std::atomic<int64_t> timeout_s_;
  std::atomic<int64_t> waited_ns_{0};
  std::atomic<int> reason_{static_cast<int>(Stop::kNone)};
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_INTRINSICS_RUN_CONTROL_H_
