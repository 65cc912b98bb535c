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
//
// A server that cannot be reached is down until a probe (every 250 ms, on a thread of its
// own) or a command reaches it again; when it failed slowly (it accepts but does not
// answer), the store's circuit opens, and every command fails at once rather than after
// the network timeout, until a probe reaches it. What components published meanwhile
// (Session::Publish) is kept, the newest a key, and sent when it answers again.
#ifndef DORVAK_HOST_SESSION_REDIS_STORE_H_
#define DORVAK_HOST_SESSION_REDIS_STORE_H_

#include <atomic>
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
  static constexpr std::chrono::milliseconds kProbeEvery{250};
  // A failure that took this long opens the circuit; a quicker one (a refused connection)
  // leaves every command free to try.
  static constexpr std::chrono::milliseconds kSlowFailure{50};

  RedisSessionStore(RedisAddress address, std::chrono::milliseconds timeout);
  ~RedisSessionStore() override;

  // One round trip; false, with the reason, when the server cannot be reached.
  bool Ping(std::string* error);

  std::shared_ptr<Session> Find(const std::string& id) override;
  std::shared_ptr<Session> Create() override;
  void Drop(const std::string& id) override;
  // The sessions every host of the store holds; none when the server cannot be asked.
  std::optional<size_t> Count() override;
  // Only the bound of each session: the server bounds its own memory (maxmemory).
  void SetBudget(const SessionBudget& budget) override { max_session_bytes_ = budget.per_session; }
  int64_t max_session_bytes() const { return max_session_bytes_.load(); }
  // Whether the server was not reached when last asked.
  bool down() const { return down_.load(); }
  // Raises at once, while the circuit is open (the server was not reached, slowly, and no
  // probe has reached it since).
  void FailIfDown();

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
  // While the circuit is open, keeps the session (alive) until a probe reaches the server,
  // and then has it send what it holds; false when the circuit is closed.
  bool Await(const std::shared_ptr<RedisSession>& session);
  // A page's lock that could not be given back (or that a try the server had not answered
  // may give it when it wakes) is given back when the server answers again.
  void UnlockLater(const std::string& lock_key, const std::string& token);

 private:
  // A connection, freed by its handle on every way out (hiredis's redisFree).
  struct ContextFree {
    void operator()(redisContext* c) const noexcept;
  };
  using Connection = std::unique_ptr<redisContext, ContextFree>;

  Connection Connect(std::string* error);
  void FlusherLoop();
  void ProberLoop();
  // The server was not reached, after `took`: it is down (said once), the idle
  // connections go, and the circuit opens when that was slow.
  void Open(const std::string& reason, std::chrono::steady_clock::duration took);
  // The server answered: the store is up again and what waited for it is sent.
  void Close();

  const RedisAddress address_;
  const std::chrono::milliseconds timeout_;
  std::atomic<int64_t> max_session_bytes_{SessionBudget{}.per_session};

  std::atomic<bool> down_{false};
  std::atomic<bool> fail_fast_{false};
  std::mutex probe_mutex_;
  std::condition_variable probe_wake_;
  std::string down_reason_;
  std::chrono::steady_clock::time_point down_since_{};
  std::vector<std::shared_ptr<RedisSession>> awaiting_;
  std::vector<std::pair<std::string, std::string>> unlocks_;  // lock key, token
  bool probe_stopping_ = false;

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
  std::thread prober_;
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_SESSION_REDIS_STORE_H_
