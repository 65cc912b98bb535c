// The Redis session store over hiredis: a pool of blocking connections, the session's
// hash kept consistent by small server-side scripts, and a flusher for held-back writes.
#include "host/session/redis_store.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>

#include "host/ops/digest.h"
#include "host/ops/log.h"
#include "platform/automation/failures.h"

namespace dorvak::host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kKeyPrefix[] = "dorvak:session:";
constexpr char kValuePrefix[] = "v:";
constexpr timeval kNetworkTimeout{2, 0};
constexpr size_t kMaxIdleConnections = 16;

// Renews the idle time of a live session and gives its timeout, its pages' code page and
// LCID, and the bytes its values cost; nil when there is none.
constexpr char kFindScript[] = R"(
local t = redis.call('HGET', KEYS[1], '#timeout')
if not t then return false end
redis.call('PEXPIRE', KEYS[1], t)
return {t, redis.call('HGET', KEYS[1], '#codepage') or '0', redis.call('HGET', KEYS[1], '#lcid') or '0',
        redis.call('HGET', KEYS[1], '#bytes') or '0'})";

// Sets one of the session's settings, unless the session has ended meanwhile.
constexpr char kSettingScript[] = R"(
if redis.call('EXISTS', KEYS[1]) == 0 then return 0 end
redis.call('HSET', KEYS[1], ARGV[1], ARGV[2])
return 1)";

// 1 when the session was made, 0 when the identifier is taken.
constexpr char kCreateScript[] = R"(
if redis.call('EXISTS', KEYS[1]) == 1 then return 0 end
redis.call('HSET', KEYS[1], '#timeout', ARGV[1], '#seq', 0)
redis.call('PEXPIRE', KEYS[1], ARGV[1])
return 1)";

// ARGV[1]: the bytes the session may hold (0: no bound); then field, key and value
// triples, an empty value removing the field. A key that is there keeps its place and its
// first spelling; a new key goes last. "#bytes" is what the values cost (their key and
// value parts); a batch that would take it past the bound, and higher than it is, is
// refused whole: {-1, what it would come to}; else {1, what it comes to}. A session that
// has ended meanwhile is not brought back: 0.
constexpr char kPutScript[] = R"(
local t = redis.call('HGET', KEYS[1], '#timeout')
if not t then return 0 end
local held = tonumber(redis.call('HGET', KEYS[1], '#bytes') or '0')
local total = held
local olds = {}
for i = 2, #ARGV, 3 do
  local old = redis.call('HGET', KEYS[1], ARGV[i])
  olds[i] = old
  if old then total = total - (#old - #string.match(old, '^%d+ ')) end
  if ARGV[i + 2] ~= '' then total = total + #ARGV[i + 1] + #ARGV[i + 2] end
end
local limit = tonumber(ARGV[1])
if limit > 0 and total > limit and total > held then return {-1, total} end
for i = 2, #ARGV, 3 do
  local old = olds[i]
  if ARGV[i + 2] == '' then
    redis.call('HDEL', KEYS[1], ARGV[i])
  else
    local seq, key = nil, ARGV[i + 1]
    if old then
      local s, n, at = string.match(old, '^(%d+) (%d+):()')
      seq = s
      key = string.sub(old, #s + 2, at - 1 + tonumber(n))
    else
      seq = redis.call('HINCRBY', KEYS[1], '#seq', 1)
    end
    redis.call('HSET', KEYS[1], ARGV[i], seq .. ' ' .. key .. ARGV[i + 2])
  end
end
redis.call('HSET', KEYS[1], '#bytes', total)
redis.call('PEXPIRE', KEYS[1], t)
return {1, total})";

constexpr char kRemoveAllScript[] = R"(
local t = redis.call('HGET', KEYS[1], '#timeout')
if not t then return 0 end
redis.call('DEL', KEYS[1])
redis.call('HSET', KEYS[1], '#timeout', t, '#seq', 0)
redis.call('PEXPIRE', KEYS[1], t)
return 1)";

constexpr char kTimeoutScript[] = R"(
if redis.call('EXISTS', KEYS[1]) == 0 then return 0 end
redis.call('HSET', KEYS[1], '#timeout', ARGV[1])
redis.call('PEXPIRE', KEYS[1], ARGV[1])
return 1)";

// The session's lock, held by one page on one host: a token, on a lease. A page that
// waits for it leaves a "want" mark; a holder that sees one yields, leaving "y:" and its
// token for a while, so that it cannot take the lock straight back before the others.
// Gives 1 when the lock is the caller's now, 0 when it waits.
constexpr char kLockScript[] = R"(
local v = redis.call('GET', KEYS[1])
if (not v) or (string.sub(v, 1, 2) == 'y:' and v ~= 'y:' .. ARGV[1]) then
  redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2])
  redis.call('DEL', KEYS[2])
  return 1
end
redis.call('SET', KEYS[2], '1', 'PX', ARGV[3])
return 0)";

