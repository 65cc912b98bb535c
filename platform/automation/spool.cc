// Spool files: in memory (memfd) within a share of the machine's memory, else O_TMPFILE (or
// a name unlinked at once) in the spool folder, sized with ftruncate (so that it reads as
// zeros without being written), mapped shared and filled by writes (or, an in-memory one
// whose pages all exist, in place through its mapping); large anonymous
// buffers; the reaper thread that unmaps and closes; and the pool of in-memory spool files
// kept for the next bodies.
#include "platform/automation/spool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/automation/failures.h"

namespace dorvak::spool {

namespace {

struct Mapping {
  size_t size;
  int fd;  // -1: anonymous memory
  size_t file_size = 0;  // a spool file's length, which may exceed the mapping's
  unsigned folder_generation = 0;  // which configured folder a spool file was made in
  bool in_memory = false;  // a memfd, counted in the state's memory_bytes
  size_t paged = 0;  // how much of a memfd, from its start, had its pages when it was taken
  bool in_place = false;  // filled in place: a memfd whose pages all existed
};

// An in-memory spool file let go of, zeroed and kept for a later body: writing that body
// overwrites pages the file holds, where a fresh file has every page allocated (and on a
// machine whose freed memory has gone cold, that allocation is most of the cost of
// spooling). In memory, its pages are never written to a disk nor counted as dirty page
// cache, as a pooled file in the folder's would be (the kernel writes dirty pages back
// in time, and then every reuse dirties them anew); in exchange the kernel cannot drop
// them, which is why in-memory spool files, pooled or in use, hold at most a share of the
// machine's memory, and bodies past that go to the folder.
struct Pooled {
  int fd;
  size_t size;  // the file's length; every byte of it reads as zero
  size_t paged;  // how much of it, from its start, has its pages (zeroed, not holes)
};

constexpr size_t kMapAtLeast = 1 << 20;
constexpr size_t kHugePage = 2 << 20;
constexpr size_t kPoolFiles = 4;
constexpr size_t kMemoryShare = 16;  // in-memory spool files hold at most this part of it
constexpr size_t kZeroPiece = 1 << 20;
constexpr auto kPoolIdle = std::chrono::seconds(60);
#ifdef MADV_POPULATE_READ
constexpr int kPopulate = MADV_POPULATE_READ;
#else
constexpr int kPopulate = 22;  // older headers than the kernel; a kernel without it refuses it
#endif

struct State {
  std::atomic<size_t> threshold{kOff};
  std::mutex mutex;
  std::string folder;
  std::map<uintptr_t, Mapping> mappings;  // by start address
  // Spool files let go of and not yet unmapped and closed, for the reaper thread.
  std::condition_variable reap_wanted;
  std::deque<std::pair<void*, Mapping>> to_reap;
  bool reaper_started = false;
  std::vector<Pooled> pool;
  size_t memory_bytes = 0;  // the lengths of the in-memory spool files, pooled or in use
  unsigned folder_generation = 0;  // counts the folders configured
  size_t memory_budget = kOff;  // kOff: the machine's share
  std::chrono::steady_clock::time_point last_used;  // when a body last took or gave back a pooled file
};

// With the state's lock held.
size_t MemoryBudget(const State& s) {
  static const size_t share = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<size_t>(pages) / kMemoryShare * static_cast<size_t>(page) : 0;
  }();
  return s.memory_budget == kOff ? share : s.memory_budget;
}

State& TheState() {
  static State* state = new State;  // never destroyed: buffers may outlive static destruction
  return *state;
}

thread_local int scopes = 0;

// The first `used` bytes of spool file `fd` written with zeros (the rest of it is zero
// already): false where a write fails.
bool Zero(int fd, size_t used) {
  static const uint8_t zeros[kZeroPiece] = {};
  size_t done = 0;
  while (done < used) {
    const ssize_t n = pwrite(fd, zeros, std::min(kZeroPiece, used - done), static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Closes spool file `fd` of `length` bytes; with the state's lock held.
void CloseSpool(State& s, int fd, size_t length, bool in_memory) {
  close(fd);
  if (in_memory) s.memory_bytes -= length;
}

// On the reaper thread, with the state's lock not held: the in-memory spool file of `m`,
// whose mapped bytes were a body's, joins the pool where it has room, zeroed; any other is
// closed.
void Recycle(State& s, const Mapping& m) {
  auto room = [&] { return m.folder_generation == s.folder_generation && s.pool.size() < kPoolFiles; };
  bool wanted;
  {
    std::lock_guard lock(s.mutex);
    wanted = m.in_memory && room();
  }
  if (wanted && Zero(m.fd, m.size)) {
    std::lock_guard lock(s.mutex);
    if (room()) {
      s.last_used = std::chrono::steady_clock::now();
      // Zeroing wrote every mapped byte, so those have their pages now.
      return s.pool.push_back({m.fd, m.file_size, std::max(m.paged, m.size)});
    }
  }
  std::lock_guard lock(s.mutex);
  CloseSpool(s, m.fd, m.file_size, m.in_memory);
}

// With the state's lock held: an in-memory spool file for `size` bytes, its length (which
// may be more) in `length` and how much of it has its pages in `paged`; or -1 where the
// memory budget has no room. A pooled file of at least that size (the smallest such) is
// taken first; else the largest grows where the budget allows; else a new one is made.
int TakeInMemory(State& s, size_t size, size_t* length, size_t* paged) {
  *paged = 0;
  if (MemoryBudget(s) == 0) return -1;
  auto best = s.pool.end();
  for (auto it = s.pool.begin(); it != s.pool.end(); ++it) {
    if (best == s.pool.end()) {
      best = it;
      continue;
    }
    const bool fits = it->size >= size;
    const bool best_fits = best->size >= size;
    if (fits ? !best_fits || it->size < best->size : !best_fits && it->size > best->size) best = it;
  }
  s.last_used = std::chrono::steady_clock::now();
  if (best != s.pool.end() && best->size >= size) {
    const Pooled taken = *best;
    s.pool.erase(best);
    *length = taken.size;
    *paged = taken.paged;
    return taken.fd;
  }
  const size_t grown_from = best != s.pool.end() ? best->size : 0;
  if (s.memory_bytes - grown_from + size > MemoryBudget(s)) return -1;
  int fd;
  if (best != s.pool.end()) {
    fd = best->fd;
    *paged = best->paged;
    s.pool.erase(best);
  } else {
    fd = memfd_create("dorvak-spool", MFD_CLOEXEC);
    if (fd < 0) return -1;
  }
  // A file that is too short grows by a hole, which reads as zeros as well.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    CloseSpool(s, fd, grown_from, true);
    return -1;
  }
  s.memory_bytes += size - grown_from;
  *length = size;
  return fd;
}

// Unmapping and closing a large spool file drops its pages from the cache, which costs
// about as much as writing them did; a thread of its own does it, so that the page that
// let go of the body answers without waiting for that. (A file to close alone comes
// without a mapping.)
// Pooled in-memory files that no body has taken for a while are closed too, so that a
// server that had a spell of large uploads does not hold their memory afterwards.
void Reap(State& s) {
  std::unique_lock lock(s.mutex);
  while (true) {
    if (!s.reap_wanted.wait_for(lock, kPoolIdle, [&] { return !s.to_reap.empty(); })) {
      if (!s.pool.empty() && std::chrono::steady_clock::now() - s.last_used >= kPoolIdle) {
        for (const Pooled& f : s.pool) CloseSpool(s, f.fd, f.size, true);
        s.pool.clear();
      }
      continue;
    }
    auto [p, m] = s.to_reap.front();
    s.to_reap.pop_front();
    lock.unlock();
    if (p != nullptr) {
      munmap(p, m.size);
      Recycle(s, m);
    } else {
      close(m.fd);
    }
    lock.lock();
  }
}

int OpenSpoolFile(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = folder + "/.dorvak-spool-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

// With the state's lock held: false where no reaper thread can be had (the caller then
// lets go of the file itself).
bool HandToReaper(State& s, void* p, const Mapping& m) noexcept {
  try {
    if (!s.reaper_started) {
      std::thread([&s] { Reap(s); }).detach();
      s.reaper_started = true;
    }
    s.to_reap.emplace_back(p, m);
  } catch (...) {
    return false;
  }
  s.reap_wanted.notify_one();
  return true;
}

}  // namespace

void Configure(size_t threshold, std::string folder) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  // Files of the folder that was are not kept for bodies of the folder that is.
  for (const Pooled& f : s.pool) CloseSpool(s, f.fd, f.size, true);
  s.pool.clear();
  ++s.folder_generation;
  s.folder = std::move(folder);
  s.threshold = s.folder.empty() ? kOff : threshold;
}

size_t Threshold() { return TheState().threshold.load(); }

void KeepInMemoryAtMost(size_t bytes) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  s.memory_budget = bytes;
}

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
  unsigned generation;
  size_t length = size;
  size_t paged = 0;
  int fd;
  {
    std::lock_guard lock(s.mutex);
    folder = s.folder;
    generation = s.folder_generation;
    fd = TakeInMemory(s, size, &length, &paged);
  }
  const bool in_memory = fd >= 0;
  if (!in_memory) {
    fd = OpenSpoolFile(folder);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      close(fd);
      return nullptr;
    }
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // An in-memory file whose pages all exist is filled in place: they are mapped at once,
  // rather than with one fault a page while the body comes in (each fault costs several
  // times what copying the page does). One with holes is filled by writes, which allocate
  // its pages as the body comes in (cheaper than faults, and spread over the receiving
  // rather than all before it).
  const bool in_place = in_memory && paged >= size;
  if (in_place && p != MAP_FAILED) madvise(p, size, kPopulate);  // advice only
  std::lock_guard lock(s.mutex);
  if (p == MAP_FAILED) {
    CloseSpool(s, fd, length, in_memory);
    return nullptr;
  }
  try {
    s.mappings[reinterpret_cast<uintptr_t>(p)] = {size, fd, length, generation, in_memory, paged, in_place};
  } catch (...) {
    munmap(p, size);
    CloseSpool(s, fd, length, in_memory);
    throw;
  }
  return p;
}

