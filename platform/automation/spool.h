// Spooled byte buffers: a large request body kept in an unlinked file of the spool folder,
// mapped into memory, rather than in anonymous memory. Its pages are the kernel's file
// cache, which the kernel writes back and drops as it needs to, so that a body of any size
// holds little of the process's own memory. The host sets the threshold and the folder
// once, at start; a buffer of at least the threshold that is made inside a Scope on the
// same thread is spooled. Where spooling fails (no folder, a full disk), the buffer is
// ordinary memory. Other large buffers are mapped here too (fresh anonymous memory of their
// own), and so are given back through Free; spool files are let go of on a thread of their
// own. Spool files are in memory while they hold at most a sixteenth of the machine's
// memory, and the thread keeps a few of those, zeroed, for the next bodies.
#ifndef DORVAK_PLATFORM_AUTOMATION_SPOOL_H_
#define DORVAK_PLATFORM_AUTOMATION_SPOOL_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dorvak::spool {

inline constexpr size_t kOff = static_cast<size_t>(-1);

// `threshold` in bytes (kOff: never; 0: every buffer made in a Scope); `folder` must exist.
void Configure(size_t threshold, std::string folder);
size_t Threshold();
std::string Folder();
// In-memory spool files, pooled or in use, hold at most `bytes` together (kOff: a
// sixteenth of the machine's memory, as at start; 0: every spool file is in the folder).
void KeepInMemoryAtMost(size_t bytes);

// While one lives, buffers made on this thread may be spooled.
class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

// `size` zeroed bytes from a spool file, or null where this allocation is not spooled.
void* Allocate(size_t size);
// `size` zeroed bytes of fresh anonymous memory mapped for one large buffer (1 MiB or
// more; huge pages where the kernel gives them), or null for a smaller size or where the
// mapping fails. Given back with Free, as a spooled allocation is.
void* MapFresh(size_t size);
// Gives back a spooled or mapped allocation: true; false for memory that is neither.
bool Free(void* p);
// How many spool files let go of stand zeroed and open for the next spooled allocations.
size_t PooledFiles();
// Closes `fd` on the thread that lets go of spool files: the last close of a large file
// that has no name left drops its pages from the cache, which a request need not wait for.
void CloseLater(int fd) noexcept;
// Whether a spooled allocation holds [p, p + size); then also its file, the offset there
// and whether it is filled in place (see Filler), for the outputs given.
bool Locate(const void* p, size_t size, int* fd = nullptr, off_t* offset = nullptr, bool* in_place = nullptr);

// Fills a buffer front to back. A spooled one is filled through its file, from a stretch
// gathered in memory, not through its mapping: a write fault on the mapping of a file of
// the folder would first read the file's hole as zeros, and a full disk would be a signal
// there rather than a failed write; in a new in-memory file every page would be a fault
// of its own, where a write allocates them for less. A pooled in-memory file whose pages
// all exist (they are mapped at once, and there is no disk behind them) is filled in
// place, and so is any other buffer.
class Filler {
 public:
  static constexpr size_t kStretch = 1 << 20;

  Filler(uint8_t* buffer, size_t size);
  // What is filled and not yet finished goes in as far as it can (a read that fails part
  // way keeps what it had).
  ~Filler();
  Filler(const Filler&) = delete;
  Filler& operator=(const Filler&) = delete;

  // Where the bytes for [offset, offset + n), inside the buffer, are to be put.
  uint8_t* Room(size_t offset, size_t n);
  // The first `n` bytes of the last room given are filled.
  void Filled(size_t n);
  // Everything filled is in the buffer. A write that fails raises "Disk full" (61) or
  // "Device I/O error" (57).
  void Finish();
  // Whether every room given is in the buffer itself.
  bool InPlace() const { return fd_ < 0; }

 private:
  uint8_t* buffer_;
  int fd_ = -1;  // the spool file, or -1: filled in place
  off_t file_offset_ = 0;
  std::unique_ptr<uint8_t[]> stretch_;
  size_t stretch_size_ = 0;
  bool in_place_ = true;  // the last room given is in the buffer itself
  size_t stretch_at_ = 0;  // the buffer offset of the stretch's first byte
  size_t staged_ = 0;
};

}  // namespace dorvak::spool

#endif  // DORVAK_PLATFORM_AUTOMATION_SPOOL_H_
