// The runtime's process settings.
#include "runtime/settings.h"

#include <climits>
#include <cstdlib>
#include <utility>

namespace dorvak::runtime {
namespace {
Settings& Stored() {
  static Settings settings;
  return settings;
}
}  // namespace

void Configure(Settings settings) { Stored() = std::move(settings); }
const Settings& Current() { return Stored(); }

bool MayTouchFile(const std::string& posix_path) {
  const std::vector<std::string>& roots = Current().file_roots;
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

}  // namespace dorvak::runtime
