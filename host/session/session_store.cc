// The in-memory session store, and what every store refuses.
#include "host/session/session_store.h"

#include <sys/random.h>


#include "platform/automation/failures.h"

namespace dorvak::host {

namespace {

// The steady clock counts here, so idle times are differences that a change of the wall clock
// cannot disturb.
int64_t Millis(MemorySession::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::string RandomHex128() {
  // The kernel's random bytes, fetched a few hundred at a time into this thread's store:
  // a page without a cookie makes a session on every request, and a getrandom call for
  // each was a system call on every one. A byte is handed out once and wiped as it goes.
  constexpr size_t kBytes = 16;
  thread_local unsigned char store[512];
  thread_local size_t left = 0;
  // An identifier takes 16 bytes, so a full store of 512 serves 32 of them before this thread asks
  // the kernel again.
  if (left < kBytes) {
    size_t got = 0;
    while (got < sizeof store) {
      const ssize_t n = getrandom(store + got, sizeof store - got, 0);
      // getrandom may deliver less than was asked or be interrupted by a signal; only the bytes
      // that arrived count, and the loop goes on until the store is full.
      if (n > 0) got += static_cast<size_t>(n);
    }
    left = sizeof store;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(2 * kBytes, '0');
  // The unused bytes lie at the end: with 512 left the read starts at offset 0, with 16 left at
  // offset 496.
  unsigned char* bytes = store + sizeof store - left;
  for (size_t i = 0; i < kBytes; ++i) {
    hex[2 * i] = kHex[bytes[i] >> 4];
    hex[2 * i + 1] = kHex[bytes[i] & 0xF];
    bytes[i] = 0;
  }
  left -= kBytes;
  return hex;
}

// Deref looks through a reference, so the type of the value referred to decides. A type not listed
// is refused, so a new VarType stays out until it is added here.
void CheckStorable(const Variant& value) {
  switch (value.Deref().type()) {
    case VarType::kEmpty:
    case VarType::kNull:
    case VarType::kInteger:
    case VarType::kLong:
    case VarType::kDouble:
    case VarType::kSingle:
    case VarType::kCurrency:
    case VarType::kDate:
    case VarType::kByte:
    case VarType::kBoolean:
    case VarType::kString:
      return;
    default:
      // Objects belong to one page's thread; a session outlives the page.
      Raise(failures::kTypeMismatch.number,
            u"Session values are texts, numbers, dates and Booleans; an object cannot be stored in the session, nor an array");
  }
}

void RaiseOverBudget(TextView key, int64_t would_hold, int64_t limit, bool total) {
  const std::string which = total ? "the host's sessions together would hold " : "the session would hold ";
  const std::string setting = total ? "--session-store-max-bytes" : "--session-max-bytes";
  Raise(failures::kOutOfMemory.number,
        u"Session(\"" + Text(key) + u"\") was not stored: " +
            FromUtf8(which + std::to_string(would_hold) + " bytes, over the limit of " + std::to_string(limit) + " (" +
                     setting + ")"));
}

namespace {

class Unavailable final : public Session {
 public:
  explicit Unavailable(Failure why) : Session(std::string()), why_(std::move(why)) {}

  Variant Get(TextView) override { Fail(); }
  void Put(TextView, const Variant&) override { Fail(); }
  void Remove(TextView) override { Fail(); }
  void RemoveAll() override { Fail(); }
  std::vector<std::pair<Text, Variant>> Contents() override { Fail(); }
  Long TimeoutMinutes() override { Fail(); }
  void SetTimeoutMinutes(Long) override { Fail(); }
  Long Get(Setting) override { Fail(); }
  void Set(Setting, Long) override { Fail(); }

 private:
  // Being noreturn lets the overrides that have a result go without a return statement.
  [[noreturn]] void Fail() const { throw why_; }

  const Failure why_;
};

}  // namespace

std::shared_ptr<Session> UnavailableSession(Failure why) { return std::make_shared<Unavailable>(std::move(why)); }

// Without a shared budget the session gets one of its own whose bounds are 0, so its values are
// counted but not refused for their size.
MemorySession::MemorySession(std::string id, std::chrono::milliseconds timeout, std::shared_ptr<Budget> budget)
    : Session(std::move(id)), budget_(budget ? std::move(budget) : std::make_shared<Budget>()),
      timeout_ms_(timeout.count()) {
  Touch(Clock::now());
}

// Its values go with it, whether the store still listed it or a page held it last.
MemorySession::~MemorySession() { budget_->held -= bytes_; }

// The session's own bound is checked first; the total is then claimed by compare-and-swap, because
// other sessions charge it at the same time under their own mutexes, and a lost race checks again
// with the new sum. With a total of 100 and 90 held, a delta of 20 would make 110: expired
// sessions are reclaimed once, and if that frees 15, 95 fits; if it frees 5, this raises. A delta
// of zero or less skips the checks, so removals pass even after a bound was lowered.
void MemorySession::ChargeLocked(TextView key, int64_t delta) {
  if (delta > 0) {
    const int64_t per_session = budget_->per_session.load();
    if (per_session > 0 && bytes_ + delta > per_session) RaiseOverBudget(key, bytes_ + delta, per_session, false);
    const int64_t total = budget_->total.load();
    int64_t held = budget_->held.load();
    bool reclaimed = false;
    while (true) {
      if (total > 0 && held + delta > total) {
        if (reclaimed) RaiseOverBudget(key, held + delta, total, true);
        // Sessions past their time may not have been swept yet: they give their bytes back.
        std::lock_guard<std::mutex> lock(budget_->reclaim_mutex);
        // This runs under the charging session's mutex_ and goes on to take shard locks, so code
        // holding a shard lock must not take a session's mutex_, or the two could deadlock.
        if (budget_->reclaim) budget_->reclaim();
        reclaimed = true;
        held = budget_->held.load();
        continue;
      }
      if (budget_->held.compare_exchange_weak(held, held + delta)) break;
    }
  } else {
    budget_->held += delta;
  }
  bytes_ += delta;
}

Variant MemorySession::Get(TextView key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto hit = index_.find(key);
  return hit == index_.end() ? Variant() : hit->second->second;
}

void MemorySession::Put(TextView key, const Variant& value) {
  CheckStorable(value);
  const Variant& v = value.Deref();
  std::lock_guard<std::mutex> lock(mutex_);
  auto hit = index_.find(key);
  if (hit != index_.end()) {
    // The key keeps its first spelling.
    const TextView kept = hit->second->first;
    const int64_t delta = StoredBytes(kept, v) - StoredBytes(kept, hit->second->second);
    // Only the difference is charged, and before the value changes, so a refusal leaves the old
    // value in place.
    ChargeLocked(key, delta);
    try {
      hit->second->second = v;
    } catch (...) {
      ChargeLocked(key, -delta);
      throw;
    }
    return;
  }
  const int64_t size = StoredBytes(key, v);
  ChargeLocked(key, size);
  try {
    values_.emplace_back(Text(key), v);
    try {
      // The index key is a view into the Text held by the list node; list nodes do not move, so it
      // stays valid until that node is erased.
      index_.emplace(TextView(values_.back().first), std::prev(values_.end()));
    } catch (...) {
      values_.pop_back();
      throw;
    }
  } catch (...) {
    ChargeLocked(key, -size);
    throw;
  }
  holds_values_ = true;
}

void MemorySession::Remove(TextView key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto hit = index_.find(key);
  if (hit == index_.end()) return;
  auto place = hit->second;
  ChargeLocked(key, -StoredBytes(place->first, place->second));
  // The index entry goes before the list node, whose text its key views; place was copied because
  // this erase invalidates hit.
  index_.erase(hit);
  values_.erase(place);
  holds_values_ = !values_.empty();
}

void MemorySession::RemoveAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  index_.clear();
  values_.clear();
  ChargeLocked(u"", -bytes_);
  holds_values_ = false;
}

std::vector<std::pair<Text, Variant>> MemorySession::Contents() {
  std::lock_guard<std::mutex> lock(mutex_);
  return {values_.begin(), values_.end()};
}

// Rounds up to whole minutes: 90000 ms gives 149999 / 60000 = 2, and 1000 ms gives 1 rather than
// 0.
Long MemorySession::TimeoutMinutes() { return static_cast<Long>((timeout_ms_.load() + 59999) / 60000); }

void MemorySession::SetTimeoutMinutes(Long minutes) {
  if (minutes < 1) Raise(failures::kInvalidCall);
  // Widened before multiplying: from 35792 minutes on, the product no longer fits a signed 32-bit
  // number.
  timeout_ms_ = int64_t{minutes} * 60000;
}

// Reads atomics only, never mutex_, because sweeps call it under a shard lock while a Put may hold
// mutex_ and wait for that lock. With a timeout of 20 minutes and an empty timeout of one, a
// session idle for 61 seconds has expired if it holds no value and lives on if it holds one. An
// abandoned session has expired at once.
bool MemorySession::ExpiredAt(Clock::time_point now, std::chrono::milliseconds empty_timeout) const {
  const int64_t limit = holds_values_ ? timeout_ms_.load() : std::min<int64_t>(timeout_ms_, empty_timeout.count());
  return abandoned() || Millis(now) - last_access_ms_.load() > limit;
}

void MemorySession::Touch(Clock::time_point now) { last_access_ms_ = Millis(now); }

std::unique_ptr<SessionTurn> MemorySession::TakeTurn(std::chrono::milliseconds lease,
                                                     const std::function<bool()>& give_up) {
  return QueueTurn(turns_, lease, give_up);
}

// The share of each shard is rounded up, so the shards together may pass the cap slightly: 1030
// sessions over 16 shards give 65 each, 1040 in all. A smaller cap than kShardFrom uses one shard
// and is kept exactly.
MemorySessionStore::MemorySessionStore(std::chrono::milliseconds timeout, size_t max_sessions,
                                       std::chrono::milliseconds empty_timeout)
    : timeout_(timeout), empty_timeout_(empty_timeout), shard_count_(max_sessions >= kShardFrom ? kShards : 1),
      max_per_shard_((max_sessions + shard_count_ - 1) / shard_count_), shards_(new Shard[shard_count_]) {
  SetBudget(SessionBudget{});
  budget_->reclaim = [this] { Sweep(); };
}

MemorySessionStore::~MemorySessionStore() {
  // Pages may hold sessions, and through them the budget, longer than the store lives. Taking the
  // mutex waits for a running reclaim to finish before the shards go; later charges find no
  // function and skip it.
  std::lock_guard<std::mutex> lock(budget_->reclaim_mutex);
  budget_->reclaim = nullptr;
}

void MemorySessionStore::SetBudget(const SessionBudget& budget) {
  budget_->per_session = budget.per_session;
  budget_->total = budget.total;
}

MemorySessionStore::Shard& MemorySessionStore::ShardOf(const std::string& id) {
  return shards_[std::hash<std::string>{}(id) % shard_count_];
}

std::shared_ptr<Session> MemorySessionStore::Find(const std::string& id) {
  auto now = MemorySession::Clock::now();
  Shard& shard = ShardOf(id);
  std::lock_guard<std::mutex> lock(shard.mutex);
  SweepLocked(shard, now);
  auto hit = shard.sessions.find(id);
  if (hit == shard.sessions.end()) return nullptr;
  // Still needed after the sweep, which passes over a shard it walked less than a second ago.
  if (hit->second.session->ExpiredAt(now, empty_timeout_)) {
    EraseLocked(shard, hit);
    return nullptr;
  }
  hit->second.session->Touch(now);
  // splice moves the node without invalidating the iterator kept in place.
  shard.recent.splice(shard.recent.end(), shard.recent, hit->second.place);
  return hit->second.session;
}

std::shared_ptr<Session> MemorySessionStore::Create() {
  auto session = std::make_shared<MemorySession>(RandomHex128(), timeout_, budget_);
  Shard& shard = ShardOf(session->id());
  std::lock_guard<std::mutex> lock(shard.mutex);
  shard.recent.push_back(session->id());
  shard.sessions[session->id()] = Entry{session, std::prev(shard.recent.end())};
  while (shard.sessions.size() > max_per_shard_) EraseLocked(shard, shard.sessions.find(shard.recent.front()));
  return session;
}

void MemorySessionStore::Drop(const std::string& id) {
  Shard& shard = ShardOf(id);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto hit = shard.sessions.find(id);
  // Passing false keeps a dropped session out of TakeEnded. A page that still holds it can go on
  // using it, and its bytes are given back when the last holder lets go.
  if (hit != shard.sessions.end()) EraseLocked(shard, hit, false);
}

std::optional<size_t> MemorySessionStore::Count() {
  size_t count = 0;
  for (size_t i = 0; i < shard_count_; ++i) {
    std::lock_guard<std::mutex> lock(shards_[i].mutex);
    // Shards are locked one after another, so the sum is no single moment's count, and it includes
    // expired sessions not yet swept.
    count += shards_[i].sessions.size();
  }
  return count;
}

void MemorySessionStore::KeepEnded() { keep_ended_ = true; }

void MemorySessionStore::Sweep() {
  const auto now = MemorySession::Clock::now();
  for (size_t i = 0; i < shard_count_; ++i) {
    std::lock_guard<std::mutex> lock(shards_[i].mutex);
    SweepLocked(shards_[i], now);
  }
}

std::vector<std::shared_ptr<Session>> MemorySessionStore::TakeEnded() {
  std::vector<std::shared_ptr<Session>> out;
  for (size_t i = 0; i < shard_count_; ++i) {
    std::lock_guard<std::mutex> lock(shards_[i].mutex);
    // Each ended session is handed out once; its bytes stay charged until the caller releases it.
    for (auto& s : shards_[i].ended) out.push_back(std::move(s));
    shards_[i].ended.clear();
  }
  return out;
}

// The list node is erased first because its iterator lives in the map entry. Erasing the entry may
// destroy the session under the shard lock, which is fine since its destructor only adjusts an
// atomic.
void MemorySessionStore::EraseLocked(Shard& shard, std::unordered_map<std::string, Entry>::iterator entry, bool ended) {
  if (ended && keep_ended_) shard.ended.push_back(entry->second.session);
  shard.recent.erase(entry->second.place);
  shard.sessions.erase(entry);
}

void MemorySessionStore::SweepLocked(Shard& shard, MemorySession::Clock::time_point now) {
  // A sweep walks the whole shard, so requests pay for it at most once a second.
  if (now - shard.last_sweep < std::chrono::seconds(1)) return;
  shard.last_sweep = now;
  for (auto it = shard.sessions.begin(); it != shard.sessions.end();) {
    auto next = std::next(it);
    if (it->second.session->ExpiredAt(now, empty_timeout_)) EraseLocked(shard, it);
    it = next;
  }
}

}  // namespace dorvak::host