size_t PooledFiles() {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  return s.pool.size();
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
  try {
    std::lock_guard lock(s.mutex);
    s.mappings[aligned] = {length, -1};
  } catch (...) {
    munmap(p, length);
    throw;
  }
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
    if (m.fd >= 0 && HandToReaper(s, p, m)) return true;
  }
  munmap(p, m.size);
  if (m.fd >= 0) {
    std::lock_guard lock(s.mutex);
    CloseSpool(s, m.fd, m.file_size, m.in_memory);
  }
  return true;
}

void CloseLater(int fd) noexcept {
  State& s = TheState();
  {
    std::lock_guard lock(s.mutex);
    if (HandToReaper(s, nullptr, Mapping{0, fd})) return;
  }
  close(fd);
}

bool Locate(const void* p, size_t size, int* fd, off_t* offset, bool* in_place) {
  State& s = TheState();
  const auto at = reinterpret_cast<uintptr_t>(p);
  std::lock_guard lock(s.mutex);
  auto it = s.mappings.upper_bound(at);
  if (it == s.mappings.begin()) return false;
  --it;
  if (it->second.fd < 0 || at + size > it->first + it->second.size) return false;
  if (fd != nullptr) *fd = it->second.fd;
  if (offset != nullptr) *offset = static_cast<off_t>(at - it->first);
  if (in_place != nullptr) *in_place = it->second.in_place;
  return true;
}

