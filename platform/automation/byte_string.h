// Byte strings: a shared, immutable byte buffer plus offset and length, so that slicing a
// body or copying a Variant never copies bytes. Whoever fills a buffer does so before it
// hands out the first slice.
#ifndef DORVAK_PLATFORM_AUTOMATION_BYTE_STRING_H_
#define DORVAK_PLATFORM_AUTOMATION_BYTE_STRING_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/automation/spool.h"

namespace dorvak {

// Memory for byte buffers from calloc, so that a large buffer is fresh pages that the
// kernel has zeroed and that only become resident when written: a body of 256 MiB costs
// what has arrived of it, not 256 MiB at once. Growing a buffer gives zeros: written only
// once the buffer has let go of some bytes since its storage was allocated (they may hold
// old values); before that, the memory past the end is still calloc's. A large buffer made
// where the host spools bodies is a mapped spool file instead (see spool.h).
template <class T>
class ZeroedAllocator {
 public:
  using value_type = T;
  // The flag below describes the storage, so it travels with it.
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::true_type;

  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  ZeroedAllocator select_on_container_copy_construction() const { return {}; }

  T* allocate(size_t n) {
    if (void* spooled = spool::Allocate(n * sizeof(T))) return static_cast<T*>(spooled);
    void* p = std::calloc(n, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept {
    if (!spool::Free(p)) std::free(p);
    reused_ = false;  // what the buffer holds from now on is fresh storage
  }
  template <class U>
  void construct(U* p) noexcept {
    if (reused_) *p = U();
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  void destroy(U*) noexcept {
    reused_ = true;
  }
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) noexcept { return true; }

 private:
  bool reused_ = false;  // bytes past the end may have been in use
};

using ByteBuffer = std::vector<uint8_t, ZeroedAllocator<uint8_t>>;

class ByteString {
 public:
  ByteString() = default;
  explicit ByteString(std::shared_ptr<const ByteBuffer> buffer)
      : buffer_(std::move(buffer)), offset_(0), size_(buffer_ ? buffer_->size() : 0) {}
  ByteString(std::shared_ptr<const ByteBuffer> buffer, size_t offset, size_t size)
      : buffer_(std::move(buffer)), offset_(offset), size_(size) {}
  static ByteString Copy(std::string_view bytes) {
    return ByteString(std::make_shared<const ByteBuffer>(bytes.begin(), bytes.end()));
  }
  static ByteString Copy(const uint8_t* data, size_t size) {
    return ByteString(std::make_shared<const ByteBuffer>(data, data + size));
  }

  const uint8_t* data() const { return buffer_ ? buffer_->data() + offset_ : nullptr; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t operator[](size_t i) const { return data()[i]; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data()), size_}; }

  // Zero-based slice, cut at the end; shares the buffer.
  ByteString Slice(size_t offset, size_t size) const {
    if (offset > size_) offset = size_;
    if (size > size_ - offset) size = size_ - offset;
    return ByteString(buffer_, offset_ + offset, size);
  }
  const std::shared_ptr<const ByteBuffer>& buffer() const { return buffer_; }

  friend bool operator==(const ByteString& a, const ByteString& b) { return a.view() == b.view(); }

 private:
  std::shared_ptr<const ByteBuffer> buffer_;
  size_t offset_ = 0;
  size_t size_ = 0;
};

}  // namespace dorvak

#endif  // DORVAK_PLATFORM_AUTOMATION_BYTE_STRING_H_
