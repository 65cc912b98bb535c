// Reading a request's body: what has arrived is taken at once and only waits are timed,
// while the minimum rate still counts every byte; a read window takes the client's bytes
// in large pieces and loses none of them.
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

// A client whose whole body has come: each read takes what it asks, up to a piece.
class ArrivedSource final : public BodySource {
 public:
  ArrivedSource(std::string body, size_t piece) : body_(std::move(body)), piece_(piece) {}
  ptrdiff_t ReadSome(char* buffer, size_t size, std::chrono::milliseconds) override {
    const size_t n = std::min({size, piece_, body_.size() - at_});
    if (n == 0) return -1;
    std::memcpy(buffer, body_.data() + at_, n);
    at_ += n;
    ++reads_;
    return static_cast<ptrdiff_t>(n);
  }
  int reads() const { return reads_; }

 private:
  std::string body_;
  size_t piece_;
  size_t at_ = 0;
  int reads_ = 0;
};

class CountedTurn final : public SessionTurn {
 public:
  void Pause() override { ++pauses; }
  bool Resume(const std::function<bool()>&) override { return true; }
  int pauses = 0;
};

std::string Numbered(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 13 + i / 509);
  return s;
}

// Chunks read into a window's next place: the client is read a large piece at a time
// straight into the window, and only those reads pause the session's turn; a read
// elsewhere, or after the window ended, still gets the body's next bytes, in order, and
// nothing lands past the window.
TEST(RequestBodyTest, AWindowTakesLargePiecesAndLosesNothing) {
  constexpr size_t kLength = 300000, kPiece = 65536, kChunk = 3096;
  const std::string sent = Numbered(kLength);
  struct Case {
    const char* name;
    size_t window;     // how much of the body the window holds
    size_t elsewhere;  // after how many bytes one chunk goes elsewhere (0: none)
    size_t end_at;     // after how many bytes the window ends (0: never)
  };
  const Case cases[] = {
      {"the whole body", kLength, 0, 0},
      {"a read elsewhere", kLength, 50 * kChunk, 0},
      {"ended with bytes ahead", kLength, 0, 30 * kChunk},
      {"a window shorter than the body", 5000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrivedSource source(sent, kPiece);
    RunControl control(std::chrono::seconds(30));
    control.Start();
    RequestBody body(source, kLength, BodyPace{}, control);
    CountedTurn turn;
    body.set_turn(&turn);
    std::string window(kLength + 64, '\xee');  // the bytes past the window must stay
    body.SetWindow(window.data(), c.window);
    std::string got;
    while (got.size() < kLength) {
      char* out = window.data() + got.size();
      std::string aside(kChunk, '\0');
      const bool elsewhere = c.elsewhere != 0 && got.size() == c.elsewhere;
      if (c.end_at != 0 && got.size() == c.end_at) body.SetWindow(nullptr, 0);
      const size_t n = body.Read(elsewhere ? aside.data() : out, kChunk);
      ASSERT_GT(n, 0u) << "ended short at " << got.size();
      ASSERT_LE(n, kChunk);
      if (elsewhere) std::memcpy(out, aside.data(), n);
      if (got.empty() && c.window < kLength) {
        EXPECT_EQ(window.substr(c.window, 64), std::string(64, '\xee')) << "landed past the window";
      }
      got.append(out, n);
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(window.substr(kLength), std::string(64, '\xee'));
    if (c.end_at == 0 && c.window == kLength) {
      // One read of the client a piece, and a pause of the turn for each of those only.
      EXPECT_LE(source.reads(), static_cast<int>(kLength / kPiece) + 2);
      EXPECT_EQ(turn.pauses, source.reads());
    }
  }
}

}  // namespace
}  // namespace dorvak::host
