// The live-object count of the component library.
#include "upload/frame/module.h"

#include <atomic>

namespace dorvak::upload {

namespace {
std::atomic<long> live{0};
}

void Module::Lock() noexcept { ++live; }
void Module::Unlock() noexcept { --live; }
long Module::Count() noexcept { return live.load(); }

}  // namespace dorvak::upload
