// Turns at one session: the pages of a session run one at a time, in the order they asked,
// each turn on a lease that ends by itself when its holder neither gives it back nor takes
// it anew in time (a page stuck past its script timeout does not keep the others out).
#ifndef DORVAK_HOST_SESSION_SESSION_TURN_H_
#define DORVAK_HOST_SESSION_SESSION_TURN_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace dorvak::host {

class TurnQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // Waits for a turn and returns its ticket; 0 when `give_up` said so first (it is asked
  // about every 100 ms while the turn is not free, under the queue's lock).
  uint64_t Take(std::chrono::milliseconds lease, const std::function<bool()>& give_up);
  // Gives back the turn of `ticket`; nothing when its lease ran out and it went on.
  void Give(uint64_t ticket);
  // Whether a page waits for the turn now.
  bool Waiting() const { return waiting_.load(std::memory_order_relaxed) > 0; }

 private:
  struct Waiter {
    std::condition_variable wake;
    std::chrono::milliseconds lease;
    uint64_t granted = 0;
  };
  // The free turn goes to the first in line.
  void HandOnLocked(Clock::time_point now);

  std::mutex mutex_;
  uint64_t holder_ = 0;  // 0: free
  uint64_t issued_ = 0;
  Clock::time_point lease_end_{};
  std::deque<Waiter*> line_;
  std::atomic<int> waiting_{0};
};

class SessionTurn;

// A turn taken from a queue: Pause gives it back, Resume waits for it again.
std::unique_ptr<SessionTurn> QueueTurn(TurnQueue& queue, std::chrono::milliseconds lease,
                                       const std::function<bool()>& give_up);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_SESSION_SESSION_TURN_H_
