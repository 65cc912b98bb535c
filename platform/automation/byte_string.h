// Byte strings: a shared, immutable byte buffer plus offset and length, so that slicing a
// body or copying a Variant never copies bytes. Whoever fills a buffer does so before it
// hands out the first slice.
#ifndef DORVAK_PLATFORM_AUTOMATION_BYTE_STRING_H_
#define DORVAK_PLATFORM_AUTOMATION_BYTE_STRING_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "platform/automation/spool.h"

namespace dorvak {

// A growable array of bytes with what pages and the component need of std::vector. A
// large buffer is fresh pages mapped for it alone, which the kernel has zeroed and which
// only become resident when written: a body of 256 MiB costs what has arrived of it, not
// 256 MiB at once. They come in huge pages where the kernel has them, so that the pages
// are zeroed and faulted in 2 MiB at a time rather than 4 KiB. Small buffers come from
// calloc. Growing it gives zeros, written only over bytes it has held before; copies are
// one memcpy. A large buffer made where the host spools bodies is a mapped spool file
// instead (see spool.h).
class ByteBuffer {
 public:
  using value_type = uint8_t;
  using iterator = uint8_t*;
  using const_iterator = const uint8_t*;

  ByteBuffer() noexcept = default;
  explicit ByteBuffer(size_t size) : data_(Allocate(size)), size_(size), capacity_(size), high_(size) {}
  ByteBuffer(size_t size, uint8_t value) : ByteBuffer(size) {
    if (value != 0 && size > 0) std::memset(data_, value, size);
  }
  template <class It, class = typename std::iterator_traits<It>::iterator_category>
  ByteBuffer(It first, It last) : ByteBuffer(static_cast<size_t>(std::distance(first, last))) {
    if constexpr (std::contiguous_iterator<It> && sizeof(std::iter_value_t<It>) == 1) {
      if (size_ > 0) std::memcpy(data_, std::to_address(first), size_);  // chars too
    } else {
      std::copy(first, last, data_);
    }
  }
  ByteBuffer(const ByteBuffer& other) : ByteBuffer(other.size_) {
    if (size_ > 0) std::memcpy(data_, other.data_, size_);
  }
  ByteBuffer(ByteBuffer&& other) noexcept { swap(other); }
  ByteBuffer& operator=(ByteBuffer other) noexcept {
    swap(other);
    return *this;
  }
  ~ByteBuffer() { Release(data_); }

  void swap(ByteBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(high_, other.high_);
  }

  uint8_t* data() noexcept { return data_; }
  const uint8_t* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  uint8_t* begin() noexcept { return data_; }
  uint8_t* end() noexcept { return data_ + size_; }
  const uint8_t* begin() const noexcept { return data_; }
  const uint8_t* end() const noexcept { return data_ + size_; }
  uint8_t& operator[](size_t i) noexcept { return data_[i]; }
  uint8_t operator[](size_t i) const noexcept { return data_[i]; }
  uint8_t& back() noexcept { return data_[size_ - 1]; }
  uint8_t back() const noexcept { return data_[size_ - 1]; }

  void reserve(size_t capacity) {
    if (capacity > capacity_) Reallocate(capacity);
  }
  // The bytes past the old size are zeros.
  void resize(size_t size) {
    if (size > capacity_) Reallocate(std::max(size, capacity_ * 2));
    if (size > size_ && high_ > size_) std::memset(data_ + size_, 0, std::min(size, high_) - size_);
    size_ = size;
    high_ = std::max(high_, size);
  }
  void clear() noexcept { size_ = 0; }
  void push_back(uint8_t value) {
    resize(size_ + 1);
    data_[size_ - 1] = value;
  }
  uint8_t* insert(const uint8_t* at, size_t count, uint8_t value) {
    const size_t i = static_cast<size_t>(at - data_), old = size_;
    resize(size_ + count);
    std::memmove(data_ + i + count, data_ + i, old - i);
    std::memset(data_ + i, value, count);
    return data_ + i;
  }
  uint8_t* erase(const uint8_t* first, const uint8_t* last) {
    const size_t i = static_cast<size_t>(first - data_), count = static_cast<size_t>(last - first);
    std::memmove(data_ + i, data_ + i + count, size_ - i - count);
    size_ -= count;
    return data_ + i;
  }

 private:
  static uint8_t* Allocate(size_t size) {
    if (size == 0) return nullptr;
    if (void* spooled = spool::Allocate(size)) return static_cast<uint8_t*>(spooled);
    if (void* mapped = spool::MapFresh(size)) return static_cast<uint8_t*>(mapped);
    void* p = std::calloc(size, 1);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
  }
  static void Release(uint8_t* p) noexcept {
    if (p != nullptr && !spool::Free(p)) std::free(p);
  }
  void Reallocate(size_t capacity) {
    uint8_t* fresh = Allocate(capacity);
    if (size_ > 0) std::memcpy(fresh, data_, size_);
    Release(data_);
    data_ = fresh;
    capacity_ = capacity;
    high_ = size_;  // past it, the fresh storage is calloc's zeros
  }

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t high_ = 0;  // bytes from here to the capacity have never been written: zeros
};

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
