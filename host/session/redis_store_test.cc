// The Redis session store against a real redis-server: two stores stand for two hosts.
#include "host/session/redis_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/fixtures/services.h"

namespace dorvak::host {
namespace {

using std::chrono::milliseconds;
using testing::RedisServer;

TEST(RedisAddressTest, Forms) {
  struct Case {
    const char* url;
    const char* described;  // null: refused
  };
  const Case cases[] = {
      {"redis://127.0.0.1:6390", "redis://127.0.0.1:6390"},
      {"redis://cache.internal", "redis://cache.internal:6379"},
      {"redis://127.0.0.1:6390/3", "redis://127.0.0.1:6390/3"},
      {"unix:///run/redis/redis.sock", "unix:///run/redis/redis.sock"},
      {"unix:///run/redis.sock?db=2", "unix:///run/redis.sock?db=2"},
      {"redis://", nullptr},
      {"redis://h:0", nullptr},
      {"redis://h:70000", nullptr},
      {"redis://h:6379/x", nullptr},
      {"redis://user:pw@h:6379", nullptr},
      {"unix://relative.sock", nullptr},
      {"memcached://h:11211", nullptr},
  };
  for (const Case& c : cases) {
    RedisAddress address;
    std::string error;
    bool ok = ParseRedisAddress(c.url, &address, &error);
    EXPECT_EQ(ok, c.described != nullptr) << c.url << ": " << error;
    if (ok && c.described) {
      EXPECT_EQ(address.Describe(), c.described);
    }
    if (!ok) {
      EXPECT_NE(error.find(c.url), std::string::npos) << error;
    }
  }
}

class RedisStoreTest : public ::testing::Test {
 protected:
  static RedisAddress Address(int port) {
    RedisAddress a;
    a.host = "127.0.0.1";
    a.port = port;
    return a;
  }
  RedisServer redis;
  RedisSessionStore here{Address(redis.port()), milliseconds(60000)};
  RedisSessionStore there{Address(redis.port()), milliseconds(60000)};
};

TEST_F(RedisStoreTest, ValuesTravelExactlyBetweenHosts) {
  std::shared_ptr<Session> mine = here.Create();
  const Text odd = Text(u"\u4e2d \U0001F600 ") + Text(1, char16_t(0xD800)) + Text(1, u'\0') + u"end";
  const Variant values[] = {Variant(),        Variant::Null(), Variant::Int16(-7), Variant(Long{-2147483647 - 1}),
                            Variant(0.1),     Variant(1e300),  Variant::Bool(true), Variant::Bool(false),
                            Variant(Text()), Variant(odd),   Variant::Date(46377.7359259259), Variant::Byte(200),
                            Variant::Single(1.5f), Variant::Currency(12.3456)};
  for (size_t i = 0; i < std::size(values); ++i) mine->Put(u"k" + DecimalText(static_cast<Long>(i)), values[i]);
  mine->Flush();

  std::shared_ptr<Session> theirs = there.Find(mine->id());
  ASSERT_TRUE(theirs);
  for (size_t i = 0; i < std::size(values); ++i) {
    Variant got = theirs->Get(u"K" + DecimalText(static_cast<Long>(i)));  // keys ignore letter case
    EXPECT_EQ(got.type(), values[i].type()) << i;
    if (!values[i].IsNull()) {
      EXPECT_EQ(got.ToText(), values[i].ToText()) << i;
    }
  }
  EXPECT_THROW(mine->Put(u"object", Variant(Ref<Dispatch>())), Failure);
}

TEST_F(RedisStoreTest, ContentsKeepTheOrderOfFirstStoringOnEveryHost) {
  std::shared_ptr<Session> mine = here.Create();
  mine->Put(u"b", Variant(u"1"));
  mine->Put(u"A", Variant(u"2"));
  mine->Put(u"c", Variant(u"3"));
  mine->Put(u"B", Variant(u"4"));  // an existing key keeps its place and its first spelling
  std::shared_ptr<Session> theirs = there.Find(mine->id());
  mine->Flush();
  auto contents = theirs->Contents();
  ASSERT_EQ(contents.size(), 3u);
  EXPECT_EQ(contents[0].first + contents[1].first + contents[2].first, u"bAc");
  EXPECT_EQ(contents[0].second.ToText(), u"4");

  theirs->Remove(u"a");
  EXPECT_EQ(mine->Contents().size(), 2u);
  theirs->RemoveAll();
  EXPECT_TRUE(mine->Contents().empty());
  EXPECT_TRUE(here.Find(mine->id()));  // emptied, not ended
  mine->Put(u"after", Variant(u"x"));
  EXPECT_EQ(mine->Contents().front().first, u"after");
}

TEST_F(RedisStoreTest, AUnixSocketAndADatabaseNumberReachTheSameServer) {
  RedisAddress by_socket;
  std::string error;
  ASSERT_TRUE(ParseRedisAddress("unix://" + redis.socket_path() + "?db=2", &by_socket, &error)) << error;
  RedisSessionStore local(by_socket, milliseconds(60000));
  std::shared_ptr<Session> mine = local.Create();
  mine->Put(u"k", Variant(u"v"));
  mine->Flush();
  EXPECT_FALSE(here.Find(mine->id()));  // database 0
  EXPECT_EQ(redis.Cli({"-n", "2", "EXISTS", RedisSessionKey(mine->id())}), "1");
  RedisAddress by_port;
  ASSERT_TRUE(ParseRedisAddress(redis.url() + "/2", &by_port, &error)) << error;
  RedisSessionStore other(by_port, milliseconds(60000));
  EXPECT_EQ(other.Find(mine->id())->Get(u"K").ToText(), u"v");
}

TEST_F(RedisStoreTest, OnlyStoredIdentifiersAreFoundAndEndingIsForEveryHost) {
  EXPECT_FALSE(there.Find("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(there.Find("not-an-identifier"));
  EXPECT_FALSE(there.Find(""));
  std::shared_ptr<Session> mine = here.Create();
  EXPECT_EQ(mine->id().size(), 32u);
  EXPECT_TRUE(there.Find(mine->id()));
  EXPECT_NE(here.Create()->id(), mine->id());

  mine->SetTimeoutMinutes(3);
  EXPECT_EQ(there.Find(mine->id())->TimeoutMinutes(), 3);
  const long ttl = std::stol(redis.Cli({"PTTL", RedisSessionKey(mine->id())}));
  EXPECT_GT(ttl, 170000);
  EXPECT_LE(ttl, 180000);
  EXPECT_THROW(mine->SetTimeoutMinutes(0), Failure);
  // The code page and LCID its pages use, read with the session, not among its values.
  EXPECT_EQ(there.Find(mine->id())->Get(Session::Setting::kCodePage), 0);
  mine->Set(Session::Setting::kCodePage, 65001);
  mine->Set(Session::Setting::kLcid, 2057);
  std::shared_ptr<Session> found = there.Find(mine->id());
  EXPECT_EQ(found->Get(Session::Setting::kCodePage), 65001);
  EXPECT_EQ(found->Get(Session::Setting::kLcid), 2057);
  EXPECT_TRUE(found->Contents().empty());

  there.Drop(mine->id());
  EXPECT_FALSE(here.Find(mine->id()));
  mine->Set(Session::Setting::kLcid, 1033);  // not brought back
  mine->Put(u"late", Variant(u"x"));
  mine->Flush();
  EXPECT_FALSE(here.Find(mine->id()));  // a write does not bring an ended session back
}

TEST_F(RedisStoreTest, UseKeepsASessionAliveAndIdlenessEndsIt) {
  RedisSessionStore brief(Address(redis.port()), milliseconds(1000));
  const std::string id = brief.Create()->id();
  for (int i = 0; i < 5; ++i) {  // read only, for longer than the timeout
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_TRUE(brief.Find(id)) << "ended after " << (i + 1) * 300 << " ms of use";
  }
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_FALSE(brief.Find(id));
}

TEST_F(RedisStoreTest, WritesToOneKeyAreCoalescedAndNeverLost) {
  std::shared_ptr<Session> mine = here.Create();
  std::shared_ptr<Session> theirs = there.Find(mine->id());
  redis.Cli({"CONFIG", "RESETSTAT"});
  const auto start = std::chrono::steady_clock::now();
  for (Long i = 1; i <= 300; ++i) {
    mine->Put(u"progress", Variant(i));
    EXPECT_EQ(mine->Get(u"progress").ToLong(), i);  // the request reads its own newest value
    std::this_thread::sleep_for(milliseconds(1));
  }
  const auto spent = std::chrono::steady_clock::now() - start;
  // The flusher sends the last value without another write or an explicit flush.
  std::this_thread::sleep_for(RedisSessionStore::kCoalesce * 3);
  EXPECT_EQ(theirs->Get(u"progress").ToLong(), 300);
  const std::string stats = redis.Cli({"INFO", "commandstats"});
  const size_t at = stats.find("cmdstat_eval:calls=");
  ASSERT_NE(at, std::string::npos) << stats;
  const long evals = std::stol(stats.substr(at + 19));
  const long windows = static_cast<long>(spent / RedisSessionStore::kCoalesce) + 2;
  EXPECT_LE(evals, windows) << "300 writes took " << evals << " round trips";

  // A removal right after a held-back write leaves nothing, now or later.
  mine->Put(u"gone", Variant(u"x"));
  mine->Remove(u"gone");
  std::this_thread::sleep_for(RedisSessionStore::kCoalesce * 3);
  EXPECT_TRUE(theirs->Get(u"gone").IsEmpty());
}

// Both stores count alike; the count lives in the store, so every host keeps to it; a
// write that would cross it fails at once (though writes are held back otherwise) and
// leaves the session as it was.
TEST_F(RedisStoreTest, ASessionsBoundHoldsOnEveryHost) {
  const Text big(400, u'x');
  const int64_t kBig = StoredBytes(u"a", Variant(big));
  for (RedisSessionStore* store : {&here, &there}) store->SetBudget({2 * kBig + 10, 0});
  std::shared_ptr<Session> mine = here.Create();
  mine->Put(u"a", Variant(big));
  mine->Put(u"n", Variant(Long{7}));
  mine->Flush();
  EXPECT_EQ(redis.Cli({"HGET", RedisSessionKey(mine->id()), "#bytes"}),
            std::to_string(kBig + StoredBytes(u"n", Variant(Long{7}))));
  mine->Put(u"n", Variant(Text(400, u'n')));
  try {
    mine->Put(u"c", Variant(big));
    ADD_FAILURE() << "stored past the bound";
  } catch (const Failure& f) {
    EXPECT_EQ(f.Number, 7);
    EXPECT_NE(ToUtf8(f.Description).find("--session-max-bytes"), std::string::npos) << ToUtf8(f.Description);
  }
  EXPECT_TRUE(mine->Get(u"c").IsEmpty());
  std::shared_ptr<Session> theirs = there.Find(mine->id());
  EXPECT_EQ(theirs->Get(u"n").ToText(), Text(400, u'n'));  // what was held back before went
  EXPECT_THROW(theirs->Put(u"d", Variant(big)), Failure);
  // A value that replaces one of its size fits, on either host; a removal makes room.
  theirs->Put(u"A", Variant(Text(400, u'y')));
  theirs->Remove(u"n");
  mine->Put(u"c", Variant(big));
  mine->Flush();
  auto contents = there.Find(mine->id())->Contents();
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_EQ(contents[0].second.ToText(), Text(400, u'y'));
  EXPECT_EQ(redis.Cli({"HGET", RedisSessionKey(mine->id()), "#bytes"}), std::to_string(2 * kBig));
}

// A server that stops answering: what a component publishes is kept and sent once the
// server answers again (the newest value); the page's own reads and writes fail, and,
// once the first has waited out the network timeout, at once.
TEST_F(RedisStoreTest, PublishedValuesOutlastAServerThatStopsAnswering) {
  std::shared_ptr<Session> mine = here.Create();
  const std::string id = mine->id();
  mine->Put(u"own", Variant(u"before"));
  mine->Publish(u"progress", Variant(u"1"));
  mine->Flush();
  redis.Freeze();
  const auto frozen_at = std::chrono::steady_clock::now();
  mine->Publish(u"progress", Variant(u"2"));  // may wait out the timeout once, never fails
  mine->Publish(u"gone", Variant(u"x"));
  mine->Unpublish(u"gone");
  const auto published_in = std::chrono::steady_clock::now() - frozen_at;
  EXPECT_LT(published_in, milliseconds(3000));
  for (int i = 0; i < 3; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_THROW(there.Find(mine->id()), Failure);
    EXPECT_THROW(mine->Put(u"own", Variant(u"during")), Failure);
    EXPECT_THROW(mine->Contents(), Failure);
    // The other store waits out its own first timeout; after that every call fails at once.
    if (i > 0) {
      EXPECT_LT(std::chrono::steady_clock::now() - asked, milliseconds(50));
    }
  }
  // Known to be down now: published at once, without a try.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(mine->Publish(u"progress", Variant(u"3")));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, milliseconds(50));
  EXPECT_EQ(mine->Get(u"progress").ToText(), u"3");  // the request reads its own newest value
  EXPECT_THROW(mine->RemoveAll(), Failure);           // and drops nothing that waits
  mine->Flush();  // only published values wait: no failure
  std::weak_ptr<Session> watched = mine;
  mine.reset();  // the page ends; the store keeps what waits
  EXPECT_FALSE(watched.expired());
  redis.Continue();
  std::shared_ptr<Session> found;
  for (int i = 0; i < 100 && !(found && found->Get(u"progress").ToText() == u"3"); ++i) {
    std::this_thread::sleep_for(milliseconds(50));
    try {
      found = there.Find(id);
    } catch (const Failure&) {
    }
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Get(u"progress").ToText(), u"3");
  EXPECT_TRUE(found->Get(u"gone").IsEmpty());
  EXPECT_EQ(found->Get(u"own").ToText(), u"before");  // the write that failed is not sent later
  for (int i = 0; i < 100 && !watched.expired(); ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(watched.expired());  // sent, it is let go
}

TEST_F(RedisStoreTest, AServerThatGoesAwayFailsClearlyAndIsReconnected) {
  std::shared_ptr<Session> mine = here.Create();
  redis.Kill();
  try {
    here.Find(mine->id());
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_NE(ToUtf8(f.Description).find("session store " + redis.url()), std::string::npos)
        << ToUtf8(f.Description);
  }
  EXPECT_THROW(mine->Get(u"k"), Failure);
  redis.Start();
  // The pooled connections died with the server; the next command connects anew.
  EXPECT_FALSE(here.Find(mine->id()));  // its data went with the server
  std::shared_ptr<Session> fresh = here.Create();
  fresh->Put(u"k", Variant(u"v"));
  fresh->Flush();
  EXPECT_EQ(there.Find(fresh->id())->Get(u"k").ToText(), u"v");
}

// A connection left in the pool died with a server that has since come back: the next
// command finds it dead, takes a fresh one, and succeeds, with no failure for the page.
TEST_F(RedisStoreTest, TheFirstCommandAfterARestartIsRetriedOnAFreshConnection) {
  std::shared_ptr<Session> before = here.Create();
  redis.Kill();
  redis.Start();
  std::shared_ptr<Session> after;
  ASSERT_NO_THROW(EXPECT_FALSE(here.Find(before->id())));  // its data went with the server
  ASSERT_NO_THROW(after = here.Create());
  after->Put(u"k", Variant(u"v"));
  after->Flush();
  EXPECT_EQ(there.Find(after->id())->Get(u"k").ToText(), u"v");
}

}  // namespace
}  // namespace dorvak::host