// The holder's offer: yields when another page wants the lock (or ARGV[3] is 1), else
// renews its lease. 1: kept, 0: yielded, -1: lost (the lease ran out).
constexpr char kOfferScript[] = R"(
if redis.call('GET', KEYS[1]) ~= ARGV[1] then return -1 end
if ARGV[3] == '1' or redis.call('EXISTS', KEYS[2]) == 1 then
  redis.call('SET', KEYS[1], 'y:' .. ARGV[1], 'PX', ARGV[4])
  return 0
end
redis.call('PEXPIRE', KEYS[1], ARGV[2])
return 1)";

constexpr char kUnlockScript[] = R"(
if redis.call('GET', KEYS[1]) == ARGV[1] then redis.call('DEL', KEYS[1]) end
return 0)";

constexpr char kLockPrefix[] = "dorvak:lock:";
constexpr char kWantPrefix[] = "dorvak:want:";
// How long a waiter's mark and a yielder's reservation last; a waiter renews its mark at
// every try.
constexpr std::chrono::milliseconds kWantLasts{200};
constexpr std::chrono::milliseconds kTryEvery{2};
// A holder waiting for its body looks for waiters on other hosts at most this often.
constexpr std::chrono::milliseconds kOfferEvery{5};

bool IsSessionId(const std::string& id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Texts travel as their UTF-16 code units, little-endian: exact for any text a page holds.
void AppendUnits(std::string& out, TextView text) {
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xff));
    out.push_back(static_cast<char>(c >> 8));
  }
}

Text Units(std::string_view bytes) {
  Text text;
  text.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  }
  return text;
}

std::string Field(TextView key) {
  std::string field = kValuePrefix;
  AppendUnits(field, Lower(key));
  return field;
}

// A stored value is "<key part><value part>": the key as first spelled, with its length,
// then a type letter and the data.
std::string KeyPart(TextView key) {
  std::string out = std::to_string(key.size() * 2) + ":";
  AppendUnits(out, key);
  return out;
}

std::string ValuePart(const Variant& value) {
  std::string out;
  const Variant& v = value.Deref();
  switch (v.type()) {
    case VarType::kEmpty: out += 'E'; break;
    case VarType::kNull: out += 'N'; break;
    case VarType::kInteger: out += 'I' + std::to_string(v.ToInteger()); break;
    case VarType::kLong: out += 'L' + std::to_string(v.long_value()); break;
    case VarType::kBoolean: out += v.ToBoolean() != 0 ? "B1" : "B0"; break;
    case VarType::kByte: out += 'Y' + std::to_string(v.long_value()); break;
    case VarType::kSingle:
    case VarType::kDouble:
    case VarType::kCurrency:
    case VarType::kDate: {
      char digits[32];
      auto end = std::to_chars(digits, digits + sizeof digits, v.double_value()).ptr;
      out += v.type() == VarType::kDouble ? 'D' : v.type() == VarType::kDate ? 'T' : v.type() == VarType::kSingle ? 'F' : 'C';
      out.append(digits, end);
      break;
    }
    default:
      out += 'S';
      AppendUnits(out, v.ToText());
      break;
  }
  return out;
}

}  // namespace

// The same as KeyPart(key).size() + ValuePart(value).size(), without building a long text.
int64_t StoredBytes(TextView key, const Variant& value) {
  const int64_t key_bytes = static_cast<int64_t>(key.size()) * 2;
  const int64_t key_part = static_cast<int64_t>(std::to_string(key_bytes).size()) + 1 + key_bytes;
  const Variant& v = value.Deref();
  if (v.type() == VarType::kString) return key_part + 1 + static_cast<int64_t>(v.text_value().size()) * 2;
  return key_part + static_cast<int64_t>(ValuePart(v).size());
}

