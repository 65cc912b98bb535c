// Sessions: the store seam that a page's Session object works through, and the default
// store in memory (values under case-insensitive keys, each store and read of one value
// whole under one short lock, an idle timeout after which a session and its values are
// gone). The pages of one session take turns (session_turn.h).
#ifndef DORVAK_HOST_SESSION_SESSION_STORE_H_
#define DORVAK_HOST_SESSION_SESSION_STORE_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/ops/result.h"
#include "platform/automation/failures.h"
#include "platform/automation/variant.h"
#include "host/session/session_turn.h"
#include "platform/collection/keyed_list.h"

namespace dorvak::host {

inline constexpr char kSessionCookie[] = "DORVAKSESSION";

// A page's turn at its session: while the page holds it, no other page of the session
// runs (on any host that shares the store). Destroying it gives the turn back.
class SessionTurn {
 public:
  virtual ~SessionTurn() = default;
  // The page waits for its request's body: other pages of the session may run meanwhile.
  virtual void Pause() = 0;
  // The wait is over: the page's turn again (after those who asked meanwhile); false when
  // `give_up` said so first.
  virtual bool Resume(const std::function<bool()>& give_up) = 0;
};

// One request's view of a session. Values are texts, numbers, Booleans, Empty and Null,
// under keys compared without regard to letter case, listed in the order they were
// first stored. Every member may fail when the store behind it does.
class Session {
 public:
  virtual ~Session() = default;

  const std::string& id() const { return id_; }
  // Empty when nothing is stored under the key.
  virtual Variant Get(TextView key) = 0;
  // Anything but a text, a number, a Boolean, Empty or Null is refused.
  virtual void Put(TextView key, const Variant& value) = 0;
  virtual void Remove(TextView key) = 0;
  virtual void RemoveAll() = 0;
  virtual std::vector<std::pair<Text, Variant>> Contents() = 0;
  virtual Long TimeoutMinutes() = 0;
  virtual void SetTimeoutMinutes(Long minutes) = 0;
  // What the session's pages use unless a page says otherwise (Session.CodePage and
  // Session.LCID); 0 when none was chosen. Not among its values.
  enum class Setting { kCodePage, kLcid };
  virtual Long Get(Setting which) = 0;
  virtual void Set(Setting which, Long value) = 0;
  // What a component publishes for other requests to read (an upload's progress record,
  // and its removal at the page's end): where the store cannot take it now, it is kept,
  // the newest a key, and sent when the store answers again, and the page goes on. The
  // page's own reads and writes still fail when the store does.
  virtual void Publish(TextView key, const Variant& value) { Put(key, value); }
  virtual void Unpublish(TextView key) { Remove(key); }
  // Writes that the store holds back are sent; called before the page's answer goes out.
  virtual void Flush() {}
  // Waits for the page's turn at the session, on a lease of `lease` (renewed by each
  // Resume): a page that neither gives it back nor takes it anew in time loses it. Null
  // when `give_up` said so first, and for a session that has no turns. The session
  // outlives its turn.
  virtual std::unique_ptr<SessionTurn> TakeTurn(std::chrono::milliseconds lease, const std::function<bool()>& give_up) {
    (void)lease;
    (void)give_up;
    return nullptr;
  }

  void Abandon() { abandoned_ = true; }
  bool abandoned() const { return abandoned_; }

 protected:
  explicit Session(std::string id) : id_(std::move(id)) {}

 private:
  const std::string id_;
  std::atomic<bool> abandoned_{false};
};

// The bytes that sessions may hold (0: no bound): each session, and, in a store that can
// count them all, every session together.
struct SessionBudget {
  int64_t per_session = 4 << 20;
  int64_t total = int64_t{1} << 30;
};

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // Applies to every store of a value from now on; what sessions hold already stays. A
  // store starts with the default budget.
  virtual void SetBudget(const SessionBudget& budget) { (void)budget; }
  // The live session with this identifier, its idle time renewed; null when the store
  // does not hold it (unknown, invented or expired).
  virtual std::shared_ptr<Session> Find(const std::string& id) = 0;
  // A new session under a fresh random 128-bit identifier.
  virtual std::shared_ptr<Session> Create() = 0;
  virtual void Drop(const std::string& id) = 0;
  // How many sessions it holds, when it keeps count.
  virtual std::optional<size_t> Count() { return std::nullopt; }
  // For Session_OnEnd: from now on the store keeps the sessions that end by themselves
  // (idle past their timeout, or pushed out), with their values, until TakeEnded. A store
  // whose sessions end where it cannot see them (Redis drops them) never has any.
  virtual void KeepEnded() {}
  // Whether TakeEnded sees every session that ends by itself.
  virtual bool SeesEnds() const { return false; }
  // Looks for sessions that have ended now, rather than at the next request.
  virtual void Sweep() {}
  virtual std::vector<std::shared_ptr<Session>> TakeEnded() { return {}; }
};

// Refuses what a session cannot hold (objects belong to one page's thread).
void CheckStorable(const Variant& value);

// What a value costs its session's budget: its key and its data as the Redis store
// writes them (texts as UTF-16), so that both stores count alike.
int64_t StoredBytes(TextView key, const Variant& value);

// The failure of a store that would take a session past its budget: error 7, naming the
// key, the bytes it would come to, the bound and the setting that gives it.
[[noreturn]] void RaiseOverBudget(TextView key, int64_t would_hold, int64_t limit, bool total);

