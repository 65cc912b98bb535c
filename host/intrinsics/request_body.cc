// Reading a request's body for a page.
#include "host/intrinsics/request_body.h"

#include <algorithm>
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
  if (turn_ != nullptr) turn_->Pause();
  size_t got = ReadPaused(out, size);
  if (turn_ != nullptr) {
    const auto asked = RunControl::Clock::now();
    // A stop while it waits ends the page, which then runs without its turn: it only unwinds.
    turn_->Resume([this] { return control_.reason() != RunControl::Stop::kNone; });
    control_.AddWaited(RunControl::Clock::now() - asked);
  }
  return got;
}

size_t RequestBody::ReadPaused(char* out, size_t size) {
  if (!used_) {
    used_ = true;
    source_.Continue();
    started_ = RunControl::Clock::now();
  }
  size = static_cast<size_t>(std::min<int64_t>(remaining(), static_cast<int64_t>(size)));
  size_t got = 0;
  // What has arrived already is taken without a look at the clock: only waiting is timed
  // (the idle limit, the minimum rate and the page's waited time count waits alone).
  std::optional<RunControl::Clock::time_point> idle_since;
  // Taken at the first wait and kept to the end of this read: the slot comes back once,
  // when the bytes asked for are here (or the body ended), not after every slice.
  std::optional<WaitOffSlot> off_slot;
  while (got < size && !ended_short_) {
    if (control_.reason() != RunControl::Stop::kNone) break;
    if (pace_.throttle == 0) {
      const ptrdiff_t ready = source_.ReadSome(out + got, size - got, std::chrono::milliseconds(0));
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
    size_t want = size - got;
    if (pace_.throttle > 0) {
      // Small pieces, paced so that the average rate stays at the throttle.
      want = std::min<size_t>(want, static_cast<size_t>(std::max<int64_t>(pace_.throttle / 20, 1)));
      auto due =
          started_ + std::chrono::microseconds((delivered_ + static_cast<int64_t>(got)) * 1000000 / pace_.throttle);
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
  delivered_ += static_cast<int64_t>(got);
  return got;
}

std::string RequestBody::ReadRest(size_t limit) {
  std::string out(static_cast<size_t>(std::min<int64_t>(remaining(), static_cast<int64_t>(limit))), '\0');
  out.resize(Read(out.data(), out.size()));
  return out;
}

}  // namespace dorvak::host