namespace {

struct Stored {
  long long seq = 0;
  Text key;
  Variant value;
};

template <class T>
T Number(std::string_view text) {
  T n{};
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

// "<seq> <payload>" as the store keeps it; a malformed field reads as Empty.
Stored ParseStored(std::string_view text) {
  Stored s;
  size_t space = text.find(' ');
  if (space == std::string_view::npos) return s;
  s.seq = Number<long long>(text.substr(0, space));
  std::string_view payload = text.substr(space + 1);
  size_t colon = payload.find(':');
  if (colon == std::string_view::npos) return s;
  size_t key_bytes = Number<size_t>(payload.substr(0, colon));
  if (colon + 1 + key_bytes > payload.size()) return s;
  s.key = Units(payload.substr(colon + 1, key_bytes));
  std::string_view data = payload.substr(colon + 1 + key_bytes);
  if (data.empty()) return s;
  std::string_view rest = data.substr(1);
  switch (data[0]) {
    case 'N': s.value = Variant::Null(); break;
    case 'I': s.value = Variant::Int16(Number<int16_t>(rest)); break;
    case 'L': s.value = Variant(Number<Long>(rest)); break;
    case 'B': s.value = Variant::Bool(rest == "1"); break;
    case 'D': s.value = Variant(Number<double>(rest)); break;
    case 'T': s.value = Variant::Date(Number<double>(rest)); break;
    case 'F': s.value = Variant::Single(static_cast<float>(Number<double>(rest))); break;
    case 'C': s.value = Variant::Currency(Number<double>(rest)); break;
    case 'Y': s.value = Variant::Byte(Number<uint8_t>(rest)); break;
    case 'S': s.value = Variant(Units(rest)); break;
    default: break;
  }
  return s;
}

RedisSessionStore::Reply Convert(const redisReply* r) {
  RedisSessionStore::Reply out;
  switch (r->type) {
    case REDIS_REPLY_INTEGER:
      out.kind = RedisSessionStore::Reply::kInteger;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
      out.kind = RedisSessionStore::Reply::kString;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ARRAY:
      out.kind = RedisSessionStore::Reply::kArray;
      for (size_t i = 0; i < r->elements; ++i) out.items.push_back(Convert(r->element[i]));
      break;
    default: break;
  }
  return out;
}

}  // namespace

std::string RedisSessionKey(const std::string& id) { return kKeyPrefix + Sha256Hex(id); }

std::string RedisAddress::Describe() const {
  if (!socket_path.empty()) return "unix://" + socket_path + (db ? "?db=" + std::to_string(db) : "");
  return "redis://" + host + ":" + std::to_string(port) + (db ? "/" + std::to_string(db) : "");
}

bool ParseRedisAddress(const std::string& url, RedisAddress* out, std::string* error) {
  auto number = [](std::string_view text, int low, int high, int* value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size() && *value >= low && *value <= high;
  };
  RedisAddress a;
  std::string_view rest;
  if (url.rfind("unix://", 0) == 0) {
    rest = std::string_view(url).substr(7);
    size_t query = rest.find("?db=");
    a.socket_path = std::string(rest.substr(0, query));
    if (query != std::string_view::npos && !number(rest.substr(query + 4), 0, 65535, &a.db)) {
      *error = "the database in \"" + url + "\" is not a number from 0 to 65535";
      return false;
    }
    if (a.socket_path.empty() || a.socket_path[0] != '/') {
      *error = "\"" + url + "\" names no socket: write unix:///path/to/redis.sock";
      return false;
    }
  } else if (url.rfind("redis://", 0) == 0) {
    rest = std::string_view(url).substr(8);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos && !number(rest.substr(slash + 1), 0, 65535, &a.db)) {
      *error = "the database in \"" + url + "\" is not a number from 0 to 65535";
      return false;
    }
    size_t colon = authority.rfind(':');
    a.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos && !number(authority.substr(colon + 1), 1, 65535, &a.port)) {
      *error = "the port in \"" + url + "\" is not a number from 1 to 65535";
      return false;
    }
    if (a.host.empty() || a.host.find('@') != std::string::npos) {
      *error = "\"" + url + "\" names no host: write redis://HOST:PORT[/DB]";
      return false;
    }
  } else {
    *error = "the session store \"" + url + "\" is neither redis://HOST:PORT[/DB] nor unix:///PATH";
    return false;
  }
  *out = a;
  return true;
}

// A page's turn: first among this host's pages of the session, then the store's lock
// among the hosts.
class RedisTurn final : public SessionTurn {
 public:
  RedisTurn(RedisSessionStore& store, Session& session, std::shared_ptr<TurnQueue> local,
            std::chrono::milliseconds lease)
      : store_(store), session_(session), local_(std::move(local)), lease_(lease),
        lock_key_(kLockPrefix + Sha256Hex(session.id())), want_key_(kWantPrefix + Sha256Hex(session.id())),
        token_(RandomHex128()) {}

  ~RedisTurn() override {
    if (!held_) return;
    try {
      store_.Command({"EVAL", kUnlockScript, "1", lock_key_, token_});
    } catch (...) {
      // Given back when the store answers again; else its lease ends it.
      store_.UnlockLater(lock_key_, token_);
    }
    local_->Give(ticket_);
  }

  // False when `give_up` said so first.
  bool Take(const std::function<bool()>& give_up) {
    ticket_ = local_->Take(lease_, give_up);
    if (ticket_ == 0) return false;
    try {
      while (true) {
        Reply r = store_.Command({"EVAL", kLockScript, "2", lock_key_, want_key_, token_,
                                  std::to_string(lease_.count()), std::to_string(kWantLasts.count())});
        if (r.integer == 1) break;
        if (give_up()) {
          local_->Give(std::exchange(ticket_, 0));
          return false;
        }
        std::this_thread::sleep_for(kTryEvery);
      }
    } catch (...) {
      // A try that the server did not answer in time may still run when it wakes, and
      // give the lock to this token: it is given back when the server answers, and the
      // page tries anew under another.
      store_.UnlockLater(lock_key_, token_);
      token_ = RandomHex128();
      local_->Give(std::exchange(ticket_, 0));
      throw;
    }
    held_ = true;
    last_offer_ = Clock::now();
    return true;
  }

