// The fair, leased turn of one session.
#include "host/session/session_turn.h"

#include <algorithm>

#include "host/session/session_store.h"

namespace dorvak::host {

namespace {

// How often a waiter looks at its page's stop and at the holder's lease.
constexpr std::chrono::milliseconds kLookEvery{100};

class QueuedTurn final : public SessionTurn {
 public:
  QueuedTurn(TurnQueue& queue, std::chrono::milliseconds lease, uint64_t ticket)
      : queue_(queue), lease_(lease), ticket_(ticket) {}
  ~QueuedTurn() override { queue_.Give(ticket_); }

  // The ticket is zeroed before Give runs, so a second Pause or the destructor gives back nothing:
  // Give ignores 0.
  void Pause() override { queue_.Give(std::exchange(ticket_, 0)); }
  bool Resume(const std::function<bool()>& give_up) override {
    if (ticket_ == 0) ticket_ = queue_.Take(lease_, give_up);
    return ticket_ != 0;
  }

 private:
  TurnQueue& queue_;
  const std::chrono::milliseconds lease_;
  uint64_t ticket_;
};

}  // namespace

std::unique_ptr<SessionTurn> QueueTurn(TurnQueue& queue, std::chrono::milliseconds lease,
                                       const std::function<bool()>& give_up) {
  const uint64_t ticket = queue.Take(lease, give_up);
  if (ticket == 0) return nullptr;
  return std::make_unique<QueuedTurn>(queue, lease, ticket);
}

uint64_t TurnQueue::Take(std::chrono::milliseconds lease, const std::function<bool()>& give_up) {
  std::unique_lock<std::mutex> lock(mutex_);
  Clock::time_point now = Clock::now();
  if (holder_ != 0 && now >= lease_end_) holder_ = 0;
  // A newcomer takes a free turn directly only when nobody is in line; otherwise it would overtake
  // those waiting.
  if (holder_ == 0 && line_.empty()) {
    holder_ = ++issued_;
    lease_end_ = now + lease;
    return holder_;
  }
  // The line holds only the address of this stack object, so it must be out of the line before
  // Take returns: HandOnLocked pops it, or giving up erases it.
  Waiter me;
  me.lease = lease;
  line_.push_back(&me);
  waiting_.fetch_add(1, std::memory_order_relaxed);
  while (me.granted == 0) {
    // Whichever waiter wakes first hands on an expired turn, even to another at the front, so no
    // Give is needed.
    HandOnLocked(now);
    if (me.granted != 0) break;
    if (give_up()) {
      line_.erase(std::find(line_.begin(), line_.end(), &me));
      waiting_.fetch_sub(1, std::memory_order_relaxed);
      return 0;
    }
    Clock::time_point until = now + kLookEvery;
    // With 30 ms of the lease left, the wait lasts 30 ms, not 100.
    if (holder_ != 0) until = std::min(until, lease_end_);
    me.wake.wait_until(lock, until);
    now = Clock::now();
    // A holder past its lease has lost the turn.
    if (holder_ != 0 && now >= lease_end_) holder_ = 0;
  }
  waiting_.fetch_sub(1, std::memory_order_relaxed);
  return me.granted;
}

void TurnQueue::Give(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each grant has a new number, so a late ticket cannot end its successor's turn.
  if (ticket == 0 || holder_ != ticket) return;
  holder_ = 0;
  HandOnLocked(Clock::now());
}

void TurnQueue::HandOnLocked(Clock::time_point now) {
  if (holder_ != 0 || line_.empty()) return;
  Waiter* next = line_.front();
  line_.pop_front();
  holder_ = ++issued_;
  // The lease runs from the grant; time spent in line costs none of it.
  lease_end_ = now + next->lease;
  next->granted = holder_;
  next->wake.notify_one();
}

}  // namespace dorvak::host
