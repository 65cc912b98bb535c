// Text helpers shared by the platform, the component and the host.
#include "platform/automation/text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace dorvak {

Text Trim(TextView t) {
  size_t begin = 0;
  size_t end = t.size();
  while (begin < end && t[begin] == u' ') ++begin;
  while (end > begin && t[end - 1] == u' ') --end;
  return Text(t.substr(begin, end - begin));
}

bool IsBlank(TextView t) {
  for (char16_t c : t) {
    if (c != u' ') return false;
  }
  return true;
}

namespace {

locale_t Utf8Locale() {
  // One locale object for the process; towlower_l is thread-safe on it.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

}  // namespace

char16_t LowerNonAscii(char16_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  locale_t loc = Utf8Locale();
  if (loc == static_cast<locale_t>(nullptr)) return c;
  wint_t lowered = towlower_l(static_cast<wint_t>(c), loc);
  return lowered <= 0xFFFF ? static_cast<char16_t>(lowered) : c;
}

Text Lower(TextView t) {
  Text out(t);
  for (char16_t& c : out) c = LowerChar(c);
  return out;
}

Text DecimalText(int64_t n) {
  std::string digits = std::to_string(n);
  return Text(digits.begin(), digits.end());
}

Text ReplaceAll(TextView t, TextView from, TextView to) {
  if (from.empty()) return Text(t);
  Text out;
  out.reserve(t.size());
  size_t pos = 0;
  while (true) {
    size_t hit = t.find(from, pos);
    if (hit == TextView::npos) break;
    out.append(t.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(t.substr(pos));
  return out;
}

std::string ToUtf8(TextView t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    uint32_t cp = t[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

Text FromUtf8(std::string_view s) {
  Text out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    auto cont = [&](size_t k) {
      return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xC2 && b < 0xE0 && cont(1)) {
      cp = ((b & 0x1Fu) << 6) | at(1);
      len = 2;
    } else if (b >= 0xE0 && b < 0xF0 && cont(1) && cont(2)) {
      cp = ((b & 0x0Fu) << 12) | (at(1) << 6) | at(2);
      len = 3;
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    } else if (b >= 0xF0 && b < 0xF5 && cont(1) && cont(2) && cont(3)) {
      cp = ((b & 0x07u) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
      len = 4;
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace dorvak