  void Pause() override {
    // While the store is down the turn stays this page's: giving up the local turn alone
    // would leave the store's lock under this page's token, to wait out its own lease.
    if (!held_ || store_.down()) return;
    const Clock::time_point now = Clock::now();
    const bool waits_here = local_->Waiting();
    if (!waits_here && now - last_offer_ < kOfferEvery) return;
    last_offer_ = now;
    Reply r;
    try {
      session_.Flush();  // what the others read
      r = store_.Command({"EVAL", kOfferScript, "2", lock_key_, want_key_, token_, std::to_string(lease_.count()),
                          waits_here ? "1" : "0", std::to_string(kWantLasts.count())});
    } catch (...) {
      // A store that has just gone down has said so once itself.
      if (!store_.down()) LogMessage("a session's lock was not offered: " + ToUtf8(CurrentFailure().Description));
      return;
    }
    if (r.integer == 1) return;
    if (r.integer == -1) LogMessage("a page held its session past its lease");
    held_ = false;
    local_->Give(std::exchange(ticket_, 0));
  }

  // While the store is down the page goes on without its turn, and meets the failure
  // where it uses the session; it takes the turn again once the store answers.
  bool Resume(const std::function<bool()>& give_up) override {
    if (held_ || store_.down()) return true;
    try {
      return Take(give_up);
    } catch (...) {
      if (!store_.down()) LogMessage("a session's lock was not taken: " + ToUtf8(CurrentFailure().Description));
      return true;
    }
  }

 private:
  using Reply = RedisSessionStore::Reply;

  RedisSessionStore& store_;
  Session& session_;
  const std::shared_ptr<TurnQueue> local_;
  const std::chrono::milliseconds lease_;
  const std::string lock_key_;
  const std::string want_key_;
  std::string token_;
  uint64_t ticket_ = 0;
  bool held_ = false;
  Clock::time_point last_offer_{};
};

class RedisSession final : public Session, public std::enable_shared_from_this<RedisSession> {
 public:
  RedisSession(RedisSessionStore& store, std::string id, int64_t timeout_ms, Long code_page = 0, Long lcid = 0,
               int64_t bytes = 0)
      : Session(std::move(id)), store_(store), key_(RedisSessionKey(this->id())), timeout_ms_(timeout_ms),
        settings_{code_page, lcid}, known_bytes_(bytes) {}

