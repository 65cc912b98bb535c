// Text helpers shared by the platform, the component and the host.
#include "platform/automation/text.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace dorvak {

// Works on counted 16-bit text: trimming, case folding, decimal forms, replacement and conversion
// to and from UTF-8. Lower, CaseFoldHash and CaseFoldEqual share one folding rule, LowerChar,
// which sends characters beyond ASCII to LowerNonAscii and its sorted table; a change to that rule
// therefore moves hashing and equality together. ToUtf8 joins surrogate pairs into code points for
// AppendUtf8, and FromUtf8 splits them again. Nothing here keeps state between calls, and the only
// argument written to is the string AppendUtf8 extends.
Text Trim(TextView t) {
  size_t begin = 0;
  size_t end = t.size();
  while (begin < end && t[begin] == u' ') ++begin;
  while (end > begin && t[end - 1] == u' ') --end;
  // For text that is all spaces begin has met end, so this is substr(size, 0), which is allowed
  // and gives an empty text.
  return Text(t.substr(begin, end - begin));
}

// Empty text counts as blank; a tab or line break does not.
bool IsBlank(TextView t) {
  for (char16_t c : t) {
    if (c != u' ') return false;
  }
  return true;
}

namespace {

// Unicode simple lower-case mappings of the Basic Multilingual Plane beyond ASCII, as runs
// of characters that share one distance to their lower case (every `stride`-th character
// from `first` to `last`). Built into the library, so that keys compare alike on every
// machine, whatever locales it has installed.
struct CaseRun {
  // Both ends are inclusive.
  char16_t first, last;
  uint8_t stride;
  // Wider than 16 bits because some distances need it: U+A7AB has -42319.
  int32_t delta;
};
// Must stay in ascending order without overlaps, since LowerNonAscii searches it by halves. Stride
// 2 serves alphabets that alternate upper and lower case: in the run from U+0100 to U+012E, U+0100
// maps to U+0101, and U+0101 is skipped.
constexpr CaseRun kCaseRuns[] = {
    {0x00C0, 0x00D6, 1, 32},
    {0x00D8, 0x00DE, 1, 32},
    {0x0100, 0x012E, 2, 1},
    {0x0130, 0x0130, 1, -199},
    {0x0132, 0x0136, 2, 1},
    {0x0139, 0x0147, 2, 1},
    {0x014A, 0x0176, 2, 1},
    {0x0178, 0x0178, 1, -121},
    {0x0179, 0x017D, 2, 1},
    {0x0181, 0x0181, 1, 210},
    {0x0182, 0x0184, 2, 1},
    {0x0186, 0x0186, 1, 206},
    {0x0187, 0x0187, 1, 1},
    {0x0189, 0x018A, 1, 205},
    {0x018B, 0x018B, 1, 1},
    {0x018E, 0x018E, 1, 79},
    {0x018F, 0x018F, 1, 202},
    {0x0190, 0x0190, 1, 203},
    {0x0191, 0x0191, 1, 1},
    {0x0193, 0x0193, 1, 205},
    {0x0194, 0x0194, 1, 207},
    {0x0196, 0x0196, 1, 211},
    {0x0197, 0x0197, 1, 209},
    {0x0198, 0x0198, 1, 1},
    {0x019C, 0x019C, 1, 211},
    {0x019D, 0x019D, 1, 213},
    {0x019F, 0x019F, 1, 214},
    {0x01A0, 0x01A4, 2, 1},
    {0x01A6, 0x01A6, 1, 218},
    {0x01A7, 0x01A7, 1, 1},
    {0x01A9, 0x01A9, 1, 218},
    {0x01AC, 0x01AC, 1, 1},
    {0x01AE, 0x01AE, 1, 218},
    {0x01AF, 0x01AF, 1, 1},
    {0x01B1, 0x01B2, 1, 217},
    {0x01B3, 0x01B5, 2, 1},
    {0x01B7, 0x01B7, 1, 219},
    {0x01B8, 0x01B8, 1, 1},
    {0x01BC, 0x01BC, 1, 1},
    {0x01C4, 0x01C4, 1, 2},
    {0x01C5, 0x01C5, 1, 1},
    {0x01C7, 0x01C7, 1, 2},
    {0x01C8, 0x01C8, 1, 1},
    {0x01CA, 0x01CA, 1, 2},
    {0x01CB, 0x01DB, 2, 1},
    {0x01DE, 0x01EE, 2, 1},
    {0x01F1, 0x01F1, 1, 2},
    {0x01F2, 0x01F4, 2, 1},
    {0x01F6, 0x01F6, 1, -97},
    {0x01F7, 0x01F7, 1, -56},
    {0x01F8, 0x021E, 2, 1},
    {0x0220, 0x0220, 1, -130},
    {0x0222, 0x0232, 2, 1},
    {0x023A, 0x023A, 1, 10795},
    {0x023B, 0x023B, 1, 1},
    {0x023D, 0x023D, 1, -163},
    {0x023E, 0x023E, 1, 10792},
    {0x0241, 0x0241, 1, 1},
    {0x0243, 0x0243, 1, -195},
    {0x0244, 0x0244, 1, 69},
    {0x0245, 0x0245, 1, 71},
    {0x0246, 0x024E, 2, 1},
    {0x0370, 0x0372, 2, 1},
    {0x0376, 0x0376, 1, 1},
    {0x037F, 0x037F, 1, 116},
    {0x0386, 0x0386, 1, 38},
    {0x0388, 0x038A, 1, 37},
    {0x038C, 0x038C, 1, 64},
    {0x038E, 0x038F, 1, 63},
    {0x0391, 0x03A1, 1, 32},
    {0x03A3, 0x03AB, 1, 32},
    {0x03CF, 0x03CF, 1, 8},
    {0x03D8, 0x03EE, 2, 1},
    {0x03F4, 0x03F4, 1, -60},
    {0x03F7, 0x03F7, 1, 1},
    {0x03F9, 0x03F9, 1, -7},
    {0x03FA, 0x03FA, 1, 1},
    {0x03FD, 0x03FF, 1, -130},
    {0x0400, 0x040F, 1, 80},
    {0x0410, 0x042F, 1, 32},
    {0x0460, 0x0480, 2, 1},
    {0x048A, 0x04BE, 2, 1},
    {0x04C0, 0x04C0, 1, 15},
    {0x04C1, 0x04CD, 2, 1},
    {0x04D0, 0x052E, 2, 1},
    {0x0531, 0x0556, 1, 48},
    {0x10A0, 0x10C5, 1, 7264},
    {0x10C7, 0x10C7, 1, 7264},
    {0x10CD, 0x10CD, 1, 7264},
    {0x13A0, 0x13EF, 1, 38864},
    {0x13F0, 0x13F5, 1, 8},
    {0x1C90, 0x1CBA, 1, -3008},
    {0x1CBD, 0x1CBF, 1, -3008},
    {0x1E00, 0x1E94, 2, 1},
    {0x1E9E, 0x1E9E, 1, -7615},
    {0x1EA0, 0x1EFE, 2, 1},
    {0x1F08, 0x1F0F, 1, -8},
    {0x1F18, 0x1F1D, 1, -8},
    {0x1F28, 0x1F2F, 1, -8},
    {0x1F38, 0x1F3F, 1, -8},
    {0x1F48, 0x1F4D, 1, -8},
    {0x1F59, 0x1F5F, 2, -8},
    {0x1F68, 0x1F6F, 1, -8},
    {0x1F88, 0x1F8F, 1, -8},
    {0x1F98, 0x1F9F, 1, -8},
    {0x1FA8, 0x1FAF, 1, -8},
    {0x1FB8, 0x1FB9, 1, -8},
    {0x1FBA, 0x1FBB, 1, -74},
    {0x1FBC, 0x1FBC, 1, -9},
    {0x1FC8, 0x1FCB, 1, -86},
    {0x1FCC, 0x1FCC, 1, -9},
    {0x1FD8, 0x1FD9, 1, -8},
    {0x1FDA, 0x1FDB, 1, -100},
    {0x1FE8, 0x1FE9, 1, -8},
    {0x1FEA, 0x1FEB, 1, -112},
    {0x1FEC, 0x1FEC, 1, -7},
    {0x1FF8, 0x1FF9, 1, -128},
    {0x1FFA, 0x1FFB, 1, -126},
    {0x1FFC, 0x1FFC, 1, -9},
    {0x2126, 0x2126, 1, -7517},
    {0x212A, 0x212A, 1, -8383},
    {0x212B, 0x212B, 1, -8262},
    {0x2132, 0x2132, 1, 28},
    {0x2160, 0x216F, 1, 16},
    {0x2183, 0x2183, 1, 1},
    {0x24B6, 0x24CF, 1, 26},
    {0x2C00, 0x2C2F, 1, 48},
    {0x2C60, 0x2C60, 1, 1},
    {0x2C62, 0x2C62, 1, -10743},
    {0x2C63, 0x2C63, 1, -3814},
    {0x2C64, 0x2C64, 1, -10727},
    {0x2C67, 0x2C6B, 2, 1},
    {0x2C6D, 0x2C6D, 1, -10780},
    {0x2C6E, 0x2C6E, 1, -10749},
    {0x2C6F, 0x2C6F, 1, -10783},
    {0x2C70, 0x2C70, 1, -10782},
    {0x2C72, 0x2C72, 1, 1},
    {0x2C75, 0x2C75, 1, 1},
    {0x2C7E, 0x2C7F, 1, -10815},
    {0x2C80, 0x2CE2, 2, 1},
    {0x2CEB, 0x2CED, 2, 1},
    {0x2CF2, 0x2CF2, 1, 1},
    {0xA640, 0xA66C, 2, 1},
    {0xA680, 0xA69A, 2, 1},
    {0xA722, 0xA72E, 2, 1},
    {0xA732, 0xA76E, 2, 1},
    {0xA779, 0xA77B, 2, 1},
    {0xA77D, 0xA77D, 1, -35332},
    {0xA77E, 0xA786, 2, 1},
    {0xA78B, 0xA78B, 1, 1},
    {0xA78D, 0xA78D, 1, -42280},
    {0xA790, 0xA792, 2, 1},
    {0xA796, 0xA7A8, 2, 1},
    {0xA7AA, 0xA7AA, 1, -42308},
    {0xA7AB, 0xA7AB, 1, -42319},
    {0xA7AC, 0xA7AC, 1, -42315},
    {0xA7AD, 0xA7AD, 1, -42305},
    {0xA7AE, 0xA7AE, 1, -42308},
    {0xA7B0, 0xA7B0, 1, -42258},
    {0xA7B1, 0xA7B1, 1, -42282},
    {0xA7B2, 0xA7B2, 1, -42261},
    {0xA7B3, 0xA7B3, 1, 928},
    {0xA7B4, 0xA7C2, 2, 1},
    {0xA7C4, 0xA7C4, 1, -48},
    {0xA7C5, 0xA7C5, 1, -42307},
    {0xA7C6, 0xA7C6, 1, -35384},
    {0xA7C7, 0xA7C9, 2, 1},
    {0xA7D0, 0xA7D0, 1, 1},
    {0xA7D6, 0xA7D8, 2, 1},
    {0xA7F5, 0xA7F5, 1, 1},
    {0xFF21, 0xFF3A, 1, 32},
};

}  // namespace

