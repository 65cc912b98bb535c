// Slow bodies from many addresses against few page threads: a page waiting for its client
// holds no thread that runs pages, so normal pages answer and an upload's progress is seen
// while the drippers drip; and one address holds at most its share of open connections.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/host/site.h"

namespace dorvak::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

#ifdef DORVAK_SANITIZED
constexpr milliseconds kPrompt{2000};
#else
constexpr milliseconds kPrompt{500};
#endif

// A body announced whole and sent a byte every `step` from `source` until `stop`.
void Drip(int port, const std::string& source, milliseconds step, const std::atomic<bool>& stop) {
  int fd = Connect(port, source.c_str());
  const std::string head = PostHead("/upload.asp?id=drip", 100000, "");
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(step.count())) > 0) break;  // answered or closed: cut short
    if (send(fd, "x", 1, MSG_NOSIGNAL) != 1) break;
  }
  close(fd);
}

// A GET of `path` on a connection of its own; the reply and how long it took. When it is
// not answered within five seconds the drippers are told to stop, which frees the host.
struct Timed {
  HttpReply reply;
  Clock::duration took;
};
Timed TimedGet(int port, const std::string& path, const std::string& cookie, std::atomic<bool>& stop_drippers) {
  const auto start = Clock::now();
  auto reply = std::async(std::launch::async, [&] { return Get(port, path, cookie); });
  if (reply.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << path << " not answered within 5 s";
    stop_drippers = true;
  }
  const HttpReply got = reply.get();
  return {got, Clock::now() - start};
}

// Whether `fd` is closed by the host (without an answer) within `wait`.
bool ClosedWithin(int fd, milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

TEST(SlowBodiesTest, DrippersFromManyAddressesHoldNoPageThread) {
  TestSite site;
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--threads", "2"});
  const std::string cookie = CookieOf(Get(host.port(), "/session-set.asp"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> drippers;
  for (int i = 1; i <= 40; ++i) {
    drippers.emplace_back(Drip, host.port(), "127.0.5." + std::to_string(i), milliseconds(250), std::cref(stop));
  }
  std::this_thread::sleep_for(milliseconds(1000));  // every dripper's page is waiting now

  // An honest upload, in pieces, watched from its session while the drippers drip.
  const std::string body = MultipartBody("AB").File("f", "honest.bin", std::string(60000, 'h')).Build();
  std::vector<std::string> pieces = {PostHead("/upload.asp?id=honest", body.size(), cookie)};
  for (size_t at = 0; at < body.size(); at += 6000) pieces.push_back(body.substr(at, 6000));
  auto upload = std::async(std::launch::async,
                           [&] { return Request(host.port(), pieces, milliseconds(100), "127.0.6.1"); });
  bool between = false;
  int polls = 0;
  while (upload.wait_for(milliseconds(50)) != std::future_status::ready && polls < 100 && !stop) {
    ++polls;
    const Timed poll = TimedGet(host.port(), "/progress.asp?id=honest", cookie, stop);
    EXPECT_LT(poll.took, kPrompt) << "a progress poll, " << polls << " into the upload";
    const long total = std::atol(poll.reply.body.c_str());
    const long read = std::atol(poll.reply.body.c_str() + poll.reply.body.find(',') + 1);
    between = between || (total == static_cast<long>(body.size()) && read > 0 && read < total);
  }
  const HttpReply done = upload.get();
  EXPECT_NE(done.body.find("file honest.bin 60000 bin true 0"), std::string::npos) << done.body;
  EXPECT_TRUE(between) << "no reading of the honest upload strictly between 0 and its total";

  for (int i = 0; i < 5 && !stop; ++i) {
    const Timed page = TimedGet(host.port(), "/session-get.asp", cookie, stop);
    EXPECT_EQ(page.reply.body, "[kept]");
    EXPECT_LT(page.took, kPrompt) << "a normal page while 40 bodies drip";
  }
  stop = true;
  for (std::thread& t : drippers) t.join();
  // The drippers' pages end when their clients go, and the host serves on.
  EXPECT_EQ(Get(host.port(), "/session-get.asp", cookie).body, "[kept]");
}

// A page's answer to a client that does not take it waits on the client alone.
TEST(SlowBodiesTest, AClientThatLeavesItsAnswerUntakenHoldsNoPageThread) {
  TestSite site;
  site.Page("large.asp", R"(<%@ Language="JScript" %><%
var piece = new Array(65537).join("x");
for (var i = 0; i < 512; i++) Response.Write(piece);  // 32 MiB, more than the sockets hold
%>)");
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--threads", "1"});
  int fd = Connect(host.port());
  const std::string request = "GET /large.asp HTTP/1.1\r\nHost: x\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // The answer's first bytes: the page has run, and the rest of its answer waits.
  pollfd answer{fd, POLLIN, 0};
  ASSERT_EQ(poll(&answer, 1, 20000), 1);
  std::atomic<bool> unused{false};
  const Timed page = TimedGet(host.port(), "/session-get.asp", "", unused);
  EXPECT_EQ(page.reply.status, 200);
  EXPECT_LT(page.took, kPrompt);
  close(fd);
}

TEST(SlowBodiesTest, OneAddressHoldsAtMostItsShareOfConnections) {
  TestSite site;
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--max-connections-per-client", "3",
                    "--trusted-proxies", "127.0.7.9"});
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) held.push_back(Connect(host.port(), "127.0.7.1"));
  std::this_thread::sleep_for(milliseconds(200));
  for (int fd : held) EXPECT_FALSE(ClosedWithin(fd, milliseconds(0)));

  // The fourth is closed at once, long before the head's deadline.
  int fourth = Connect(host.port(), "127.0.7.1");
  EXPECT_TRUE(ClosedWithin(fourth, milliseconds(2000)));
  close(fourth);
  // Other addresses are not counted with it, nor is a trusted proxy's every connection.
  EXPECT_EQ(Request(host.port(), {"GET /static.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
                    milliseconds(0), "127.0.7.2")
                .status,
            200);
  std::vector<int> proxied;
  for (int i = 0; i < 5; ++i) proxied.push_back(Connect(host.port(), "127.0.7.9"));
  for (int fd : proxied) {
    const std::string request = "GET /static.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[64];
    EXPECT_GT(recv(fd, buf, sizeof buf, 0), 0);
    close(fd);
  }
  // A connection that closes gives its share back.
  close(held.back());
  held.pop_back();
  bool served = false;
  for (int attempt = 0; attempt < 20 && !served; ++attempt) {
    std::this_thread::sleep_for(milliseconds(50));
    served = Request(host.port(), {"GET /static.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
                     milliseconds(0), "127.0.7.1")
                 .status == 200;
  }
  EXPECT_TRUE(served);
  for (int fd : held) close(fd);
}

}  // namespace
}  // namespace dorvak::testing
