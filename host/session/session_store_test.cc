// The memory store's bounds: sessions without values end soon, and past the cap the
// least recently used end first. The turns at a session: in order, on a lease.
#include "host/session/session_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace dorvak::host {
namespace {

using std::chrono::milliseconds;

TEST(MemorySessionStoreTest, ASessionWithoutValuesEndsAfterItsShortIdleTime) {
  MemorySessionStore store(milliseconds(60000), 100, milliseconds(300));
  const std::string empty = store.Create()->id();
  std::shared_ptr<Session> used = store.Create();
  used->Put(u"k", Variant(Long{1}));
  std::shared_ptr<Session> emptied = store.Create();
  emptied->Put(u"k", Variant(Long{1}));
  emptied->Remove(u"k");
  std::shared_ptr<Session> cleared = store.Create();
  cleared->Put(u"k", Variant(Long{1}));
  cleared->RemoveAll();
  std::this_thread::sleep_for(milliseconds(600));
  EXPECT_FALSE(store.Find(empty));
  EXPECT_FALSE(store.Find(emptied->id()));
  EXPECT_FALSE(store.Find(cleared->id()));
  EXPECT_TRUE(store.Find(used->id()));  // a value keeps the full timeout
  EXPECT_EQ(store.Count(), 1u);
}

TEST(MemorySessionStoreTest, PastTheCapTheLeastRecentlyUsedEnds) {
  MemorySessionStore store(milliseconds(60000), 3);
  const std::string a = store.Create()->id();
  const std::string b = store.Create()->id();
  const std::string c = store.Create()->id();
  ASSERT_TRUE(store.Find(a));  // a is now the most recently used
  const std::string d = store.Create()->id();
  EXPECT_FALSE(store.Find(b));
  EXPECT_TRUE(store.Find(a));
  EXPECT_TRUE(store.Find(c));
  EXPECT_TRUE(store.Find(d));
  EXPECT_EQ(store.Count(), 3u);
  store.Drop(c);
  EXPECT_FALSE(store.Find(c));
  EXPECT_EQ(store.Count(), 2u);
  EXPECT_FALSE(store.Find("0123456789abcdef0123456789abcdef"));
}

TEST(MemorySessionStoreTest, ALargeStoreKeepsItsCapAcrossItsShardsFromManyThreads) {
  constexpr size_t kCap = 2048;
  MemorySessionStore store(milliseconds(60000), kCap);
  std::vector<std::thread> makers;
  std::atomic<int> found{0};
  for (int t = 0; t < 8; ++t) {
    makers.emplace_back([&] {
      for (int i = 0; i < 1024; ++i) {
        std::shared_ptr<Session> s = store.Create();
        s->Put(u"k", Variant(Long{i}));
        // Found, unless the other threads have pushed it out of its shard meanwhile.
        if (store.Find(s->id())) ++found;
      }
    });
  }
  for (std::thread& m : makers) m.join();
  EXPECT_GT(found, 0);
  EXPECT_LE(*store.Count(), kCap);
  EXPECT_GT(*store.Count(), kCap * 3 / 4);
  const size_t full = *store.Count();
  for (int i = 0; i < 32; ++i) {
    const std::string id = store.Create()->id();
    EXPECT_TRUE(store.Find(id));  // the newest stay, the oldest of its shard goes
    EXPECT_LE(*store.Count(), full);
    store.Drop(id);
    EXPECT_FALSE(store.Find(id));
  }
}

TEST(TurnQueueTest, APausedHolderComesBackAfterThoseWhoAskedMeanwhile) {
  TurnQueue queue;
  auto never = [] { return false; };
  std::unique_ptr<SessionTurn> first = QueueTurn(queue, milliseconds(60000), never);
  ASSERT_TRUE(first);
  std::atomic<int> step{0};
  std::promise<void> let_go;
  auto second = std::async(std::launch::async, [&] {
    std::unique_ptr<SessionTurn> turn = QueueTurn(queue, milliseconds(60000), never);
    step = 1;
    let_go.get_future().wait();
    step = 2;
  });
  while (!queue.Waiting()) std::this_thread::yield();
  EXPECT_EQ(step, 0);  // the turn is first's
  first->Pause();      // as while its body arrives: the waiter runs
  while (step != 1) std::this_thread::yield();
  auto resumed = std::async(std::launch::async, [&] { return first->Resume(never); });
  EXPECT_EQ(resumed.wait_for(milliseconds(100)), std::future_status::timeout);
  let_go.set_value();
  EXPECT_TRUE(resumed.get());
  EXPECT_EQ(step, 2);
  second.get();
}

TEST(TurnQueueTest, AHolderPastItsLeaseLosesTheTurn) {
  TurnQueue queue;
  auto never = [] { return false; };
  const uint64_t stuck = queue.Take(milliseconds(200), never);
  const auto asked = std::chrono::steady_clock::now();
  const uint64_t next = queue.Take(milliseconds(60000), never);
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_NE(next, 0u);
  EXPECT_GE(waited, milliseconds(150));
  EXPECT_LT(waited, milliseconds(2000));
  queue.Give(stuck);  // late: the turn is another's now
  std::atomic<bool> stop{false};
  auto blocked = std::async(std::launch::async, [&] { return queue.Take(milliseconds(60000), [&] { return stop.load(); }); });
  EXPECT_EQ(blocked.wait_for(milliseconds(150)), std::future_status::timeout);
  stop = true;  // the page's stop ends the wait
  EXPECT_EQ(blocked.get(), 0u);
  queue.Give(next);
  EXPECT_NE(queue.Take(milliseconds(100), never), 0u);
}

TEST(TurnQueueTest, WaitersHaveTheTurnInTheOrderTheyAskedForIt) {
  TurnQueue queue;
  auto never = [] { return false; };
  const uint64_t holder = queue.Take(milliseconds(60000), never);
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::future<void>> waiters;
  std::atomic<bool> in_line[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::async(std::launch::async, [&, i] {
      // A waiter is asked whether it gives up once it stands in the line.
      const uint64_t turn = queue.Take(milliseconds(60000), [&, i] {
        in_line[i] = true;
        return false;
      });
      {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(i);
      }
      queue.Give(turn);
    }));
    while (!in_line[i]) std::this_thread::yield();
  }
  queue.Give(holder);
  for (auto& w : waiters) w.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace dorvak::host
