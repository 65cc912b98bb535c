// Byte strings: a shared, immutable byte buffer plus offset and length, so that slicing a
// body or copying a Variant never copies bytes. Whoever fills a buffer does so before it
// hands out the first slice.
#ifndef DORVAK_PLATFORM_AUTOMATION_BYTE_STRING_H_
#define DORVAK_PLATFORM_AUTOMATION_BYTE_STRING_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace dorvak {

using ByteBuffer = std::vector<uint8_t>;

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
