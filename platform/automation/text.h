// Text as the automation runtime sees it (counted 16-bit characters) and the few text
// helpers every layer needs: trimming of blanks, lower-casing, decimal forms, UTF-8.
#ifndef DORVAK_PLATFORM_AUTOMATION_TEXT_H_
#define DORVAK_PLATFORM_AUTOMATION_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace dorvak {

using Text = std::u16string;
using TextView = std::u16string_view;
using Long = int32_t;
using Integer = int16_t;
using Boolean = int16_t;

inline constexpr Boolean kTrue = -1;
inline constexpr Boolean kFalse = 0;

inline constexpr Boolean ToBooleanValue(bool b) { return b ? kTrue : kFalse; }

// Removes leading and trailing spaces (code 32 only; tabs and line breaks stay).
Text Trim(TextView t);
bool IsBlank(TextView t);

// Lower-cases letters the way page scripts expect of keys and extensions (Unicode simple
// case mapping for the Basic Multilingual Plane).
char16_t LowerNonAscii(char16_t c);
inline char16_t LowerChar(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  return LowerNonAscii(c);
}
Text Lower(TextView t);

// Hashing and comparing of names and keys without regard to letter case (LowerChar's),
// for hashed containers (transparent: a TextView finds a Text) and for lookups by name.
struct CaseFoldHash {
  using is_transparent = void;
  size_t operator()(TextView t) const noexcept;
};
struct CaseFoldEqual {
  using is_transparent = void;
  bool operator()(TextView a, TextView b) const noexcept;
};

// Digits, a leading "-" when negative, no leading zeros, no blanks.
Text DecimalText(int64_t n);

// Replaces every occurrence of `from` by `to` in one left-to-right pass over
// non-overlapping occurrences.
Text ReplaceAll(TextView t, TextView from, TextView to);

// UTF-8 at the edges of the process (logs, paths, page sources). Unpaired surrogates
// become U+FFFD on the way out; invalid UTF-8 becomes U+FFFD on the way in.
std::string ToUtf8(TextView t);
// Appends one code point (U+0000 to U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);
Text FromUtf8(std::string_view s);

}  // namespace dorvak

#endif  // DORVAK_PLATFORM_AUTOMATION_TEXT_H_
