// The host under the conditions an upload endpoint meets: a progress poll during a slow
// upload, expired sessions, bodies too large, without a length or too many at once, a
// stalled client, a runaway script, and a stop while a page runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <set>
#include <signal.h>

#include <thread>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/host/site.h"

namespace dorvak::testing {
namespace {

using std::chrono::milliseconds;

TEST(LimitsTest, ASlowUploadIsWatchedFromTheSameSessionOnly) {
  TestSite site;
  HostProcess host({"--root", site.root(), "--state-dir", site.state()});
  std::string cookie = CookieOf(Get(host.port(), "/session-set.asp"));
  std::string other = CookieOf(Get(host.port(), "/session-set.asp"));
  ASSERT_NE(cookie, other);

  std::string body = MultipartBody("AB").File("f", "slow.bin", std::string(40000, 's')).Build();
  std::vector<std::string> pieces = {PostHead("/upload.asp?id=k1", body.size(), cookie)};
  for (size_t at = 0; at < body.size(); at += 5000) pieces.push_back(body.substr(at, 5000));
  std::set<std::string> allowed = PossibleReadings(body.size());

  auto upload = std::async(std::launch::async, [&] { return Request(host.port(), pieces, milliseconds(150)); });
  std::vector<std::string> mine, theirs;
  while (upload.wait_for(milliseconds(40)) != std::future_status::ready) {
    mine.push_back(Get(host.port(), "/progress.asp?id=k1", cookie).body);
    theirs.push_back(Get(host.port(), "/progress.asp?id=k1", other).body);
  }
  HttpReply done = upload.get();
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_NE(done.body.find("file slow.bin 40000 bin true 0"), std::string::npos) << done.body;

  long last_read = -1;
  bool between = false;
  for (const std::string& reading : mine) {
    EXPECT_TRUE(allowed.count(reading)) << reading;
    long total = std::stol(reading), read = std::stol(reading.substr(reading.find(',') + 1));
    if (total == static_cast<long>(body.size())) {
      EXPECT_GE(read, last_read);  // never backwards
      last_read = read;
      between = between || (read > 0 && read < total);
    }
  }
  EXPECT_TRUE(between) << "no reading strictly between 0 and the total: " << ::testing::PrintToString(mine);
  for (const std::string& reading : theirs) EXPECT_EQ(reading, "100,1,2");
  EXPECT_EQ(Get(host.port(), "/progress.asp?id=k1", cookie).body, "100,1,2");  // the page ended
}

TEST(LimitsTest, AnIdleSessionExpires) {
  TestSite site;
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--session-timeout", "0.02"});
  std::string cookie = CookieOf(Get(host.port(), "/session-set.asp"));
  EXPECT_EQ(Get(host.port(), "/session-get.asp", cookie).body, "[kept]");
  std::this_thread::sleep_for(milliseconds(1800));
  HttpReply after = Get(host.port(), "/session-get.asp", cookie);
  EXPECT_EQ(after.body, "[undefined]");
  EXPECT_NE(CookieOf(after), cookie);
}

TEST(LimitsTest, BodiesTooLargeWithoutLengthOrTooManyAtOnce) {
  TestSite site;
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--max-body", "100000", "--max-inflight",
                    "40000"});
  HttpReply large = Post(host.port(), "/upload.asp", std::string(200000, 'x'), MultipartType("AB"));
  EXPECT_EQ(large.status, 413);
  EXPECT_EQ(large.Header("Connection"), "close");
  HttpReply huge = Request(host.port(), {PostHead("/upload.asp", 5000000000ull, "")});
  EXPECT_EQ(huge.status, 413);