  ~RedisSession() override {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      PushLocked();
    } catch (...) {
      Report(CurrentFailure());
    }
  }

  Variant Get(TextView key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const Pending* p = FindPending(Lower(key))) return p->removed ? Variant() : p->value;
    RedisSessionStore::Reply r = store_.Command({"HGET", key_, Field(key)});
    return r.kind == RedisSessionStore::Reply::kString ? ParseStored(r.text).value : Variant();
  }

  void Put(TextView key, const Variant& value) override {
    CheckStorable(value);
    std::lock_guard<std::mutex> lock(mutex_);
    store_.FailIfDown();  // the page's own write fails at once
    Write(key, value.Deref(), false);
  }

  void Publish(TextView key, const Variant& value) override {
    CheckStorable(value);
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      Write(key, value.Deref(), true);
    } catch (...) {
      if (CurrentFailure().Number == failures::kOutOfMemory.number) throw;
      AwaitLocked();  // kept, and sent when the store answers
    }
  }

  void Remove(TextView key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    store_.FailIfDown();  // the page's own write fails at once
    Erase(key, false);
  }

  void Unpublish(TextView key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      Erase(key, true);
    } catch (...) {
      AwaitLocked();
    }
  }

  void RemoveAll() override {
    std::lock_guard<std::mutex> lock(mutex_);
    store_.Command({"EVAL", kRemoveAllScript, "1", key_});
    // Only once the store has done it: what was held back went with the rest.
    pending_.clear();
    known_bytes_ = 0;
  }

  std::vector<std::pair<Text, Variant>> Contents() override {
    std::lock_guard<std::mutex> lock(mutex_);
    PushLocked();
    RedisSessionStore::Reply r = store_.Command({"HGETALL", key_});
    std::vector<Stored> stored;
    for (size_t i = 0; i + 1 < r.items.size(); i += 2) {
      if (r.items[i].text.rfind(kValuePrefix, 0) == 0) stored.push_back(ParseStored(r.items[i + 1].text));
    }
    std::sort(stored.begin(), stored.end(), [](const Stored& a, const Stored& b) { return a.seq < b.seq; });
    std::vector<std::pair<Text, Variant>> out;
    out.reserve(stored.size());
    for (Stored& s : stored) out.emplace_back(std::move(s.key), std::move(s.value));
    return out;
  }

  Long TimeoutMinutes() override { return static_cast<Long>((timeout_ms_ + 59999) / 60000); }

  void SetTimeoutMinutes(Long minutes) override {
    if (minutes < 1) Raise(failures::kInvalidCall);
    const int64_t ms = int64_t{minutes} * 60000;
    std::lock_guard<std::mutex> lock(mutex_);
    store_.Command({"EVAL", kTimeoutScript, "1", key_, std::to_string(ms)});
    timeout_ms_ = ms;
  }

  Long Get(Setting which) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_[static_cast<int>(which)];
  }
  void Set(Setting which, Long value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    store_.Command({"EVAL", kSettingScript, "1", key_, which == Setting::kCodePage ? "#codepage" : "#lcid",
                    std::to_string(value)});
    settings_[static_cast<int>(which)] = value;
  }

  // What is held back is sent. Published values that the store does not take wait for it
  // (they fail no one); the page's own fail the caller.
  void Flush() override {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      PushLocked();
    } catch (...) {
      AwaitLocked();
      if (std::any_of(pending_.begin(), pending_.end(), [](const Pending& p) { return !p.published; })) throw;
    }
  }

  std::unique_ptr<SessionTurn> TakeTurn(std::chrono::milliseconds lease, const std::function<bool()>& give_up) override {
    auto turn = std::make_unique<RedisTurn>(store_, *this, store_.LocalTurns(id()), lease);
    if (!turn->Take(give_up)) return nullptr;
    return turn;
  }

  // From the flusher thread: what the page still holds back is sent, unless the page
  // itself sent less than 50 ms ago (a late wake-up); then it waits for its turn.
  void FlushDue() {
    std::lock_guard<std::mutex> lock(mutex_);
    scheduled_ = false;
    if (pending_.empty()) return;
    const Clock::time_point due = last_push_ + RedisSessionStore::kCoalesce;
    if (Clock::now() < due) {
      scheduled_ = true;
      store_.FlushLater(shared_from_this(), due);
      return;
    }
    try {
      PushLocked();
    } catch (...) {
      if (HoldsPublished()) {
        AwaitLocked();
      } else {
        Report(CurrentFailure());
      }
    }
  }

  // From the prober, when the store answers again: what waited for it is sent.
  void Retry() {
    std::lock_guard<std::mutex> lock(mutex_);
    awaiting_ = false;
    try {
      PushLocked();
    } catch (...) {
      AwaitLocked();
    }
  }

 private:
  struct Pending {
    Text folded;
    Text key;
    Variant value;
    bool removed = false;    // a removal of the key
    bool published = false;  // a component's, which waits for the store
  };

  Pending* FindPending(const Text& folded) {
    for (Pending& p : pending_) {
      if (p.folded == folded) return &p;
    }
    return nullptr;
  }

  bool HoldsPublished() const {
    return std::any_of(pending_.begin(), pending_.end(), [](const Pending& p) { return p.published; });
  }

  // Holds the value back (the newest a key) and sends what is held when it is due. The
  // page hears of a failure, and then its write is undone, what was held before stays.
  void Write(TextView key, const Variant& value, bool published) {
    Text folded = Lower(key);
    std::optional<Pending> before;
    if (Pending* p = FindPending(folded)) {
      before = *p;
      p->key = Text(key);
      p->value = value;
      p->removed = false;
      p->published = published;
    } else {
      pending_.push_back({folded, Text(key), value, false, published});
    }
    try {
      if (EstimateLocked() > store_.max_session_bytes() && store_.max_session_bytes() > 0) {
        // Near the bound: the store decides now, for this value alone.
        if (!SendLocked([&](const Pending& p) { return p.folded != folded; })) DropRefusedLocked(&folded);
        if (!SendLocked([&](const Pending& p) { return p.folded == folded; })) {
          RaiseOverBudget(key, refused_total_, store_.max_session_bytes(), false);
        }
        return;
      }
      if (published && store_.down()) Raise(failures::kDeviceIo);  // it waits, without a try
      const Clock::time_point now = Clock::now();
      if (now - last_push_ >= RedisSessionStore::kCoalesce) {
        PushLocked();
      } else if (!scheduled_) {
        scheduled_ = true;
        store_.FlushLater(shared_from_this(), last_push_ + RedisSessionStore::kCoalesce);
      }
    } catch (...) {
      if (!published || CurrentFailure().Number == failures::kOutOfMemory.number) Restore(folded, before);
      throw;
    }
  }

  // A removal, sent at once with what is held back.
  void Erase(TextView key, bool published) {
    Text folded = Lower(key);
    std::optional<Pending> before;
    if (Pending* p = FindPending(folded)) {
      before = *p;
      p->removed = true;
      p->value = Variant();
      p->published = published;
    } else {
      pending_.push_back({folded, Text(key), Variant(), true, published});
    }
    try {
      if (published && store_.down()) Raise(failures::kDeviceIo);
      if (!SendLocked([](const Pending&) { return true; })) {
        DropRefusedLocked(&folded);
        SendLocked([&](const Pending& p) { return p.folded == folded; });
      }
    } catch (...) {
      if (!published) Restore(folded, before);
      throw;
    }
  }

  void Restore(const Text& folded, const std::optional<Pending>& before) {
    if (before) {
      *FindPending(folded) = *before;
    } else {
      std::erase_if(pending_, [&](const Pending& p) { return p.folded == folded; });
    }
  }

  // What the session would hold were every held-back value taken, not counting what they
  // replace (which the store alone knows): an upper bound.
  int64_t EstimateLocked() const {
    int64_t bytes = known_bytes_;
    for (const Pending& p : pending_) {
      if (!p.removed) bytes += StoredBytes(p.key, p.value);
    }
    return bytes;
  }

  // Sends the held-back entries that `pick` chooses in one round trip; those the store
  // took (or that an ended session could not) leave the queue. False when the budget
  // refused them: they stay. On a failure of the store they stay, and it is raised.
  template <class Pick>
  bool SendLocked(Pick pick) {
    std::vector<std::string> args = {"EVAL", kPutScript, "1", key_, std::to_string(store_.max_session_bytes())};
    for (const Pending& p : pending_) {
      if (!pick(p)) continue;
      args.push_back(Field(p.key));
      args.push_back(KeyPart(p.key));
      args.push_back(p.removed ? std::string() : ValuePart(p.value));
    }
    if (args.size() == 5) return true;
    RedisSessionStore::Reply r = store_.Command(args);
    if (r.kind == RedisSessionStore::Reply::kArray && r.items.size() == 2) {
      const long long total = r.items[1].integer;
      if (r.items[0].integer < 0) {
        refused_total_ = total;
        return false;
      }
      known_bytes_ = total;
    }
    std::erase_if(pending_, pick);
    last_push_ = Clock::now();
    return true;
  }

  // Sends every held-back value in one round trip. On a failure they stay held, so the
  // next write or flush sends them.
  void PushLocked() {
    if (!SendLocked([](const Pending&) { return true; })) DropRefusedLocked(nullptr);
  }

  // Held-back values that the budget refused when they were sent (another host's page
  // filled the session meanwhile): nobody is left to hear of it but the log.
  void DropRefusedLocked(const Text* except) {
    LogMessage("held-back session writes were dropped: the session would hold " + std::to_string(refused_total_) +
                   " bytes, over its limit of " + std::to_string(store_.max_session_bytes()) + " (--session-max-bytes)",
               LogLevel::kError);
    std::erase_if(pending_, [&](const Pending& p) { return except == nullptr || p.folded != *except; });
  }

  // What components published waits for the store: while it is down, in its list (once),
  // until a probe reaches it; after an error of the server itself, a while.
  void AwaitLocked() {
    if (awaiting_ || !HoldsPublished()) return;
    if (store_.Await(shared_from_this())) {
      awaiting_ = true;
    } else if (!scheduled_) {
      scheduled_ = true;
      store_.FlushLater(shared_from_this(), Clock::now() + RedisSessionStore::kProbeEvery);
    }
  }

  static void Report(const Failure& f) {
    LogMessage("a held-back session write was lost: " + ToUtf8(f.Description), LogLevel::kError);
  }

  RedisSessionStore& store_;
  const std::string key_;
  std::mutex mutex_;
  int64_t timeout_ms_;
  Long settings_[2];  // Session.CodePage and Session.LCID, as Find read them
  std::vector<Pending> pending_;
  int64_t known_bytes_;  // what the store said the values cost, at the last push
  int64_t refused_total_ = 0;
  Clock::time_point last_push_{};
  bool scheduled_ = false;
  bool awaiting_ = false;
};

