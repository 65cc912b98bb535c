// Spooled byte buffers: a large request body kept in an unlinked file of the spool folder,
// mapped into memory, rather than in anonymous memory. Its pages are the kernel's file
// cache, which the kernel writes back and drops as it needs to, so that a body of any size
// holds little of the process's own memory; a slice of it is saved by copying between
// files in the kernel. The host sets the threshold and the folder once, at start; a buffer
// of at least the threshold that is made inside a Scope on the same thread is spooled.
// Where spooling fails (no folder, a full disk), the buffer is ordinary memory.
#ifndef DORVAK_PLATFORM_AUTOMATION_SPOOL_H_
#define DORVAK_PLATFORM_AUTOMATION_SPOOL_H_

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace dorvak::spool {

inline constexpr size_t kOff = static_cast<size_t>(-1);

// `threshold` in bytes (kOff: never; 0: every buffer made in a Scope); `folder` must exist.
void Configure(size_t threshold, std::string folder);
size_t Threshold();
std::string Folder();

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
// The spool file and offset that hold [p, p + size), when a spooled allocation does.
bool Locate(const void* p, size_t size, int* fd, off_t* offset);

}  // namespace dorvak::spool

#endif  // DORVAK_PLATFORM_AUTOMATION_SPOOL_H_
