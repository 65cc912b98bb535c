// The primitive operations on byte strings and text that the multipart parser relies on,
// with their 1-based positions: 0 means "not found", and a start below 1 or a negative
// length is an invalid-argument failure. Only the accessor that reads one byte subtracts 1.
#ifndef DORVAK_UPLOAD_ENGINE_MULTIPART_PARSER_H_
#define DORVAK_UPLOAD_ENGINE_MULTIPART_PARSER_H_

#include <string_view>

#include "platform/automation/byte_string.h"
#include "platform/automation/text.h"

namespace dorvak::upload::multipart {

// The first occurrence of `needle` that begins at or after `start`.
Long Find(Long start, const ByteString& haystack, std::string_view needle);
Long Find(Long start, TextView haystack, TextView needle);
// The last occurrence of `c`.
Long FindLast(TextView haystack, char16_t c);

// From `start` on, at most `length` of them (cut at the end); without a length, to the end.
ByteString Slice(const ByteString& s, Long start, Long length);
ByteString Slice(const ByteString& s, Long start);
Text Slice(TextView s, Long start, Long length);
Text Slice(TextView s, Long start);
ByteString Prefix(const ByteString& s, Long length);

// The byte at 1-based position `i`, checked.
uint8_t ByteAt(const ByteString& s, Long i);

}  // namespace dorvak::upload::multipart

#endif  // DORVAK_UPLOAD_ENGINE_MULTIPART_PARSER_H_
