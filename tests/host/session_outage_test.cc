// A Redis session store that goes away in the middle of an upload, over the real host: the
// upload goes on reading its body and succeeds, polls of its progress fail at once while
// the store is away, and the progress is seen again when it is back.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/fixtures/services.h"
#include "tests/host/site.h"

namespace dorvak::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class SessionOutageTest : public ::testing::Test {
 protected:
  SessionOutageTest()
      : host({"--root", site.root(), "--state-dir", site.state(), "--session-store", redis.url()}),
        cookie(CookieOf(Get(host.port(), "/session-set.asp"))) {
    site.Page("session-read.asp", "<%= Session(\"upload-frozen\") %>");
  }

  // An upload of `pieces` pieces of 4000 bytes, one every 200 ms, in the background.
  std::future<HttpReply> Upload(const std::string& id, size_t pieces) {
    body = MultipartBody("AB").File("f", "slow.bin", std::string(pieces * 4000 - 200, 's')).Build();
    std::vector<std::string> parts = {PostHead("/upload.asp?id=" + id, body.size(), cookie)};
    for (size_t at = 0; at < body.size(); at += 4000) parts.push_back(body.substr(at, 4000));
    return std::async(std::launch::async, [this, parts] { return Request(host.port(), parts, milliseconds(200)); });
  }
  // The bytes read, as a poll of the session's progress answers; -1 for a failure.
  long Read(const std::string& id, HttpReply* reply = nullptr) {
    HttpReply r = Get(host.port(), "/progress.asp?id=" + id, cookie);
    if (reply) *reply = r;
    if (r.status != 200 || std::stol(r.body) != static_cast<long>(body.size())) return -1;
    return std::stol(r.body.substr(r.body.find(',') + 1));
  }

  RedisServer redis;
  TestSite site;
  HostProcess host;
  const std::string cookie;
  std::string body;
};

TEST_F(SessionOutageTest, AnUploadOutlastsAStoreThatStopsAnsweringAndItsProgressIsSeenAgain) {
  ASSERT_FALSE(cookie.empty());
  std::future<HttpReply> upload = Upload("frozen", 40);  // 8 s
  long before = -1;
  while (before <= 0) {
    ASSERT_EQ(upload.wait_for(milliseconds(20)), std::future_status::timeout) << "over before any progress";
    before = Read("frozen");
  }
  redis.Freeze();
  // The first requests wait out the network timeout once; from then on a page that reads
  // the session fails at once, saying why, and the component's poll answers at once with
  // its placeholder (its Progress carries on past a failing read).
  std::vector<long> failures_ms;
  const Clock::time_point frozen_at = Clock::now();
  while (Clock::now() - frozen_at < milliseconds(3500)) {
    Clock::time_point asked = Clock::now();
    HttpReply own = Get(host.port(), "/session-read.asp", cookie);
    const long own_ms = std::chrono::duration_cast<milliseconds>(Clock::now() - asked).count();
    EXPECT_EQ(own.status, 500) << own.body;
    EXPECT_NE(own.body.find("session store " + redis.url()), std::string::npos) << own.body;
    asked = Clock::now();
    HttpReply poll;
    const long read = Read("frozen", &poll);
    const long poll_ms = std::chrono::duration_cast<milliseconds>(Clock::now() - asked).count();
    EXPECT_EQ(read, -1) << "a reading while the store was frozen: " << poll.body;
    EXPECT_EQ(poll.body, "100,1,2");
    if (Clock::now() - frozen_at > milliseconds(2500)) failures_ms.insert(failures_ms.end(), {own_ms, poll_ms});
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_FALSE(failures_ms.empty());
  for (long took : failures_ms) EXPECT_LT(took, 500) << ::testing::PrintToString(failures_ms);
  ASSERT_EQ(upload.wait_for(milliseconds(0)), std::future_status::timeout) << "the upload ended during the outage";
  redis.Continue();
  // Back within a probe or two, with the newest progress, further than before.
  long after = -1;
  while (after <= before && upload.wait_for(milliseconds(20)) == std::future_status::timeout) after = Read("frozen");
  EXPECT_GT(after, before) << "no progress seen after the store came back\n" << host.Log();
  HttpReply done = upload.get();
  ASSERT_EQ(done.status, 200) << done.body << host.Log();
  EXPECT_NE(done.body.find("read=true []"), std::string::npos) << done.body;
  EXPECT_NE(done.body.find("file slow.bin " + std::to_string(40 * 4000 - 200)), std::string::npos) << done.body;
  EXPECT_NE(done.body.find(" true 0\n"), std::string::npos) << done.body;
  EXPECT_EQ(Get(host.port(), "/progress.asp?id=frozen", cookie).body, "100,1,2");  // the page's end removed it
  // Said once each way, not for every chunk.
  const std::string log = host.Log();
  size_t said = 0;
  for (size_t at = log.find("it is probed every"); at != std::string::npos; at = log.find("it is probed every", at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 1u) << log;
  EXPECT_NE(log.find("answers again"), std::string::npos) << log;
}

// A server killed and started again comes back empty: the session has gone with it, and
// the upload that was reading its body meanwhile still succeeds.
TEST_F(SessionOutageTest, AnUploadOutlastsAStoreThatIsKilledAndStartedAgain) {
  std::future<HttpReply> upload = Upload("killed", 15);  // 3 s
  while (Read("killed") <= 0) {
    ASSERT_EQ(upload.wait_for(milliseconds(20)), std::future_status::timeout) << "over before any progress";
  }
  redis.Kill();
  const Clock::time_point asked = Clock::now();
  HttpReply poll;
  EXPECT_EQ(Read("killed", &poll), -1) << poll.body;
  EXPECT_LT(Clock::now() - asked, milliseconds(500));  // refused at once
  std::this_thread::sleep_for(milliseconds(600));
  redis.Start();
  HttpReply done = upload.get();
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_NE(done.body.find("read=true []"), std::string::npos) << done.body;
  EXPECT_NE(done.body.find(" true 0\n"), std::string::npos) << done.body;
}

}  // namespace
}  // namespace dorvak::testing
