// Sessions in memory: values under case-insensitive keys, each store and read of one value
// whole under one short lock, an idle timeout after which a session and its values are
// gone. Requests of one session are never serialised against each other.
#ifndef DORVAK_HOST_SESSION_SESSION_STORE_H_
#define DORVAK_HOST_SESSION_SESSION_STORE_H_

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/collection/keyed_list.h"

namespace dorvak::host {

inline constexpr char kSessionCookie[] = "DORVAKSESSION";

class Session {
 public:
  using Clock = std::chrono::steady_clock;

  Session(std::string id, std::chrono::milliseconds timeout);

  const std::string& id() const { return id_; }
  // Empty when nothing is stored under the key.
  Variant Get(TextView key) const;
  // Texts, numbers, Booleans, Empty and Null; anything else is refused.
  void Put(TextView key, const Variant& value);
  void Remove(TextView key);
  void RemoveAll();
  std::vector<std::pair<Text, Variant>> Contents() const;

  Long TimeoutMinutes() const;
  void SetTimeoutMinutes(Long minutes);
  bool ExpiredAt(Clock::time_point now) const;
  void Touch(Clock::time_point now);

  void Abandon() { abandoned_ = true; }
  bool abandoned() const { return abandoned_; }

 private:
  const std::string id_;
  mutable std::mutex mutex_;
  // The values in the order they were first stored (as Contents(i) and for-each see
  // them), and the index from a key, without regard to letter case, to its place there.
  std::list<std::pair<Text, Variant>> values_;
  std::unordered_map<TextView, std::list<std::pair<Text, Variant>>::iterator, CaseFoldHash, CaseFoldEqual> index_;
  std::atomic<int64_t> timeout_ms_;
  std::atomic<int64_t> last_access_ms_{0};
  std::atomic<bool> abandoned_{false};
};

class SessionStore {
 public:
  explicit SessionStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  // The live session with this identifier, touched; null when it is unknown or expired.
  std::shared_ptr<Session> Find(const std::string& id);
  // A new session under a fresh random 128-bit identifier.
  std::shared_ptr<Session> Create();
  void Drop(const std::string& id);
  size_t Size();

 private:
  void SweepLocked(Session::Clock::time_point now);

  std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  Session::Clock::time_point last_sweep_{};
};

// 32 hex characters from the operating system's generator.
std::string RandomHex128();

}  // namespace dorvak::host

#endif  // DORVAK_HOST_SESSION_SESSION_STORE_H_
