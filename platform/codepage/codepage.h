// The host's ANSI code page, a process setting (a code-page number; 936 by
// default): the character of a byte below 128 or of a lead and trail byte pair, and text
// to ANSI bytes and back. Built on glibc iconv; each double-byte page's pair table (32 K
// entries) is built once, since iconv handles are slow to open and not thread-safe.
#ifndef DORVAK_PLATFORM_CODEPAGE_CODEPAGE_H_
#define DORVAK_PLATFORM_CODEPAGE_CODEPAGE_H_

#include <string>
#include <string_view>

#include "platform/automation/text.h"

namespace dorvak::codepage {

inline constexpr int kDefaultCodePage = 936;
inline constexpr int kUtf8 = 65001;

// The iconv name of an accepted code page, or null: 936, 950, 949, 932, 1250 to 1258 and
// 65001 (UTF-8, which defines no pairs: its bytes are decoded as whole sequences).
const char* IconvName(int code_page);

// Sets the process's code page; false (and nothing changed) when it is not accepted.
bool SetAnsiCodePage(int code_page);
int AnsiCodePage();

// The character of a lead and trail byte pair in the process's code page, or "?" when the
// page does not define the pair as one character (single-byte pages define none).
char16_t PairChar(uint8_t lead, uint8_t trail);

// Text to bytes of `code_page` (0: the process's) with "?" for what it cannot hold, and back
// with "?" for what it does not define.
std::string TextToAnsi(TextView text, int code_page = 0);
Text AnsiToText(std::string_view bytes, int code_page = 0);

}  // namespace dorvak::codepage

#endif  // DORVAK_PLATFORM_CODEPAGE_CODEPAGE_H_
