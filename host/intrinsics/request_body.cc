// The read-ahead buffer over a request's body.
#include "host/http/request_body.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace dorvak::host {

RequestBody::RequestBody(BodySource& source, int64_t length, int64_t throttle_bytes_per_second)
    : source_(source), length_(std::max<int64_t>(length, 0)), throttle_(throttle_bytes_per_second) {}

bool RequestBody::Fill(size_t needed) {
  if (fetched_ >= length_ || stalled_) return false;
  if (!continued_) {
    source_.Continue();
    continued_ = true;
    started_ = std::chrono::steady_clock::now();
    buffer_.resize(kReadAhead);
  }
  auto wait_start = std::chrono::steady_clock::now();
  size_t want = std::min(std::max(needed, ahead_), buffer_.size());
  want = static_cast<size_t>(std::min<int64_t>(length_ - fetched_, static_cast<int64_t>(want)));
  if (throttle_ > 0) {
    // Small pieces, paced so that the average rate stays at the throttle.
    want = std::min<size_t>(want, std::max<int64_t>(throttle_ / 20, 1));
    auto due = started_ + std::chrono::microseconds(fetched_ * 1000000 / throttle_);
    std::this_thread::sleep_until(due);
  }
  size_t got = source_.Read(buffer_.data(), want);
  auto took = std::chrono::steady_clock::now() - wait_start;
  waited_ += took;
  if (took < std::chrono::milliseconds(20)) {
    ahead_ = std::min(ahead_ * 2, kReadAhead);
  } else if (took > std::chrono::milliseconds(100)) {
    ahead_ = std::max<size_t>(ahead_ / 4, 1);
  }
  if (got == 0) {
    stalled_ = true;
    return false;
  }
  begin_ = 0;
  end_ = got;
  fetched_ += static_cast<int64_t>(got);
  return true;
}

size_t RequestBody::Read(char* out, size_t size) {
  used_ = true;
  size_t copied = 0;
  while (copied < size) {
    if (begin_ == end_ && !Fill(size - copied)) break;
    size_t n = std::min(size - copied, end_ - begin_);
    std::memcpy(out + copied, buffer_.data() + begin_, n);
    begin_ += n;
    copied += n;
  }
  delivered_ += static_cast<int64_t>(copied);
  return copied;
}

std::string RequestBody::ReadRest(size_t limit) {
  std::string out;
  size_t want = static_cast<size_t>(std::min<int64_t>(length_ - delivered_, static_cast<int64_t>(limit)));
  out.resize(want);
  out.resize(Read(out.data(), want));
  return out;
}

}  // namespace dorvak::host
