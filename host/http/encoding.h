// Text in a page's code page: a page's output and its query string are encoded in the
// page's CodePage (65001 is UTF-8 there), the charset names browsers know, and URL decoding.
#ifndef DORVAK_HOST_PAGES_ENCODING_H_
#define DORVAK_HOST_PAGES_ENCODING_H_

#include <string>
#include <utility>
#include <vector>

#include "platform/automation/text.h"

namespace dorvak::host {

inline constexpr int kUtf8CodePage = 65001;

bool IsPageCodePage(int code_page);
std::string EncodeText(TextView text, int code_page);
Text DecodeBytes(std::string_view bytes, int code_page);
const char* CharsetName(int code_page);

// "a=1&b=%41+x" into decoded (name, value) pairs.
std::vector<std::pair<Text, Text>> ParseUrlEncoded(std::string_view raw, int code_page);
std::string UrlDecode(std::string_view s, bool plus_is_space);
std::string UrlEncode(std::string_view bytes);
// The path of a URL with every byte that a path cannot hold as %XX (a space as %20); a
// query after "?" is left as it is.
std::string UrlPathEncode(std::string_view bytes);
// Bytes as the value of an RFC 5987 parameter (filename*=UTF-8''...): every byte outside
// its attr-char set as %XX, a space too.
std::string Rfc5987Encode(std::string_view bytes);
Text HtmlEncode(TextView text);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_PAGES_ENCODING_H_
