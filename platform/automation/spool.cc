// Spool files: O_TMPFILE (or a name unlinked at once) in the spool folder, sized with
// ftruncate (so that it reads as zeros without being written) and mapped shared.
#include "platform/automation/spool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace dorvak::spool {

namespace {

struct Mapping {
  size_t size;
  int fd;  // -1: anonymous memory
};

constexpr size_t kMapAtLeast = 1 << 20;
constexpr size_t kHugePage = 2 << 20;

struct State {
  std::atomic<size_t> threshold{kOff};
  std::mutex mutex;
  std::string folder;
  std::map<uintptr_t, Mapping> mappings;  // by start address
};

State& TheState() {
  static State* state = new State;  // never destroyed: buffers may outlive static destruction
  return *state;
}

thread_local int scopes = 0;

int OpenSpoolFile(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = folder + "/.dorvak-spool-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

}  // namespace

void Configure(size_t threshold, std::string folder) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  s.folder = std::move(folder);
  s.threshold = s.folder.empty() ? kOff : threshold;
}

size_t Threshold() { return TheState().threshold.load(); }

std::string Folder() {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  return s.folder;
}

Scope::Scope() { ++scopes; }
Scope::~Scope() { --scopes; }

void* Allocate(size_t size) {
  State& s = TheState();
  if (scopes == 0 || size == 0 || size < s.threshold.load()) return nullptr;
  std::string folder;
  {
    std::lock_guard lock(s.mutex);
    folder = s.folder;
  }
  int fd = OpenSpoolFile(folder);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    return nullptr;
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  std::lock_guard lock(s.mutex);
  s.mappings[reinterpret_cast<uintptr_t>(p)] = {size, fd};
  return p;
}

void* MapFresh(size_t size) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's heap checks every access to what it hands out; mapped memory, none.
  if (size > 0) return nullptr;
#endif
  if (size < kMapAtLeast) return nullptr;
  // Mapped with room to start on a huge page's boundary; the rest is given back at once.
  const size_t length = (size + kHugePage - 1) & ~(kHugePage - 1);
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  if (const uintptr_t end = start + length + kHugePage; end > aligned + length) {
    munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  }
  void* p = reinterpret_cast<void*>(aligned);
  madvise(p, length, MADV_HUGEPAGE);  // advice only: without huge pages, ordinary ones
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  s.mappings[aligned] = {length, -1};
  return p;
}

bool Free(void* p) {
  // Mappings start on a page; most other memory does not, and is let go at once.
  if ((reinterpret_cast<uintptr_t>(p) & 4095) != 0) return false;
  State& s = TheState();
  Mapping m;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.mappings.find(reinterpret_cast<uintptr_t>(p));
    if (it == s.mappings.end()) return false;
    m = it->second;
    s.mappings.erase(it);
  }
  munmap(p, m.size);
  if (m.fd >= 0) close(m.fd);
  return true;
}

bool Locate(const void* p, size_t size, int* fd, off_t* offset) {
  State& s = TheState();
  const auto at = reinterpret_cast<uintptr_t>(p);
  std::lock_guard lock(s.mutex);
  auto it = s.mappings.upper_bound(at);
  if (it == s.mappings.begin()) return false;
  --it;
  if (it->second.fd < 0 || at + size > it->first + it->second.size) return false;
  *fd = it->second.fd;
  *offset = static_cast<off_t>(at - it->first);
  return true;
}

}  // namespace dorvak::spool
