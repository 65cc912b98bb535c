// The memory store's bounds: sessions without values end soon, and past the cap the
// least recently used end first. The turns at a session: in order, on a lease.
#include "host/session/session_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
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

// What a value costs: its key and its data in UTF-16, with the few bytes the Redis store
// frames them with.
// Identifiers come from a store of the kernel's random bytes that is refilled as it runs
// out: across many refills, on several threads, each is 32 hex digits and none repeats.
TEST(MemorySessionStoreTest, IdentifiersAreHexAndNeverRepeatAcrossRefills) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(RandomHex128());
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> seen;
  for (const auto& ids : made) {
    for (const std::string& id : ids) {
      ASSERT_EQ(id.size(), 32u);
      ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
      ASSERT_TRUE(seen.insert(id).second) << "repeated: " << id;
    }
  }
}

TEST(SessionBudgetTest, AValueCostsItsKeyAndItsTextAsUtf16) {
  EXPECT_EQ(StoredBytes(u"k", Variant(Text(1000, u'x'))), 2 + 2 + 1 + 2000);
  EXPECT_EQ(StoredBytes(u"k", Variant(Long{12345})), 2 + 2 + 6);
  EXPECT_EQ(StoredBytes(Text(5, u'a'), Variant()), 3 + 10 + 1);
}

// A value that would take its session, or all the store's sessions together, past its
// bound fails with error 7 naming the key and the setting; it is not stored, and what the
// session held stays as it was.
TEST(SessionBudgetTest, AStorePastABoundFailsAndChangesNothing) {
  const int64_t kBig = StoredBytes(u"a", Variant(Text(400, u'x')));
  struct Case {
    const char* name;
    SessionBudget budget;
    const char* setting;
  };
  const Case cases[] = {
      {"a session", {2 * kBig + 10, 0}, "--session-max-bytes"},
      {"every session", {0, 2 * kBig + 10}, "--session-store-max-bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySessionStore store(milliseconds(60000));
    store.SetBudget(c.budget);
    std::shared_ptr<Session> s = store.Create();
    s->Put(u"a", Variant(Text(400, u'x')));
    s->Put(u"b", Variant(Text(400, u'y')));
    EXPECT_EQ(store.HeldBytes(), 2 * kBig);
    try {
      s->Put(u"c", Variant(Text(400, u'z')));
      ADD_FAILURE() << "stored past the bound";
    } catch (const Failure& f) {
      EXPECT_EQ(f.Number, 7);
      const std::string text = ToUtf8(f.Description);
      EXPECT_NE(text.find("Session(\"c\")"), std::string::npos) << text;
      EXPECT_NE(text.find(std::to_string(3 * kBig)), std::string::npos) << text;
      EXPECT_NE(text.find(c.setting), std::string::npos) << text;
    }
    // Growing a value that is there fails alike and leaves the old one.
    EXPECT_THROW(s->Put(u"a", Variant(Text(800, u'x'))), Failure);
    EXPECT_EQ(s->Get(u"a").ToText(), Text(400, u'x'));
    EXPECT_TRUE(s->Get(u"c").IsEmpty());
    EXPECT_EQ(s->Contents().size(), 2u);
    EXPECT_EQ(store.HeldBytes(), 2 * kBig);
    // A value replaced by one of its size fits; a removal makes room.
    s->Put(u"A", Variant(Text(400, u'w')));
    s->Remove(u"b");
    s->Put(u"c", Variant(Text(400, u'z')));
    EXPECT_EQ(store.HeldBytes(), 2 * kBig);
    s->RemoveAll();
    EXPECT_EQ(store.HeldBytes(), 0);
  }
}

// The bound of all sessions counts what each holds until the session is gone: one that
// ends gives its bytes back, also when a page held it last.
TEST(SessionBudgetTest, EndedSessionsGiveTheirBytesBack) {
  MemorySessionStore store(milliseconds(60000));
  const int64_t kOne = StoredBytes(u"v", Variant(Text(1000, u'x')));
  store.SetBudget({0, 2 * kOne});
  std::shared_ptr<Session> first = store.Create();
  first->Put(u"v", Variant(Text(1000, u'x')));
  std::shared_ptr<Session> second = store.Create();
  second->Put(u"v", Variant(Text(1000, u'x')));
  std::shared_ptr<Session> third = store.Create();
  EXPECT_THROW(third->Put(u"v", Variant(Text(1000, u'x'))), Failure);
  store.Drop(first->id());
  EXPECT_EQ(store.HeldBytes(), 2 * kOne);  // a page holds it still
  first.reset();
  EXPECT_EQ(store.HeldBytes(), kOne);
  third->Put(u"v", Variant(Text(1000, u'x')));
  EXPECT_EQ(store.HeldBytes(), 2 * kOne);
}

// A session past its time that no request has swept yet does not hold up the others.
TEST(SessionBudgetTest, ASessionPastItsTimeIsSweptBeforeAStoreIsRefused) {
  MemorySessionStore store(milliseconds(100));
  const int64_t kOne = StoredBytes(u"v", Variant(Text(1000, u'x')));
  store.SetBudget({0, kOne});
  store.Create()->Put(u"v", Variant(Text(1000, u'x')));
  std::this_thread::sleep_for(milliseconds(200));
  store.Create()->Put(u"v", Variant(Text(1000, u'y')));
  EXPECT_EQ(store.Count(), 1u);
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
