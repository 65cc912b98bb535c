// Page code pages and URL encoding.
#include "host/http/encoding.h"

#include <cctype>

#include "platform/codepage/codepage.h"

namespace dorvak::host {

// Converts text to bytes and back in a page's code page, and escapes or unescapes bytes for URLs
// and text for HTML. UTF-8 has its own conversion, and other code pages go through the codepage
// functions. ParseUrlEncoded splits the raw string, then undoes the URL encoding, then decodes the
// code page. PercentEncode sees only bytes, so text must be encoded before it gets there.
bool IsPageCodePage(int code_page) {
  return code_page == kUtf8CodePage || codepage::IconvName(code_page) != nullptr;
}

std::string EncodeText(TextView text, int code_page) {
  if (code_page == kUtf8CodePage) return ToUtf8(text);
  return codepage::TextToAnsi(text, code_page);
}

Text DecodeBytes(std::string_view bytes, int code_page) {
  if (code_page == kUtf8CodePage) return FromUtf8(bytes);
  return codepage::AnsiToText(bytes, code_page);
}

// A code page without a case gives "utf-8", so the result is never null.
const char* CharsetName(int code_page) {
  switch (code_page) {
    case 65001: return "utf-8";
    case 936: return "gbk";
    case 950: return "big5";
    case 949: return "euc-kr";
    case 932: return "shift_jis";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1252: return "windows-1252";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    default: return "utf-8";
  }
}

std::string UrlDecode(std::string_view s, bool plus_is_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The bound keeps both digit reads inside the view. "%41" gives 4 * 16 + 1 = 65, an "A", while
    // a cut or malformed escape such as "%4" or "%zz" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else if (s[i] == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<std::pair<Text, Text>> ParseUrlEncoded(std::string_view raw, int code_page) {
  std::vector<std::pair<Text, Text>> pairs;
  size_t start = 0;
  // After a trailing "&" start equals the size, which substr still accepts; the empty item is then
  // skipped.
  while (start <= raw.size()) {
    size_t amp = raw.find('&', start);
    std::string_view item = raw.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!item.empty()) {
      size_t eq = item.find('=');
      // Without "=" eq is npos, so the whole item becomes the name and the value is empty. Only
      // the first "=" splits: "a=b=c" has the value "b=c".
      std::string_view name = item.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
      // Decoding comes after the splitting, so an escaped "%26" or "%3D" stays part of its name or
      // value. Repeated names each keep their own pair, in order.
      pairs.emplace_back(DecodeBytes(UrlDecode(name, true), code_page), DecodeBytes(UrlDecode(value, true), code_page));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

namespace {

// Every byte but ASCII letters, digits and those in `kept` as %XX; a space as "+" when
// `space_as_plus` says so.
std::string PercentEncode(std::string_view bytes, std::string_view kept, bool space_as_plus) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char is outside what isalnum accepts and would index
  // kHex below its start. Byte 0xE9 becomes "%E9" from digits 14 and 9.
  for (unsigned char c : bytes) {
    if (std::isalnum(c) || kept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && space_as_plus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string Rfc5987Encode(std::string_view bytes) { return PercentEncode(bytes, "!#$&+-.^_`|~", false); }

std::string UrlEncode(std::string_view bytes) { return PercentEncode(bytes, "-_.~", true); }

std::string UrlPathEncode(std::string_view bytes) {
  const size_t query = bytes.find('?');
  // "%" is not among the kept characters, so the path must not be encoded yet: "%20" would come
  // out as "%2520".
  std::string out = PercentEncode(bytes.substr(0, query), "-._~!$&'()*+,;=:@/", false);
  if (query != std::string_view::npos) out.append(bytes.substr(query));
  return out;
}

Text HtmlEncode(TextView text) {
  Text out;
  out.reserve(text.size());
  // One pass over the input, so the "&" of an entity just written is not escaped again.
  for (char16_t c : text) {
    switch (c) {
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'&': out += u"&amp;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace dorvak::host
