// The runtime's process settings.
#include "runtime/settings.h"

#include <limits.h>
#include <stdlib.h>

#include <mutex>
#include <utility>

namespace dorvak::runtime {
namespace {
std::mutex& Lock() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<const Settings>& Stored() {
  static std::shared_ptr<const Settings> settings = std::make_shared<const Settings>();
  return settings;
}
}  // namespace

void Configure(Settings settings) {
  // Compared with real paths later: each folder by its own real path.
  for (std::string& root : settings.file_roots) {
    if (char* real = realpath(root.c_str(), nullptr)) {
      root = real;
      free(real);
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
  }
  auto fresh = std::make_shared<const Settings>(std::move(settings));
  std::lock_guard lock(Lock());
  Stored() = std::move(fresh);
}

std::shared_ptr<const Settings> Current() {
  std::lock_guard lock(Lock());
  return Stored();
}

}  // namespace dorvak::runtime
