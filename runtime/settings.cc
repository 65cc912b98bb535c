// The runtime's process settings.
#include "runtime/settings.h"

#include <limits.h>
#include <stdlib.h>

#include <mutex>
#include <utility>

namespace dorvak::runtime {
namespace {

// The real path of a POSIX path whose last parts need not exist: the longest prefix that
// exists is resolved, the rest appended as it stands.
std::string RealPath(const std::string& path) {
  std::string prefix = path;
  std::string rest;
  while (true) {
    char* real = realpath(prefix.empty() ? "/" : prefix.c_str(), nullptr);
    if (real != nullptr) {
      std::string out = real;
      free(real);
      if (!rest.empty()) out += (out == "/" ? "" : "/") + rest;
      return out;
    }
    size_t slash = prefix.find_last_of('/');
    if (slash == std::string::npos) return path;
    rest = prefix.substr(slash + 1) + (rest.empty() ? "" : "/" + rest);
    prefix = prefix.substr(0, slash);
  }
}

// Whether a real path is the root or lies below it.
bool Inside(const std::string& path, const std::string& root) {
  if (root.empty()) return false;
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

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

std::optional<std::string> AllowedRealPath(const std::string& posix_path) {
  std::string real = RealPath(posix_path);
  while (real.size() > 1 && real.back() == '/') real.pop_back();
  const std::shared_ptr<const Settings> settings = Current();
  for (const std::string& root : settings->file_roots) {
    if (Inside(real, root)) return real;
  }
  return std::nullopt;
}

bool MayTouchFile(const std::string& posix_path) {
  if (Current()->file_roots.empty()) return true;
  return AllowedRealPath(posix_path).has_value();
}

std::string OnDisk(const std::string& posix_path) {
  const std::shared_ptr<const Settings> settings = Current();
  return settings->on_disk ? settings->on_disk(posix_path) : posix_path;
}

}  // namespace dorvak::runtime