Filler::Filler(uint8_t* buffer, size_t size) : buffer_(buffer) {
  bool in_place = false;
  if (size == 0 || !Locate(buffer, size, &fd_, &file_offset_, &in_place)) return;
  if (in_place) {
    fd_ = -1;
    return;
  }
  stretch_size_ = std::min(size, kStretch);
  stretch_ = std::make_unique_for_overwrite<uint8_t[]>(stretch_size_);
}

Filler::~Filler() {
  try {
    Finish();
  } catch (...) {
    // The failure that ended the filling is the one reported.
  }
}

uint8_t* Filler::Room(size_t offset, size_t n) {
  in_place_ = fd_ < 0 || n > stretch_size_;
  if (in_place_) {
    if (fd_ >= 0) Finish();  // a piece larger than a stretch goes through the mapping
    return buffer_ + offset;
  }
  if (staged_ > 0 && (offset != stretch_at_ + staged_ || staged_ + n > stretch_size_)) Finish();
  if (staged_ == 0) stretch_at_ = offset;
  return stretch_.get() + staged_;
}

void Filler::Filled(size_t n) {
  if (!in_place_) staged_ += n;
}

void Filler::Finish() {
  size_t done = 0;
  while (done < staged_) {
    ssize_t n = pwrite(fd_, stretch_.get() + done, staged_ - done,
                       file_offset_ + static_cast<off_t>(stretch_at_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      staged_ = 0;
      Raise(n < 0 && (errno == ENOSPC || errno == EDQUOT) ? failures::kDiskFull : failures::kDeviceIo);
    }
    done += static_cast<size_t>(n);
  }
  staged_ = 0;
}

}  // namespace dorvak::spool
