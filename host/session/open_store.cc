// Choosing the session store from its address.
#include "host/session/redis_store.h"
#include "host/session/session_store.h"

namespace dorvak::host {

// An empty address gives the memory store, the only one that max_sessions reaches; any other must
// parse and answer a ping, or the caller gets the reason.
ResultOr<std::unique_ptr<SessionStore>> OpenSessionStore(const std::string& url, std::chrono::milliseconds timeout,
                                                         size_t max_sessions) {
  if (url.empty()) return std::unique_ptr<SessionStore>(std::make_unique<MemorySessionStore>(timeout, max_sessions));
  RedisAddress address;
  std::string error;
  if (!ParseRedisAddress(url, &address, &error)) return Result::Failed(std::move(error));
  auto store = std::make_unique<RedisSessionStore>(address, timeout);
  // The constructor connects to nothing, so this is the first contact; on success its connection
  // stays pooled.
  if (!store->Ping(&error)) return Result::Failed(std::move(error));
  return std::unique_ptr<SessionStore>(std::move(store));
}

}  // namespace dorvak::host