// Finds the first run that ends at or after `c`, the only one that can hold it. U+0178 finds its
// own run and becomes U+00FF (376 - 121 = 255); U+00D7 finds the run that starts at U+00D8 and
// stays as it is.
char16_t LowerNonAscii(char16_t c) {
  const CaseRun* run = std::lower_bound(std::begin(kCaseRuns), std::end(kCaseRuns), c,
                                        [](const CaseRun& r, char16_t ch) { return r.last < ch; });
  // The end test must come first, as a character past U+FF3A finds no run to read. Surrogates lie
  // in no run, so pairs come through unchanged.
  if (run == std::end(kCaseRuns) || c < run->first || (c - run->first) % run->stride != 0) return c;
  return static_cast<char16_t>(c + run->delta);
}

// Each 16-bit unit maps to exactly one unit, so the length never changes and offsets into `t` also
// fit the result.
Text Lower(TextView t) {
  Text out(t);
  for (char16_t& c : out) c = LowerChar(c);
  return out;
}

// std::to_string gives only ASCII digits and a minus sign, so widening char by char is exact.
Text DecimalText(int64_t n) {
  std::string digits = std::to_string(n);
  return Text(digits.begin(), digits.end());
}

// Searches only the source, resuming after each hit, so inserted text is never searched again:
// "aaa" with "aa" replaced by "b" gives "ba", and replacing "a" by "aa" still ends.
Text ReplaceAll(TextView t, TextView from, TextView to) {
  // An empty `from` would be found at `pos` every time without moving it, and the loop would not
  // end.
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

// The lead byte's high bits tell the length, and each following byte carries six bits: U+20AC
// becomes E2 82 AC. Surrogates are not filtered here; ToUtf8 replaces unpaired ones before it
// calls.
void AppendUtf8(std::string& out, char32_t cp) {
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

std::string ToUtf8(TextView t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    uint32_t cp = t[i];
    // The bound is tested before the next unit is read; a high surrogate at the very end falls
    // through to U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Only this unit is replaced; the one after it is still read on its own.
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

Text FromUtf8(std::string_view s) {
  Text out;
  // Enough for any input: one to three bytes give one unit, four bytes give two.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // These defaults stand when no branch below matches: a stray continuation byte, a lead byte
    // that cannot start a character, or a sequence cut short.
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    // Checks the bound before the byte, so `at` may be used only for positions this has accepted.
    auto cont = [&](size_t k) {
      return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xC2 && b < 0xE0 && cont(1)) {
      // C3 A9 gives (3 << 6) | 0x29 = U+00E9. Leads C0 and C1 are kept out because they could only
      // begin overlong forms.
      cp = ((b & 0x1Fu) << 6) | at(1);
      len = 2;
    } else if (b >= 0xE0 && b < 0xF0 && cont(1) && cont(2)) {
      cp = ((b & 0x0Fu) << 12) | (at(1) << 6) | at(2);
      len = 3;
    } else if (b >= 0xF0 && b < 0xF5 && cont(1) && cont(2) && cont(3)) {
      cp = ((b & 0x07u) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
      len = 4;
    }
    // An overlong form, a surrogate or a code point past U+10FFFF is no character: its
    // lead byte becomes U+FFFD, and so does each byte after it, one by one.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      cp = 0xFFFD;
      // Stepping one byte makes the rest of the sequence be read again: ED A0 80, a coded
      // surrogate, ends as three U+FFFD.
      len = 1;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits (0x3D) give D83D and lower ten (0x200) give
      // DE00.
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

// Must give equal hashes for whatever CaseFoldEqual calls equal. Both ways of folding a group
// therefore have to build the same word: "K" is folded in the word, the Kelvin sign U+212A through
// LowerChar, and both become "k".
size_t CaseFoldHash::operator()(TextView t) const noexcept {
  // Four characters a step: ASCII ones folded in the word itself (0x20 added to each of
  // A to Z), any other character through LowerChar; then multiplied in.
  constexpr uint64_t kHigh = 0xFF80FF80FF80FF80ull, kEach = 0x0001000100010001ull;
  uint64_t h = 1469598103934665603ull ^ t.size();
  size_t i = 0;
  for (; i + 4 <= t.size(); i += 4) {
    uint64_t w;
    // Copied rather than read through a uint64_t pointer, since the characters need not be aligned
    // for one.
    std::memcpy(&w, t.data() + i, sizeof w);
    if ((w & kHigh) == 0) {
      // Sets bit 7 of each character from "A" up: 0x41 + 0x3F = 0x80, while "@" reaches only 0x7F.
      // With every character below 0x80, no sum carries into its neighbour.
      const uint64_t at_least_a = w + (0x80 - 'A') * kEach;
      // Sets bit 7 only past "Z": 0x5A + 0x25 = 0x7F, and "[" gives 0x80.
      const uint64_t above_z = w + (0x80 - 'Z' - 1) * kEach;
      // Bit 7 remains just for A to Z; shifted right by two it is the 0x20 to add.
      w += ((at_least_a & ~above_z) & (0x80 * kEach)) >> 2;
    } else {
      w = 0;
      // Character j goes to bits 16 * j, where the memcpy puts it on a little-endian machine.
      for (size_t j = 0; j < 4; ++j) w |= static_cast<uint64_t>(LowerChar(t[i + j])) << (16 * j);
    }
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    // Multiplication carries only upwards, so this brings high bits down before the next group.
    h ^= h >> 29;
  }
  // The last one to three characters, folded singly.
  for (; i < t.size(); ++i) h = (h ^ LowerChar(t[i])) * 1099511628211ull;
  return static_cast<size_t>(h ^ (h >> 32));
}

bool CaseFoldEqual::operator()(TextView a, TextView b) const noexcept {
  // Folding keeps lengths, so texts of different length cannot match; this also keeps b[i] in
  // range.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Identical characters skip the folding and its table search.
    if (a[i] != b[i] && LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

}  // namespace dorvak
