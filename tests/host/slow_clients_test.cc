// Clients that send slowly or hold much: a body below the minimum rate ends short, a head
// has a deadline of its own, and one address holds at most a few bodies at once; in each
// case the others are served meanwhile.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/host/site.h"

namespace dorvak::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Sends `body` after `head` in pieces of `piece` bytes, one every `step`, until the server
// answers; returns the answer and how long the body ran.
struct Trickled {
  std::string answer;
  Clock::duration took;
};
Trickled Trickle(int port, const std::string& head, const std::string& body, size_t piece, milliseconds step,
                 const char* source = nullptr) {
  const auto start = Clock::now();
  int fd = Connect(port, source);
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  std::string answer;
  size_t at = 0;
  while (true) {
    if (at < body.size()) {
      const size_t n = std::min(piece, body.size() - at);
      if (send(fd, body.data() + at, n, MSG_NOSIGNAL) <= 0) break;
      at += n;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(step.count())) > 0) {
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return {answer, Clock::now() - start};
}

// How long a plain request takes now.
Clock::duration TimeOfAGet(int port) {
  const auto start = Clock::now();
  EXPECT_EQ(Get(port, "/static.txt").status, 200);
  return Clock::now() - start;
}

TEST(SlowClientsTest, ABodyBelowTheMinimumRateEndsShortWhileOthersAreServed) {
  TestSite site;
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--min-body-rate", "1000",
                    "--body-rate-window", "1"});
  const std::string body = MultipartBody("AB").File("f", "slow.bin", std::string(5000, 's')).Build();
  const std::string head = PostHead("/upload.asp", body.size(), "");
  struct Case {
    size_t piece;
    milliseconds step;
    bool ends_short;
  };
  const Case cases[] = {
      {40, milliseconds(200), true},     // 200 bytes a second
      {1000, milliseconds(100), false},  // 10000 bytes a second: done in half a second
  };
  for (const Case& c : cases) {
    auto trickle = std::async(std::launch::async, [&] { return Trickle(host.port(), head, body, c.piece, c.step); });
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_LT(TimeOfAGet(host.port()), milliseconds(1000));
    Trickled t = trickle.get();
    const bool short_read = t.answer.find("read=false [ReadDatas: Err 9") != std::string::npos;
    EXPECT_EQ(short_read, c.ends_short) << c.piece << " bytes every " << c.step.count() << " ms: " << t.answer;
    if (!c.ends_short) {
      EXPECT_NE(t.answer.find("file slow.bin 5000 bin true 0"), std::string::npos) << t.answer;
    }
    // The slow one ends after its first window, not after the whole body's 25 seconds.
    EXPECT_LT(t.took, std::chrono::seconds(8));
  }
}

TEST(SlowClientsTest, AHeadHasItsOwnDeadline) {
  TestSite site;
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--head-timeout", "1"});
  // A head line every 300 ms: each read is prompt, the whole head is not (it would take
  // 3.9 s).
  std::string lines;
  for (int i = 0; i < 12; ++i) lines += "X-Drip-Line: 1\r\n";
  lines += "\r\n";
  auto dripping = std::async(std::launch::async, [&] {
    return Trickle(host.port(), "GET /static.txt HTTP/1.1\r\n", lines, 16, milliseconds(300));
  });
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_LT(TimeOfAGet(host.port()), milliseconds(1000));
  Trickled dripped = dripping.get();
  EXPECT_EQ(dripped.answer, "") << "closed without an answer";
  EXPECT_LT(dripped.took, milliseconds(3000));
  // A head sent at once is answered.
  EXPECT_EQ(Request(host.port(), {"GET /static.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"}).status, 200);
}

TEST(SlowClientsTest, OneAddressHoldsAtMostItsShareOfBodies) {
  TestSite site;
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--max-client-bodies", "2"});
  const std::string body(2000, 'b');
  const std::string head = PostHead("/echo.asp", body.size(), "", "application/octet-stream");
  auto hold = [&](const char* source) {
    return std::async(std::launch::async, [&, source] {
      return Request(host.port(), {head + body.substr(0, 10), body.substr(10)}, milliseconds(1500), source);
    });
  };
  auto first = hold("127.0.0.1");
  auto second = hold("127.0.0.1");
  std::this_thread::sleep_for(milliseconds(500));
  HttpReply third = Request(host.port(), {head + body}, milliseconds(0), "127.0.0.1");
  EXPECT_EQ(third.status, 503);
  EXPECT_EQ(third.Header("Retry-After"), "5");
  EXPECT_NE(third.body.find("too many uploads from this address"), std::string::npos) << third.body;
  EXPECT_EQ(Request(host.port(), {head + body}, milliseconds(0), "127.0.0.2").body, body);
  EXPECT_EQ(Get(host.port(), "/static.txt").status, 200);  // requests without a body are not counted
  EXPECT_EQ(first.get().body, body);
  EXPECT_EQ(second.get().body, body);
  EXPECT_EQ(Request(host.port(), {head + body}, milliseconds(0), "127.0.0.1").body, body);
}

}  // namespace
}  // namespace dorvak::testing
