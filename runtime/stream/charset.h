// The character sets of ADODB.Stream: a name as pages write it ("utf-8", "unicode",
// "iso-8859-1", "gb2312", "windows-1252", ...) to its encoder and decoder. The double-byte
// code pages go through the platform's code-page layer; UTF-8 and UTF-16 are converted
// here; every other name that iconv knows goes through iconv.
#ifndef DORVAK_RUNTIME_STREAM_CHARSET_H_
#define DORVAK_RUNTIME_STREAM_CHARSET_H_

#include <optional>
#include <string>

#include "platform/automation/text.h"

namespace dorvak::runtime {

class Charset {
 public:
  enum class Kind { kUtf8, kUtf16Le, kUtf16Be, kCodePage, kIconv };

  // Nothing when the name is none that this host can convert.
  static std::optional<Charset> Named(TextView name);

  const Text& name() const { return name_; }
  // The byte-order mark a text written at the start of a stream begins with ("" for none).
  std::string_view Mark() const;
  std::string Encode(TextView text) const;
  Text Decode(std::string_view bytes) const;
  // How many bytes of `bytes` the first `count` characters take (all of them when there
  // are fewer).
  size_t BytesOfChars(std::string_view bytes, size_t count) const;

 private:
  Kind kind_ = Kind::kUtf16Le;
  Text name_;
  int code_page_ = 0;
  std::string iconv_name_;
};

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_STREAM_CHARSET_H_