RedisSessionStore::RedisSessionStore(RedisAddress address, std::chrono::milliseconds timeout)
    : address_(std::move(address)), timeout_(timeout), flusher_([this] { FlusherLoop(); }),
      prober_([this] { ProberLoop(); }) {}

RedisSessionStore::~RedisSessionStore() {
  {
    std::lock_guard<std::mutex> lock(flush_mutex_);
    stopping_ = true;
  }
  flush_wake_.notify_all();
  flusher_.join();
  std::vector<std::shared_ptr<RedisSession>> awaiting;
  {
    std::lock_guard<std::mutex> lock(probe_mutex_);
    probe_stopping_ = true;
    awaiting.swap(awaiting_);
  }
  probe_wake_.notify_all();
  prober_.join();
  // Their last try, as each session makes when it goes.
  awaiting.clear();
}

void RedisSessionStore::ContextFree::operator()(redisContext* c) const noexcept { redisFree(c); }

namespace {

// A reply, freed by its handle on every way out, a throw while it is read too.
struct ReplyFree {
  void operator()(redisReply* r) const noexcept { freeReplyObject(r); }
};
using ReplyHandle = std::unique_ptr<redisReply, ReplyFree>;

}  // namespace

RedisSessionStore::Connection RedisSessionStore::Connect(std::string* error) {
  Connection c(address_.socket_path.empty()
                   ? redisConnectWithTimeout(address_.host.c_str(), address_.port, kNetworkTimeout)
                   : redisConnectUnixWithTimeout(address_.socket_path.c_str(), kNetworkTimeout));
  if (c == nullptr || c->err) {
    *error = c ? c->errstr : "out of memory";
    return nullptr;
  }
  redisSetTimeout(c.get(), kNetworkTimeout);
  if (address_.db != 0) {
    std::string db = std::to_string(address_.db);
    ReplyHandle r(static_cast<redisReply*>(redisCommand(c.get(), "SELECT %s", db.c_str())));
    bool selected = r != nullptr && r->type != REDIS_REPLY_ERROR;
    *error = r == nullptr ? c->errstr : (r->type == REDIS_REPLY_ERROR ? std::string(r->str, r->len) : "");
    if (!selected) return nullptr;
  }
  return c;
}

