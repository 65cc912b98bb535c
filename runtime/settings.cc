// The runtime's process settings.
#include "runtime/settings.h"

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

}  // namespace dorvak::runtime
