// Sessions in Redis, shared by every host that names the same server: a cookie issued by
// one host is valid on all of them, and a value stored on one is read on any other.
//
// One hash per session, "dorvak:session:" and the SHA-256 of its identifier in hex (so
// that the store, its logs and its dumps hold no identifier a client could present), whose
// time to live is the session's idle timeout, renewed whenever a request finds it or a
// write reaches it. Its fields: "#timeout"
// (milliseconds), "#seq" (a counter that orders the values), and one "v:" field a value,
// named by the case-folded key, holding "<seq> <payload>". A session exists exactly while
// its hash does, so an identifier that a client invents is never adopted.
//
// The pages of a session take turns, on one host through a queue in memory, across hosts
// through "dorvak:lock:" and the same digest, a token on a lease of the page's script
// timeout that ends by itself if its host dies (with "dorvak:want:", a waiter's mark).
//
// Writes of one request are coalesced per key: the newest value wins and is sent at most
// every 50 ms (by a flusher thread when the page writes no more), and always before a
// removal and before the page's answer; the request reads its own newest values.
#ifndef DORVAK_HOST_SESSION_REDIS_STORE_H_
#define DORVAK_HOST_SESSION_REDIS_STORE_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/session/session_store.h"

struct redisContext;

namespace dorvak::host {

// Where the server is: redis://HOST:PORT[/DB] or unix:///PATH[?db=DB].
struct RedisAddress {
  std::string host;
  int port = 6379;
  std::string socket_path;  // set for unix://
  int db = 0;

  std::string Describe() const;
};
// False, with a message, for anything that is not one of those two forms.
bool ParseRedisAddress(const std::string& url, RedisAddress* out, std::string* error);

// The Redis key of the session with this identifier.
std::string RedisSessionKey(const std::string& id);

class RedisSession;

class RedisSessionStore final : public SessionStore {
 public:
  static constexpr std::chrono::milliseconds kCoalesce{50};

  RedisSessionStore(RedisAddress address, std::chrono::milliseconds timeout);
  ~RedisSessionStore() override;

  // One round trip; false, with the reason, when the server cannot be reached.
  bool Ping(std::string* error);

  std::shared_ptr<Session> Find(const std::string& id) override;
  std::shared_ptr<Session> Create() override;
  void Drop(const std::string& id) override;
  // The sessions every host of the store holds; none when the server cannot be asked.
  std::optional<size_t> Count() override;

  // The reply of one command, as the store needs it.
  struct Reply {
    enum Kind { kNil, kInteger, kString, kArray } kind = kNil;
    long long integer = 0;
    std::string text;
    std::vector<Reply> items;
  };
  // Runs one command on a pooled connection. A connection that failed is dropped, so
  // the next command connects anew; a failure of the server is raised as a Failure
  // whose text names the store.
  Reply Command(const std::vector<std::string>& args);

  // This host's queue for the turns at a session.
  std::shared_ptr<TurnQueue> LocalTurns(const std::string& id);

  // A session with writes held back is flushed no later than `due`.
  void FlushLater(const std::shared_ptr<RedisSession>& session, std::chrono::steady_clock::time_point due);

 private:
  // A connection, freed by its handle on every way out (hiredis's redisFree).
  struct ContextFree {
    void operator()(redisContext* c) const noexcept;
  };
  using Connection = std::unique_ptr<redisContext, ContextFree>;

  Connection Connect(std::string* error);
  void FlusherLoop();

  const RedisAddress address_;
  const std::chrono::milliseconds timeout_;

  std::mutex pool_mutex_;
  std::vector<Connection> idle_;

  std::mutex turns_mutex_;
  std::unordered_map<std::string, std::weak_ptr<TurnQueue>> turns_;
  size_t sweep_turns_at_ = 64;

  std::mutex flush_mutex_;
  std::condition_variable flush_wake_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::weak_ptr<RedisSession>>> due_;
  bool stopping_ = false;
  std::thread flusher_;
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_SESSION_REDIS_STORE_H_