RedisSessionStore::Reply RedisSessionStore::Command(const std::vector<std::string>& args) {
  FailIfDown();
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const std::string& a : args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  const Clock::time_point began = Clock::now();
  std::string error;
  // A pooled connection may have died with a server that has since come back: such a
  // failure is tried once more on a fresh connection.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Connection c;
    {
      std::lock_guard<std::mutex> lock(pool_mutex_);
      if (!idle_.empty()) {
        c = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    const bool pooled = c != nullptr;
    if (c == nullptr) c = Connect(&error);
    if (c == nullptr) {
      Open(error, Clock::now() - began);
      break;
    }
    ReplyHandle r(static_cast<redisReply*>(
        redisCommandArgv(c.get(), static_cast<int>(argv.size()), argv.data(), lengths.data())));
    if (r == nullptr) {
      const bool timed_out = c->err == REDIS_ERR_IO && (errno == EAGAIN || errno == EWOULDBLOCK);
      error = c->errstr;
      // A connection the server closed is tried anew; one it did not answer in time is
      // not, since a fresh one would wait as long again.
      if (pooled && !timed_out) continue;
      Open(error, Clock::now() - began);
      break;
    }
    Reply out;
    const bool failed = r->type == REDIS_REPLY_ERROR;
    if (failed) {
      error = std::string(r->str, r->len);
    } else {
      out = Convert(r.get());
    }
    {
      std::lock_guard<std::mutex> lock(pool_mutex_);
      if (idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(c));
    }
    if (down_) Close();
    if (!failed) return out;
    break;
  }
  Raise(failures::kDeviceIo.number, FromUtf8("The session store " + address_.Describe() + " failed: " + error));
}

void RedisSessionStore::FailIfDown() {
  if (!fail_fast_) return;
  std::lock_guard<std::mutex> lock(probe_mutex_);
  if (!fail_fast_) return;
  Raise(failures::kDeviceIo.number, FromUtf8("The session store " + address_.Describe() + " failed: " + down_reason_ +
                                             " (it is not asked again until it answers a probe)"));
}

void RedisSessionStore::Open(const std::string& reason, Clock::duration took) {
  bool opened = false;
  {
    std::lock_guard<std::mutex> lock(probe_mutex_);
    down_reason_ = reason;
    // A server that refuses at once may be asked by every command (each is a probe
    // that costs nothing); one that leaves a command waiting is asked by the probe alone.
    fail_fast_ = took >= kSlowFailure;
    if (!down_) {
      opened = true;
      down_since_ = Clock::now();
      down_ = true;
    }
  }
  if (!opened) return;
  probe_wake_.notify_all();
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    idle_.clear();
  }
  LogMessage("the session store " + address_.Describe() + " failed: " + reason +
                 "; it is probed every " + std::to_string(kProbeEvery.count()) + " ms until it answers again",
             LogLevel::kError);
}

void RedisSessionStore::Close() {
  std::chrono::milliseconds down_for{};
  {
    std::lock_guard<std::mutex> lock(probe_mutex_);
    if (!down_) return;
    down_ = false;
    fail_fast_ = false;
    down_for = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - down_since_);
  }
  // The prober sends what waited.
  probe_wake_.notify_all();
  LogMessage("the session store " + address_.Describe() + " answers again, after " + std::to_string(down_for.count()) +
             " ms");
}

void RedisSessionStore::ProberLoop() {
  std::unique_lock<std::mutex> lock(probe_mutex_);
  while (!probe_stopping_) {
    if (!down_ && awaiting_.empty() && unlocks_.empty()) {
      probe_wake_.wait(lock);
      continue;
    }
    if (down_) {
      probe_wake_.wait_for(lock, kProbeEvery);
      if (probe_stopping_) break;
      if (!down_) continue;  // a command reached the server meanwhile
      lock.unlock();
      const Clock::time_point began = Clock::now();
      std::string reason;
      const bool answered = Ping(&reason);
      if (answered) {
        Close();
      } else {
        fail_fast_ = Clock::now() - began >= kSlowFailure;
      }
      lock.lock();
      if (!answered) continue;
    }
    std::vector<std::shared_ptr<RedisSession>> awaiting;
    awaiting.swap(awaiting_);
    std::vector<std::pair<std::string, std::string>> unlocks;
    unlocks.swap(unlocks_);
    lock.unlock();
    for (const auto& [key, token] : unlocks) {
      try {
        Command({"EVAL", kUnlockScript, "1", key, token});
      } catch (...) {
        UnlockLater(key, token);
      }
    }
    for (const std::shared_ptr<RedisSession>& session : awaiting) session->Retry();
    awaiting.clear();  // outside the lock: a session that goes sends what it holds
    lock.lock();
  }
}

