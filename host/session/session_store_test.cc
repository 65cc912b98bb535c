// The memory store's bounds: sessions without values end soon, and past the cap the
// least recently used end first.
#include "host/session/session_store.h"

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
}  // namespace dorvak::host