  HttpReply chunked = Request(host.port(), {"POST /upload.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                            "5\r\nhello\r\n0\r\n\r\n"});
  EXPECT_EQ(chunked.status, 411);

  // The budget counts what has arrived of a body (and 16 KiB a body besides), not what
  // its head announces: a client that announces 90000 bytes and sends ten holds little.
  // Sends the first `sent` bytes of `bytes` at once and the rest after `pause`.
  auto in_two = [&](const std::string& bytes, size_t sent, milliseconds pause) {
    return std::async(std::launch::async, [&, sent, pause] {
      return Request(host.port(), {PostHead("/echo.asp", bytes.size(), "", "application/octet-stream") +
                                       bytes.substr(0, sent), bytes.substr(sent)},
                     pause);
    });
  };
  const std::string body(9000, 'b');
  const std::string announced(90000, 'a');
  auto holder = in_two(announced, 10, milliseconds(2500));
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(Post(host.port(), "/echo.asp", body, "application/octet-stream").body, body);
  // One that has sent 20000 bytes of its body does hold them: no room for a third.
  const std::string big(30000, 'c');
  auto sender = in_two(big, 20000, milliseconds(1500));
  std::this_thread::sleep_for(milliseconds(500));
  HttpReply refused = Post(host.port(), "/echo.asp", body, "application/octet-stream");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.Header("Retry-After"), "5");
  EXPECT_EQ(Get(host.port(), "/static.txt").status, 200);
  EXPECT_EQ(sender.get().body, big);
  EXPECT_EQ(holder.get().body, announced);
  EXPECT_EQ(Post(host.port(), "/echo.asp", body, "application/octet-stream").status, 200);
}

// The limits are bounds that a request may reach: a body of exactly --max-body bytes is
// taken and one byte more is refused; a budget of exactly one body's first chunk (16 KiB)
// admits that body.
TEST(LimitsTest, ABodyMayReachTheLimitsExactly) {
  TestSite site;
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--max-body", "20000"});
  const std::string body(20000, 'b');
  HttpReply at = Post(host.port(), "/echo.asp", body, "application/octet-stream");
  EXPECT_EQ(at.status, 200);
  EXPECT_EQ(at.body, body);
  EXPECT_EQ(Post(host.port(), "/echo.asp", body + "b", "application/octet-stream").status, 413);

  HostProcess tight({"--root", site.root(), "--state-dir", site.state(), "--max-inflight", "16384"});
  HttpReply small = Post(tight.port(), "/echo.asp", "small", "application/octet-stream");
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(small.body, "small");
}

// Many uploads at once, each watched by its own poller from its own session: every file
// arrives whole, every poll reads its own upload, and the budget and the body count are
// back at zero afterwards. (The ThreadSanitizer build runs this too.)
TEST(LimitsTest, ManyUploadsAtOnceEachWatchedFromItsSession) {
  TestSite site;
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--max-client-bodies", "64"});
  constexpr int kUploads = 16;
  std::vector<std::future<std::string>> uploads;
  std::vector<std::future<bool>> pollers;
  std::atomic<bool> done{false};
  for (int i = 0; i < kUploads; ++i) {
    const std::string cookie = CookieOf(Get(host.port(), "/session-set.asp"));
    const std::string id = "many" + std::to_string(i);
    const std::string content(200000 + static_cast<size_t>(i), static_cast<char>('a' + i));
    const std::string body = MultipartBody("AB").File("f", id + ".bin", content).Build();
    pollers.push_back(std::async(std::launch::async, [&, cookie, id, total = body.size()] {
      const std::set<std::string> possible = PossibleReadings(total);
      bool readings_fit = true;
      while (!done) {
        const std::string reading = Get(host.port(), "/progress.asp?id=" + id, cookie).body;
        if (possible.count(reading) == 0) readings_fit = false;
        std::this_thread::sleep_for(milliseconds(5));
      }
      return readings_fit;
    }));
    uploads.push_back(std::async(std::launch::async, [&, cookie, id, body] {
      return Request(host.port(), {PostHead("/upload.asp?id=" + id, body.size(), cookie) + body.substr(0, 1000),
                                   body.substr(1000)},
                     milliseconds(50))
          .body;
    }));
  }
  for (int i = 0; i < kUploads; ++i) {
    const std::string answer = uploads[static_cast<size_t>(i)].get();
    const std::string id = "many" + std::to_string(i);
    EXPECT_NE(answer.find("file " + id + ".bin " + std::to_string(200000 + i) + " bin true 0"), std::string::npos)
        << answer;
    const std::string content(200000 + static_cast<size_t>(i), static_cast<char>('a' + i));
    EXPECT_EQ(site.dir().Read("upload/" + id + ".bin"), content);
  }
  done = true;
  for (auto& p : pollers) EXPECT_TRUE(p.get()) << "a poll read another upload's progress";
  const std::string metrics = Get(host.port(), "/metrics").body;
  EXPECT_NE(metrics.find("\ndorvak_reserved_body_bytes 0\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\ndorvak_bodies_in_flight 0\n"), std::string::npos) << metrics;
}

TEST(LimitsTest, AStalledClientEndsTheReadShort) {
  TestSite site;
  HostProcess host({"--root", site.root(), "--state-dir", site.state(), "--read-timeout", "1"});
  std::string body = MultipartBody("AB").File("f", "stall.bin", std::string(20000, 'z')).Build();
  const auto start = std::chrono::steady_clock::now();
  auto stalled = std::async(std::launch::async, [&] {
    // The rest never comes; the socket stays open until the answer.
    return Request(host.port(), {PostHead("/upload.asp?id=st", body.size(), "") + body.substr(0, 7000)});
  });
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(Get(host.port(), "/static.txt").status, 200);  // others are served meanwhile
  HttpReply r = stalled.get();
  // Once: the idle client is not waited for a second time before its answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1900));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("read=false [ReadDatas: Err 9 Subscript out of range]"), std::string::npos) << r.body;
}

TEST(LimitsTest, ARunawayScriptTimesOut) {
  TestSite site;
  HostProcess host({"--root", site.root(), "--state-dir", site.state()});
  auto start = std::chrono::steady_clock::now();
  HttpReply r = Get(host.port(), "/busy.asp");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("script timeout (1 seconds)"), std::string::npos) << r.body;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Get(host.port(), "/static.txt").status, 200);
}

TEST(LimitsTest, AStopLetsTheRunningPageFinish) {
  TestSite site;
  HostProcess host({"--root", site.root(), "--state-dir", site.state()});
  auto running = std::async(std::launch::async, [&] { return Get(host.port(), "/slow.asp"); });
  std::this_thread::sleep_for(milliseconds(400));
  kill(host.pid(), SIGTERM);
  std::this_thread::sleep_for(milliseconds(200));
  HttpReply refused = Get(host.port(), "/static.txt");
  EXPECT_EQ(refused.status, 503);
  HttpReply finished = running.get();
  EXPECT_EQ(finished.status, 200);
  EXPECT_EQ(finished.body, "done");
  EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
}  // namespace dorvak::testing