void RedisSessionStore::UnlockLater(const std::string& lock_key, const std::string& token) {
  {
    std::lock_guard<std::mutex> lock(probe_mutex_);
    unlocks_.emplace_back(lock_key, token);
  }
  probe_wake_.notify_all();
}

bool RedisSessionStore::Await(const std::shared_ptr<RedisSession>& session) {
  std::lock_guard<std::mutex> lock(probe_mutex_);
  if (!down_) return false;
  awaiting_.push_back(session);
  return true;
}

bool RedisSessionStore::Ping(std::string* error) {
  std::string reason;
  Connection c = Connect(&reason);
  bool ok = false;
  if (c != nullptr) {
    ReplyHandle r(static_cast<redisReply*>(redisCommand(c.get(), "PING")));
    ok = r != nullptr && r->type != REDIS_REPLY_ERROR;
    reason = r == nullptr ? c->errstr : (ok ? "" : std::string(r->str, r->len));
    if (ok) {
      std::lock_guard<std::mutex> lock(pool_mutex_);
      idle_.push_back(std::move(c));
    }
  }
  if (!ok) *error = "the session store " + address_.Describe() + " cannot be reached: " + reason;
  return ok;
}

std::shared_ptr<Session> RedisSessionStore::Find(const std::string& id) {
  if (!IsSessionId(id)) return nullptr;
  Reply r = Command({"EVAL", kFindScript, "1", RedisSessionKey(id)});
  if (r.kind != Reply::kArray || r.items.size() != 4) return nullptr;
  return std::make_shared<RedisSession>(*this, id, Number<int64_t>(r.items[0].text), Number<Long>(r.items[1].text),
                                        Number<Long>(r.items[2].text), Number<int64_t>(r.items[3].text));
}

std::shared_ptr<Session> RedisSessionStore::Create() {
  const std::string ms = std::to_string(timeout_.count());
  while (true) {
    std::string id = RandomHex128();
    Reply r = Command({"EVAL", kCreateScript, "1", RedisSessionKey(id), ms});
    if (r.integer == 1) return std::make_shared<RedisSession>(*this, std::move(id), timeout_.count());
  }
}

void RedisSessionStore::Drop(const std::string& id) { Command({"DEL", RedisSessionKey(id)}); }

std::shared_ptr<TurnQueue> RedisSessionStore::LocalTurns(const std::string& id) {
  std::lock_guard<std::mutex> lock(turns_mutex_);
  std::weak_ptr<TurnQueue>& slot = turns_[id];
  std::shared_ptr<TurnQueue> queue = slot.lock();
  if (!queue) {
    queue = std::make_shared<TurnQueue>();
    slot = queue;
  }
  if (turns_.size() >= sweep_turns_at_) {
    std::erase_if(turns_, [](const auto& entry) { return entry.second.expired(); });
    sweep_turns_at_ = std::max<size_t>(64, 2 * turns_.size());
  }
  return queue;
}

// SCAN in steps rather than KEYS, so that a count never holds the server for long; a key
// that moves during the walk may be counted twice or not at all, which a gauge can bear.
std::optional<size_t> RedisSessionStore::Count() {
  constexpr int kMaxSteps = 10000;
  try {
    size_t sessions = 0;
    std::string cursor = "0";
    for (int step = 0; step < kMaxSteps; ++step) {
      const Reply r = Command({"SCAN", cursor, "MATCH", std::string(kKeyPrefix) + "*", "COUNT", "1000"});
      if (r.kind != Reply::kArray || r.items.size() != 2) return std::nullopt;
      cursor = r.items[0].text;
      sessions += r.items[1].items.size();
      if (cursor == "0") return sessions;
    }
  } catch (...) {
    // The store is unreachable: the gauge is left out of this scrape.
  }
  return std::nullopt;
}

void RedisSessionStore::FlushLater(const std::shared_ptr<RedisSession>& session, Clock::time_point due) {
  {
    std::lock_guard<std::mutex> lock(flush_mutex_);
    due_.emplace_back(due, session);
  }
  flush_wake_.notify_one();
}

void RedisSessionStore::FlusherLoop() {
  std::unique_lock<std::mutex> lock(flush_mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      flush_wake_.wait(lock);
      continue;
    }
    auto earliest = std::min_element(due_.begin(), due_.end(),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (Clock::now() < earliest->first) {
      flush_wake_.wait_until(lock, earliest->first);
      continue;
    }
    std::weak_ptr<RedisSession> session = earliest->second;
    due_.erase(earliest);
    lock.unlock();
    if (std::shared_ptr<RedisSession> live = session.lock()) live->FlushDue();
    lock.lock();
  }
}

}  // namespace dorvak::host
