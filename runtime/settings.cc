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

bool MayTouchFile(const std::string& posix_path) {
  const std::shared_ptr<const Settings> settings = Current();
  const std::vector<std::string>& roots = settings->file_roots;
  if (roots.empty()) return true;
  char real[PATH_MAX];
  std::string resolved;
  if (realpath(posix_path.c_str(), real) != nullptr) {
    resolved = real;
  } else {
    size_t slash = posix_path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : posix_path.substr(0, slash);
    std::string name = posix_path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.empty() || name == "." || name == ".." || realpath(folder.c_str(), real) == nullptr) return false;
    resolved = std::string(real) + "/" + name;
  }
  for (const std::string& root : roots) {
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (resolved == base || resolved.rfind(base == "/" ? base : base + "/", 0) == 0) return true;
  }
  return false;
}

std::string OnDisk(const std::string& posix_path) {
  const std::shared_ptr<const Settings> settings = Current();
  return settings->on_disk ? settings->on_disk(posix_path) : posix_path;
}

}  // namespace dorvak::runtime
