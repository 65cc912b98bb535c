// The page threads: a task that throws ends that task alone; a task waiting off its slot
// lets the next one run, and takes a slot again ahead of tasks not yet begun.
#include "host/executor/page_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/failures.h"

namespace dorvak::host {
namespace {

using std::chrono::milliseconds;

TEST(PageThreadsTest, ATaskThatThrowsLeavesItsThreadServing) {
  PageThreads threads(1, 1 << 20);
  std::atomic<int> ran{0};
  threads.Submit([] { throw std::runtime_error("lost"); });
  threads.Submit([] { Raise(failures::kOutOfMemory); });
  threads.Submit([&] { ++ran; });
  threads.RunAndWait([&] { ++ran; });
  EXPECT_EQ(ran.load(), 2);
  // A task waited for hands its failure to the one who waits.
  EXPECT_THROW(threads.RunAndWait([] { throw std::runtime_error("to the caller"); }), std::runtime_error);
  threads.RunAndWait([&] { ++ran; });
  EXPECT_EQ(ran.load(), 3);
}

// One slot: a task that waits off it lets three more through, one at a time, and comes back
// as soon as the one running ends, before the two still queued.
TEST(PageThreadsTest, AWaitingTaskLendsItsSlotAndComesBackFirst) {
  PageThreads threads(1, 1 << 20);
  std::mutex mutex;
  std::vector<std::string> order;
  std::atomic<int> running{0}, most{0};
  auto note = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    order.push_back(what);
  };
  auto enter = [&] { most = std::max(most.load(), ++running); };
  std::promise<void> first_began;
  std::future<void> first_began_seen = first_began.get_future();
  threads.RunAndWait([&] {
    enter();
    --running;
    {
      WaitOffSlot off;
      threads.Submit([&] {
        enter();
        note("first");
        first_began.set_value();
        std::this_thread::sleep_for(milliseconds(100));
        --running;
      });
      for (const char* name : {"second", "third"}) {
        threads.Submit([&, name] {
          enter();
          note(name);
          --running;
        });
      }
      EXPECT_EQ(first_began_seen.wait_for(std::chrono::seconds(5)), std::future_status::ready);
      std::this_thread::sleep_for(milliseconds(20));
    }
    enter();
    note("back");
    --running;
  });
  threads.RunAndWait([] {});
  EXPECT_EQ(order, (std::vector<std::string>{"first", "back", "second", "third"}));
  EXPECT_EQ(most.load(), 1) << "more tasks ran at once than there are slots";
  // One spare thread ran the tasks queued meanwhile; it is kept, not made again for each.
  EXPECT_EQ(threads.ThreadCount(), 2);
}

// A page coming back while the slots stay held (by pages that may wait for what it holds)
// runs on after a second rather than wait for them.
TEST(PageThreadsTest, APageComingBackRunsOnWhenTheSlotsStayHeld) {
  using Clock = std::chrono::steady_clock;
  PageThreads threads(1, 1 << 20);
  std::atomic<bool> release{false};
  std::promise<void> holder_began;
  std::future<void> holder_began_seen = holder_began.get_future();
  Clock::duration took{};
  threads.RunAndWait([&] {
    std::optional<WaitOffSlot> off(std::in_place);
    threads.Submit([&] {
      holder_began.set_value();
      const auto until = Clock::now() + std::chrono::seconds(5);
      while (!release && Clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
    });
    holder_began_seen.wait();
    const auto start = Clock::now();
    off.reset();  // the holder keeps the only slot
    took = Clock::now() - start;
  });
  release = true;
  EXPECT_GE(took, PageThreads::kOverdraftAfter - milliseconds(50));
  EXPECT_LT(took, PageThreads::kOverdraftAfter + milliseconds(1500));
}

// Spare threads made while pages waited end after a while without work, down to `count`.
TEST(PageThreadsTest, SpareThreadsEndWhenIdleDownToTheCount) {
  PageThreads threads(1, 1 << 20, milliseconds(300));
  std::atomic<int> waiting{0};
  threads.RunAndWait([&] {
    WaitOffSlot off;
    // Three pages waiting at once, each off its slot: three spare threads for them.
    for (int i = 0; i < 3; ++i) {
      threads.Submit([&] {
        WaitOffSlot inner;
        ++waiting;
        while (waiting < 3) std::this_thread::sleep_for(milliseconds(1));
      });
    }
    while (waiting < 3) std::this_thread::sleep_for(milliseconds(1));
  });
  EXPECT_EQ(threads.ThreadCount(), 4);
  for (int i = 0; i < 200 && threads.ThreadCount() > 1; ++i) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(threads.ThreadCount(), 1);
  std::atomic<bool> ran{false};
  threads.RunAndWait([&] { ran = true; });
  EXPECT_TRUE(ran.load());
}

// Off a thread of the pool, or once given back already, the guard does nothing.
TEST(PageThreadsTest, TheGuardIsANoOpOutsideAPoolOrWhenNested) {
  { WaitOffSlot outside; }
  PageThreads threads(1, 1 << 20);
  std::atomic<bool> other_ran{false};
  threads.RunAndWait([&] {
    WaitOffSlot off;
    {
      WaitOffSlot nested;
    }
    // Still off the slot: another task runs meanwhile.
    threads.Submit([&] { other_ran = true; });
    for (int i = 0; i < 500 && !other_ran; ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(other_ran.load());
  });
}

}  // namespace
}  // namespace dorvak::host
