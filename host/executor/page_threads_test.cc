// The page threads: a task that throws ends that task alone.
#include "host/executor/page_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "platform/automation/failures.h"

namespace dorvak::host {
namespace {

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

}  // namespace
}  // namespace dorvak::host