// The session of a request whose store failed when the request began: it has no
// identifier, and every use fails with that failure, so that only pages which touch the
// session fail.
std::shared_ptr<Session> UnavailableSession(Failure why);

// The store that --session-store names (empty: in memory), or failed with the reason.
ResultOr<std::unique_ptr<SessionStore>> OpenSessionStore(const std::string& url, std::chrono::milliseconds timeout,
                                                         size_t max_sessions);

// Sessions in this process's memory: the default store.
class MemorySession final : public Session {
 public:
  using Clock = std::chrono::steady_clock;

  // What the store's sessions hold together and may hold, shared with each session.
  struct Budget {
    std::atomic<int64_t> per_session{0};
    std::atomic<int64_t> total{0};
    std::atomic<int64_t> held{0};
    // Ends the store's sessions that are past their time, before a store is refused for
    // the total; cleared when the store goes.
    std::mutex reclaim_mutex;
    std::function<void()> reclaim;
  };

  MemorySession(std::string id, std::chrono::milliseconds timeout, std::shared_ptr<Budget> budget = nullptr);
  ~MemorySession() override;

  Variant Get(TextView key) override;
  void Put(TextView key, const Variant& value) override;
  void Remove(TextView key) override;
  void RemoveAll() override;
  std::vector<std::pair<Text, Variant>> Contents() override;
  Long TimeoutMinutes() override;
  void SetTimeoutMinutes(Long minutes) override;
  Long Get(Setting which) override { return settings_[static_cast<int>(which)].load(); }
  void Set(Setting which, Long value) override { settings_[static_cast<int>(which)] = value; }

  // Idle past its timeout, or, while it holds no value, past `empty_timeout` if shorter.
  bool ExpiredAt(Clock::time_point now, std::chrono::milliseconds empty_timeout) const;
  void Touch(Clock::time_point now);
  std::unique_ptr<SessionTurn> TakeTurn(std::chrono::milliseconds lease, const std::function<bool()>& give_up) override;

 private:
  // Takes `delta` more bytes (fewer when negative) from the budgets, or raises with
  // nothing taken. Under mutex_.
  void ChargeLocked(TextView key, int64_t delta);

  TurnQueue turns_;
  const std::shared_ptr<Budget> budget_;
  mutable std::mutex mutex_;
  int64_t bytes_ = 0;  // what its values cost; under mutex_
  // The values in the order they were first stored (as Contents(i) and for-each see
  // them), and the index from a key, without regard to letter case, to its place there.
  std::list<std::pair<Text, Variant>> values_;
  std::unordered_map<TextView, std::list<std::pair<Text, Variant>>::iterator, CaseFoldHash, CaseFoldEqual> index_;
  std::atomic<int64_t> timeout_ms_;
  std::atomic<int64_t> last_access_ms_{0};
  std::atomic<bool> holds_values_{false};
  std::atomic<Long> settings_[2] = {0, 0};
};

// Sessions cost memory before a page stores anything in them (every cookie-less request
// makes one), so one that holds no value goes after a minute idle, and past `max_sessions`
// the least recently used goes first. An identifier this store issued stays valid for as
// long as its session lives; one a client invents is never adopted. The sessions are kept
// in shards by identifier, each under its own lock, so that the pages of different
// sessions do not queue for one lock; with a cap of kShardFrom or more each shard keeps
// its share of it and its own recency order.
class MemorySessionStore final : public SessionStore {
 public:
  static constexpr std::chrono::milliseconds kEmptyTimeout{60000};
  static constexpr size_t kShards = 16;
  static constexpr size_t kShardFrom = 1024;

  explicit MemorySessionStore(std::chrono::milliseconds timeout, size_t max_sessions = 100000,
                              std::chrono::milliseconds empty_timeout = kEmptyTimeout);
  ~MemorySessionStore() override;

  std::shared_ptr<Session> Find(const std::string& id) override;
  std::shared_ptr<Session> Create() override;
  void Drop(const std::string& id) override;
  std::optional<size_t> Count() override;
  void SetBudget(const SessionBudget& budget) override;
  // What its sessions' values cost together (those that ended and are still held too).
  int64_t HeldBytes() const { return budget_->held.load(); }
  void KeepEnded() override;
  bool SeesEnds() const override { return true; }
  void Sweep() override;
  std::vector<std::shared_ptr<Session>> TakeEnded() override;

 private:
  struct Entry {
    std::shared_ptr<MemorySession> session;
    std::list<std::string>::iterator place;  // in recent
  };
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, Entry> sessions;
    std::list<std::string> recent;  // least recently used first
    MemorySession::Clock::time_point last_sweep{};
    std::vector<std::shared_ptr<Session>> ended;
  };
  Shard& ShardOf(const std::string& id);
  void SweepLocked(Shard& shard, MemorySession::Clock::time_point now);
  // `ended`: it ended by itself (else a page dropped it).
  void EraseLocked(Shard& shard, std::unordered_map<std::string, Entry>::iterator entry, bool ended = true);

  const std::chrono::milliseconds timeout_;
  const std::chrono::milliseconds empty_timeout_;
  const size_t shard_count_;
  const size_t max_per_shard_;
  std::unique_ptr<Shard[]> shards_;
  const std::shared_ptr<MemorySession::Budget> budget_ = std::make_shared<MemorySession::Budget>();
  std::atomic<bool> keep_ended_{false};
};

// 32 hex characters from the operating system's generator.
std::string RandomHex128();

}  // namespace dorvak::host

#endif  // DORVAK_HOST_SESSION_SESSION_STORE_H_
