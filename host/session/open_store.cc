// Choosing the session store from its address.
#include "host/session/redis_store.h"
#include "host/session/session_store.h"

namespace dorvak::host {

std::unique_ptr<SessionStore> OpenSessionStore(const std::string& url, std::chrono::milliseconds timeout,
                                               size_t max_sessions, std::string* error) {
  if (url.empty()) return std::make_unique<MemorySessionStore>(timeout, max_sessions);
  RedisAddress address;
  if (!ParseRedisAddress(url, &address, error)) return nullptr;
  auto store = std::make_unique<RedisSessionStore>(address, timeout);
  if (!store->Ping(error)) return nullptr;
  return store;
}

}  // namespace dorvak::host
