// Reading a request's body: what has arrived is taken at once and only waits are timed,
// while the minimum rate still counts every byte.
#include "host/intrinsics/request_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace dorvak::host {
namespace {

// A client whose bytes are there only after a wait: each timed read waits a little and
// finds nothing yet, and the read after it takes a piece at once.
class BurstySource final : public BodySource {
 public:
  explicit BurstySource(size_t piece) : piece_(piece) {}
  ptrdiff_t ReadSome(char* buffer, size_t size, std::chrono::milliseconds wait) override {
    if (wait.count() > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ready_ = true;
      return 0;
    }
    if (!ready_) return 0;
    ready_ = false;
    const size_t n = std::min(size, piece_);
    std::memset(buffer, 'b', n);
    return static_cast<ptrdiff_t>(n);
  }

 private:
  size_t piece_;
  bool ready_ = false;
};

TEST(RequestBodyTest, BytesTakenAtOnceCountTowardsTheMinimumRate) {
  BurstySource source(4096);
  BodyPace pace;
  pace.min_rate = 100000;  // well under the source's 4096 bytes every 2 ms
  pace.rate_window = std::chrono::milliseconds(20);
  RunControl control(std::chrono::seconds(30));
  control.Start();
  constexpr int64_t kLength = 512 * 1024;
  RequestBody body(source, kLength, pace, control);
  std::string out(kLength, '\0');
  size_t got = 0;
  while (got < out.size()) {
    const size_t n = body.Read(out.data() + got, std::min<size_t>(3096, out.size() - got));
    if (n == 0) break;
    got += n;
  }
  EXPECT_EQ(got, out.size()) << "the body ended short at " << got;
}

}  // namespace
}  // namespace dorvak::host
