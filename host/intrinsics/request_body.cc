// Reading a request's body for a page.
#include "host/intrinsics/request_body.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

namespace dorvak::host {

namespace {

// How long one wait for the client lasts before the page's run control is looked at again.
constexpr std::chrono::milliseconds kWaitSlice{100};

thread_local RunSlot* t_slot = nullptr;
thread_local bool t_slot_released = false;

}  // namespace

void RunSlot::SetForThisThread(RunSlot* slot) { t_slot = slot; }

WaitOffSlot::WaitOffSlot() : slot_(t_slot_released ? nullptr : t_slot) {
  if (slot_ == nullptr) return;
  slot_->Release();
  t_slot_released = true;
}

WaitOffSlot::~WaitOffSlot() {
  if (slot_ == nullptr) return;
  slot_->Retake();
  t_slot_released = false;
}

RequestBody::RequestBody(BodySource& source, int64_t length, const BodyPace& pace, RunControl& control)
    : source_(source), length_(std::max<int64_t>(length, 0)), pace_(pace), control_(control) {}

size_t RequestBody::Read(char* out, size_t size) {
  if (!used_) {
    used_ = true;
    source_.Continue();
    started_ = RunControl::Clock::now();
  }
  size = static_cast<size_t>(std::min<int64_t>(remaining(), static_cast<int64_t>(size)));
  if (control_.reason() != RunControl::Stop::kNone) return 0;
  size_t got = TakeAhead(out, size);
  if (got < size) {
    // Nothing is ahead now: the read's next byte is the client's next.
    size_t room = size - got;
    const bool in_window = window_ != nullptr && pace_.throttle == 0 &&
                           out + got == window_ + (taken_ - window_start_) &&
                           taken_ + static_cast<int64_t>(room) <= window_end_;
    if (in_window) room = static_cast<size_t>(window_end_ - taken_);
    const size_t n = ReadSource(out + got, size - got, room);
    taken_ += static_cast<int64_t>(n);
    got += std::min(n, size - got);
  }
  delivered_ += static_cast<int64_t>(got);
  return got;
}

void RequestBody::SetWindow(char* window, size_t size) {
  const auto ahead = static_cast<size_t>(taken_ - delivered_);
  if (window_ != nullptr && ahead > 0) {
    ahead_.assign(window_ + (delivered_ - window_start_), ahead);
    ahead_at_ = 0;
  }
  window_ = nullptr;
  if (window == nullptr || size < ahead) return;  // what is ahead stays where it is
  if (ahead > 0) {
    std::memcpy(window, ahead_.data() + ahead_at_, ahead);
    ahead_.clear();
    ahead_at_ = 0;
  }
  window_ = window;
  window_start_ = delivered_;
  window_end_ = delivered_ + std::min(remaining(), static_cast<int64_t>(size));
}

size_t RequestBody::TakeAhead(char* out, size_t size) {
  const size_t n = std::min(size, static_cast<size_t>(taken_ - delivered_));
  if (n == 0) return 0;
  const char* from;
  if (window_ != nullptr) {
    from = window_ + (delivered_ - window_start_);
  } else {
    from = ahead_.data() + ahead_at_;
    ahead_at_ += n;
    if (ahead_at_ == ahead_.size()) {
      ahead_.clear();
      ahead_at_ = 0;
    }
  }
  if (from != out) std::memmove(out, from, n);
  return n;
}

size_t RequestBody::ReadSource(char* out, size_t need, size_t room) {
  // What the host holds already is taken without a wait (unless the throttle makes one),
  // so the turn stays the page's.
  const bool waits = pace_.throttle > 0 || need > source_.Buffered();
  if (waits && turn_ != nullptr) turn_->Pause();
  size_t got = ReadPaused(out, need, room);
  if (waits && turn_ != nullptr) {
    const auto asked = RunControl::Clock::now();
    // A stop while it waits ends the page, which then runs without its turn: it only unwinds.
    turn_->Resume([this] { return control_.reason() != RunControl::Stop::kNone; });
    control_.AddWaited(RunControl::Clock::now() - asked);
  }
  return got;
}

size_t RequestBody::ReadPaused(char* out, size_t need, size_t room) {
  size_t got = 0;
  // What has arrived already is taken without a look at the clock: only waiting is timed
  // (the idle limit, the minimum rate and the page's waited time count waits alone).
  std::optional<RunControl::Clock::time_point> idle_since;
  // Taken at the first wait and kept to the end of this read: the slot comes back once,
  // when the bytes asked for are here (or the body ended), not after every slice.
  std::optional<WaitOffSlot> off_slot;
  while (got < need && !ended_short_) {
    if (control_.reason() != RunControl::Stop::kNone) break;
    if (pace_.throttle == 0) {
      const ptrdiff_t ready = source_.ReadSome(out + got, room - got, std::chrono::milliseconds(0));
      if (ready > 0) {
        got += static_cast<size_t>(ready);
        window_bytes_ += ready;
        idle_since.reset();
        continue;
      }
      if (ready < 0) {
        ended_short_ = true;
        break;
      }
    }
    if (!off_slot) off_slot.emplace();
    auto wait_start = RunControl::Clock::now();
    if (!idle_since) idle_since = wait_start;
    size_t want = room - got;
    if (pace_.throttle > 0) {
      // Small pieces, paced so that the average rate stays at the throttle.
      want = std::min<size_t>(want, static_cast<size_t>(std::max<int64_t>(pace_.throttle / 20, 1)));
      auto due =
          started_ + std::chrono::microseconds((taken_ + static_cast<int64_t>(got)) * 1000000 / pace_.throttle);
      std::this_thread::sleep_until(std::min(due, wait_start + kWaitSlice));
      if (RunControl::Clock::now() < due) {
        // Waiting for the throttle is not the client being idle.
        control_.AddWaited(RunControl::Clock::now() - wait_start);
        idle_since = RunControl::Clock::now();
        continue;
      }
    }
    const auto read_start = RunControl::Clock::now();
    ptrdiff_t n = source_.ReadSome(out + got, want, kWaitSlice);
    auto now = RunControl::Clock::now();
    control_.AddWaited(now - wait_start);
    if (n > 0) {
      got += static_cast<size_t>(n);
      idle_since = now;
    } else if (n < 0 || now - *idle_since >= pace_.read_timeout) {
      ended_short_ = true;
    }
    if (pace_.min_rate > 0) {
      window_waited_ += now - read_start;  // the client's time, not the throttle's
      window_bytes_ += std::max<ptrdiff_t>(n, 0);
      if (window_waited_ >= pace_.rate_window) {
        const auto waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(window_waited_).count();
        if (window_bytes_ * 1000 < pace_.min_rate * waited_ms) ended_short_ = true;
        window_waited_ = {};
        window_bytes_ = 0;
      }
    }
  }
  if (off_slot) {
    // Waiting for a slot again is the page's wait too, not its script's time.
    const auto back = RunControl::Clock::now();
    off_slot.reset();
    control_.AddWaited(RunControl::Clock::now() - back);
  }
  return got;
}

std::string RequestBody::ReadRest(size_t limit) {
  std::string out(static_cast<size_t>(std::min<int64_t>(remaining(), static_cast<int64_t>(limit))), '\0');
  out.resize(Read(out.data(), out.size()));
  return out;
}

}  // namespace dorvak::host
