// The built-in functions.
#include "host/engines/vbscript/builtins.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>

#include "host/engines/vbscript/locale.h"
#include "host/engines/vbscript/operators.h"
#include "host/engines/vbscript/runtime.h"
#include "platform/automation/dates.h"
#include "platform/automation/dispatch.h"
#include "platform/codepage/codepage.h"

namespace dorvak::host::vbscript {

namespace {

using Args = std::span<Variant>;

// An argument counts as given only when it lies inside the span and is not the placeholder of a
// skipped one, so Replace(s, f, w, , 2) still gets the default start.
bool Has(Args a, size_t i) { return i < a.size() && !a[i].IsMissing(); }
// The index is not checked here. Call it only for positions the table's minimum count covers, or
// after Has.
Variant Arg(Args a, size_t i) { return Operand(a[i]); }
// An absent argument is not Null, so optional positions may be tested directly. Most functions
// call this before TextArg, which would raise instead of passing Null through.
bool IsNullArg(Args a, size_t i) { return i < a.size() && Arg(a, i).IsNull(); }

// A text argument; Null is not one (ToText raises 94).
Text TextArg(Args a, size_t i) { return LocaleText(Arg(a, i)); }

// An argument to convert to a number: a text as the locale writes numbers.
Variant NumberArg(Args a, size_t i) {
  // Only a text takes the locale route. One that LocaleNumber refuses is handed back unchanged, so
  // the caller's own To... conversion decides whether it fails.
  Variant v = Arg(a, i);
  double d = 0;
  if (v.IsText() && LocaleNumber(v.text_value(), &d)) return Variant(d);
  return v;
}
Long LongArg(Args a, size_t i) { return Arg(a, i).ToLong(); }
double DoubleArg(Args a, size_t i) { return Arg(a, i).ToDouble(); }

// Being noreturn lets value-returning functions such as Chr and DatePart end on this call with no
// return statement after it.
[[noreturn]] void InvalidCall() { Raise(failures::kInvalidCall); }

// Keeps the narrow subtype while the value fits: 32767 stays an Integer and 32768 becomes a Long.
// Beyond the Long range the cast would lose bits, so callers pass values that fit.
Variant Long16(int64_t v) {
  if (v >= -32768 && v <= 32767) return Variant::Int16(static_cast<Integer>(v));
  return Variant(static_cast<Long>(v));
}

// Builds one zero-based dimension. The count is read before the items are moved out. An empty
// vector gives count 0, which Bound reports as an upper bound of -1.
Variant ArrayOf(std::vector<Variant> items) {
  auto a = std::make_shared<SafeArray>();
  a->lower.push_back(0);
  a->count.push_back(static_cast<Long>(items.size()));
  a->items = std::move(items);
  return Variant::Array(std::move(a));
}

// Compare mode: 0 binary, 1 text, 2 (database) binary here; anything else is 5.
bool TextCompare(Args a, size_t i) {
  // Omitted means binary. The mode is validated even where the caller goes on to return Null.
  if (!Has(a, i)) return false;
  Long mode = LongArg(a, i);
  if (mode < 0 || mode > 2) InvalidCall();
  return mode == 1;
}

// Maps one UTF-16 unit to one unit, so Upper never changes a text's length. Units outside the
// ranges below come back unchanged, and 0xDF is one of them.
char16_t UpperChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  // In this Latin-1 block the capitals lie 32 below. 0xF7 is the division sign, and subtracting
  // would turn it into the multiplication sign.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
  // The capital of this letter lies outside Latin-1, so no offset reaches it.
  if (c == 0xFF) return 0x178;
  // The excluded units have no partner one position below, among them the dotted and dotless i and
  // the long s.
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Latin Extended-A pairs upper, lower (with one run shifted by one).
    bool odd_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // Normally the odd unit is the small letter, so 0x101 gives 0x100. In the shifted runs it is
    // the even one, so 0x13A gives 0x139.
    if (odd_lower ? (c % 2 == 0) : (c % 2 == 1)) return static_cast<char16_t>(c - 1);
    return c;
  }
  // 0x3C2 is the final sigma. Subtracting 32 would give 0x3A2, which is no letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  // This second Cyrillic row has its capitals 80 below, not 32: 0x451 gives 0x401.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  // The fullwidth Latin letters.
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 32);
  return c;
}

Text Upper(TextView t) {
  Text out(t);
  for (char16_t& c : out) c = UpperChar(c);
  return out;
}

// Positions are zero-based and npos means not found. In text mode the position comes from the
// lowered copies but is applied to the original, which relies on Lower keeping one unit for one
// unit.
size_t Find(const Text& hay, const Text& needle, size_t from, bool text) {
  if (!text) return hay.find(needle, from);
  return Lower(hay).find(Lower(needle), from);
}

// Here from is the highest position at which a match may begin, not where it must end. InStrRev
// does that conversion.
size_t FindLast(const Text& hay, const Text& needle, size_t from, bool text) {
  if (!text) return hay.rfind(needle, from);
  return Lower(hay).rfind(Lower(needle), from);
}

// ---- text

Variant Len(Interpreter&, Args a) {
  // A value that is not text is measured by its text form, so Len(123) is 3. Null gives Null.
  Variant v = Arg(a, 0);
  if (v.IsNull()) return v;
  return Variant(static_cast<Long>(v.ToText().size()));
}

// The count is converted before the Null test but its sign is checked after it: Left(Null, "x")
// fails in the conversion, while Left(Null, -1) is Null. A count beyond the end gives the whole
// text.
Variant Left(Interpreter&, Args a) {
  Long n = LongArg(a, 1);
  if (IsNullArg(a, 0)) return Variant::Null();
  Text s = TextArg(a, 0);
  if (n < 0) InvalidCall();
  return Variant(s.substr(0, static_cast<size_t>(n)));
}

Variant Right(Interpreter&, Args a) {
  Long n = LongArg(a, 1);
  if (IsNullArg(a, 0)) return Variant::Null();
  Text s = TextArg(a, 0);
  if (n < 0) InvalidCall();
  // Clipping comes first because the sizes are unsigned: with a count above the length, s.size() -
  // k would wrap and substr would throw.
  size_t k = std::min(s.size(), static_cast<size_t>(n));
  return Variant(s.substr(s.size() - k));
}

Variant Mid(Interpreter&, Args a) {
  Long start = LongArg(a, 1);
  // The -1 only fills the gap until the text's length is known. A -1 the script passes itself is
  // refused below.
  Long n = Has(a, 2) ? LongArg(a, 2) : -1;
  if (IsNullArg(a, 0)) return Variant::Null();
  Text s = TextArg(a, 0);
  if (start < 1) InvalidCall();
  if (!Has(a, 2)) n = static_cast<Long>(s.size());
  if (n < 0) InvalidCall();
  // substr throws when its offset is past the end, so a start beyond the text is answered here
  // with an empty text. Otherwise Mid("abc", 2, 1) becomes substr(1, 1), which is "b".
  if (static_cast<size_t>(start) > s.size()) return Variant(Text());
  return Variant(s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(n)));
}

Variant InStr(Interpreter&, Args a) {
  size_t first = 0;
  Long start = 1;
  // The optional start comes first, so the number of arguments decides what each one is. With
  // three, the first is the start, and a compare mode can be given only together with a start.
  if (a.size() >= 3) {
    start = LongArg(a, 0);
    first = 1;
    if (start < 1) InvalidCall();
  }
  bool text = a.size() >= 4 && TextCompare(a, 3);
  if (IsNullArg(a, first) || IsNullArg(a, first + 1)) return Variant::Null();
  Text hay = TextArg(a, first), needle = TextArg(a, first + 1);
  // This test comes before the one for an empty needle, so searching an empty text gives 0 even
  // for an empty needle, while InStr(2, "abc", "") gives 2.
  if (static_cast<size_t>(start) > hay.size()) return Variant(Long{0});
  if (needle.empty()) return Variant(start);
  size_t at = Find(hay, needle, static_cast<size_t>(start - 1), text);
  return Variant(at == Text::npos ? Long{0} : static_cast<Long>(at + 1));
}

// InStrRev takes no Null anywhere (94).
Variant InStrRev(Interpreter&, Args a) {
  Text hay = TextArg(a, 0), needle = TextArg(a, 1);
  Long start = Has(a, 2) ? LongArg(a, 2) : -1;
  // -1, also the default, means the end of the text. Zero and other negatives are refused.
  if (start == 0 || start < -1) InvalidCall();
  bool text = TextCompare(a, 3);
  if (start == -1) start = static_cast<Long>(hay.size());
  if (static_cast<size_t>(start) > hay.size()) return Variant(Long{0});
  if (needle.empty()) return Variant(start);
  // Without this the unsigned subtraction on the next line would wrap and the search would cover
  // the whole text.
  if (needle.size() > static_cast<size_t>(start)) return Variant(Long{0});
  // A match must end at or before start, so its latest beginning is start minus the needle's
  // length. For "abc" in "abcabc" with start 5 that is 2, which finds position 0 and returns 1.
  // With start 6 it is 3, and the result is 4.
  size_t at = FindLast(hay, needle, static_cast<size_t>(start) - needle.size(), text);
  return Variant(at == Text::npos ? Long{0} : static_cast<Long>(at + 1));
}

Variant LCase(Interpreter&, Args a) {
  if (IsNullArg(a, 0)) return Variant::Null();
  return Variant(Lower(TextArg(a, 0)));
}

Variant UCase(Interpreter&, Args a) {
  if (IsNullArg(a, 0)) return Variant::Null();
  return Variant(Upper(TextArg(a, 0)));
}

// One body serves LTrim, RTrim and Trim. Only the space character is removed, so tabs and line
// breaks stay. The two indexes stop at each other, so a text of spaces alone gives an empty one.
template <bool kLeft, bool kRight>
Variant TrimSpaces(Interpreter&, Args a) {
  if (IsNullArg(a, 0)) return Variant::Null();
  Text s = TextArg(a, 0);
  size_t b = 0, e = s.size();
  if (kLeft) {
    while (b < e && s[b] == u' ') ++b;
  }
  if (kRight) {
    while (e > b && s[e - 1] == u' ') --e;
  }
  return Variant(s.substr(b, e - b));
}

// Replace of Null is an error, not Null, as the language documents.
Variant Replace(Interpreter& run, Args a) {
  Text s = TextArg(a, 0), find = TextArg(a, 1), with = TextArg(a, 2);
  Long start = Has(a, 3) ? LongArg(a, 3) : 1;
  Long count = Has(a, 4) ? LongArg(a, 4) : -1;
  // A count of -1 means no limit, 0 replaces nothing, and anything lower is refused.
  if (start < 1 || count < -1) InvalidCall();
  bool text = TextCompare(a, 5);
  // The result begins at `start`, as the language's Replace does.
  Text rest = static_cast<size_t>(start) > s.size() ? Text() : s.substr(static_cast<size_t>(start - 1));
  // An empty search text would match at every position without moving on, so it leaves the text as
  // it is, though still cut at start.
  if (find.empty() || count == 0) return Variant(rest);
  Text out;
  size_t pos = 0;
  Long done = 0;
  // Text mode lowers both sides once, before the loop. Positions from the lowered copy index rest
  // too, so the output keeps the original capitals.
  Text lowered = text ? Lower(rest) : Text();
  Text lowered_find = text ? Lower(find) : Text();
  while (count < 0 || done < count) {
    size_t at = text ? lowered.find(lowered_find, pos) : rest.find(find, pos);
    if (at == Text::npos) break;
    out.append(rest, pos, at - pos);
    out += with;
    // The length is checked as the result grows, so a long replacement used many times is stopped
    // on the way and not after the whole text is built.
    CheckLength(out.size());
    // The search resumes behind the match, and inserted text is never searched again:
    // Replace("aaa", "aa", "a") gives "aa".
    pos = at + find.size();
    // Every 4096 replacements the interpreter gets a chance to stop the script.
    if ((++done & 0xfff) == 0) run.CheckStop();
  }
  out.append(rest, pos, Text::npos);
  return Variant(out);
}

Variant Split(Interpreter& run, Args a) {
  Text s = TextArg(a, 0);
  Text delim = Has(a, 1) ? TextArg(a, 1) : Text(u" ");
  Long limit = Has(a, 2) ? LongArg(a, 2) : -1;
  bool text = TextCompare(a, 3);
  std::vector<Variant> parts;
  // An empty text gives an array with no elements (UBound -1), not one empty element. An empty
  // delimiter, tested next, gives the whole text as a single element.
  if (s.empty()) return ArrayOf({});
  if (delim.empty()) return ArrayOf({Variant(s)});
  size_t pos = 0;
  // The loop stops one short of the limit so that the last element can hold the unsplit rest:
  // Split("a,b,c", ",", 2) gives "a" and "b,c". Any negative limit means no limit.
  while (limit < 0 || static_cast<Long>(parts.size()) < limit - 1) {
    size_t at = Find(s, delim, pos, text);
    if (at == Text::npos) break;
    parts.emplace_back(s.substr(pos, at - pos));
    pos = at + delim.size();
    if ((parts.size() & 0xfff) == 0) run.CheckStop();
  }
  // A limit of 0 never enters the loop and skips this line too, so the result is empty. Otherwise
  // the rest is added even when empty, so "a," gives two elements.
  if (limit != 0) parts.emplace_back(s.substr(pos));
  return ArrayOf(std::move(parts));
}

// An array argument: an array, or an object whose default value is one.
std::shared_ptr<SafeArray> ArrayArg(Args a, size_t i) {
  // The shared pointer is returned by value so that the caller keeps the array alive while it
  // works through the items.
  Variant v = Operand(a[i]);
  if (v.type() != VarType::kArray) Raise(failures::kTypeMismatch);
  return v.array_value();
}

Variant Join(Interpreter& run, Args a) {
  std::shared_ptr<SafeArray> held = ArrayArg(a, 0);
  const SafeArray& arr = *held;
  // More than one dimension is refused. An array with no dimension yet is let through, and with no
  // items it gives an empty text. Filter is stricter and wants exactly one.
  if (arr.count.size() > 1) Raise(failures::kSubscript);
  Text delim = Has(a, 1) ? TextArg(a, 1) : Text(u" ");
  Text out;
  for (size_t i = 0; i < arr.items.size(); ++i) {
    if (i > 0) out += delim;
    Variant v = Operand(arr.items[i]);
    // Null and Empty items add no text, but their separators stay: Join(Array("a", Null, "b"),
    // "-") gives "a--b".
    if (!v.IsNull() && !v.IsEmpty()) out += v.ToText();
    CheckLength(out.size());
    // The test is for 0xfff and not 0, so the first check comes after 4096 items instead of on the
    // first one.
    if ((i & 0xfff) == 0xfff) run.CheckStop();
  }
  return Variant(out);
}

Variant Space(Interpreter&, Args a) {
  Long n = LongArg(a, 0);
  if (n < 0) InvalidCall();
  // Checked before the text is allocated, so an excessive count fails without reserving the
  // memory. String does the same.
  CheckLength(static_cast<size_t>(n));
  return Variant(Text(static_cast<size_t>(n), u' '));
}

Variant String(Interpreter&, Args a) {
  Long n = LongArg(a, 0);
  if (n < 0) InvalidCall();
  CheckLength(static_cast<size_t>(n));
  Variant c = Arg(a, 1);
  // The count has already been checked by now, so a negative count fails even when the character
  // is Null.
  if (c.IsNull()) return c;
  char16_t ch;
  if (c.IsText()) {
    if (c.text_value().empty()) InvalidCall();
    ch = c.text_value()[0];
  } else {
    // Only the low eight bits of a numeric code count: String(3, 321) gives "AAA", since 321 &
    // 0xFF is 65.
    ch = static_cast<char16_t>(c.ToLong() & 0xFF);
  }
  return Variant(Text(static_cast<size_t>(n), ch));
}

Variant StrReverse(Interpreter&, Args a) {
  // Null is an invalid call here, while LCase, UCase and Trim pass it through.
  if (IsNullArg(a, 0)) InvalidCall();
  Text s = TextArg(a, 0);
  std::reverse(s.begin(), s.end());
  return Variant(s);
}

Variant StrComp(Interpreter&, Args a) {
  bool text = TextCompare(a, 2);
  if (IsNullArg(a, 0) || IsNullArg(a, 1)) return Variant::Null();
  Text x = TextArg(a, 0), y = TextArg(a, 1);
  if (text) x = Lower(x), y = Lower(y);
  // The order is that of the UTF-16 units, not of a dictionary: in binary mode "Z" comes before
  // "a". Text mode lowers both sides first and then compares the same way.
  return Variant::Int16(static_cast<Integer>(x < y ? -1 : (y < x ? 1 : 0)));
}

Variant Chr(Interpreter&, Args a) {
  Long n = LongArg(a, 0);
  if (n < -32768 || n > 65535) InvalidCall();
  // Asc returns double-byte codes as signed 16-bit numbers, so a negative code is moved back to
  // its unsigned value before it is split into bytes.
  if (n < 0) n += 65536;
  if (n < 0x80) return Variant(Text(1, static_cast<char16_t>(n)));
  std::string bytes;
  // A code above 0xFF is a double-byte character, lead byte first, the order Asc uses to put it
  // together.
  if (n > 0xFF) bytes.push_back(static_cast<char>(n >> 8));
  bytes.push_back(static_cast<char>(n & 0xFF));
  Text t = codepage::AnsiToText(bytes);
  // Only a clean conversion to one character is accepted. U+FFFD is the replacement character and
  // shows that the code page has nothing there.
  if (t.size() == 1 && t[0] != 0xFFFD) return Variant(t);
  // A single byte the code page cannot map falls back to the character with that number. A failed
  // double-byte code has no such fallback and raises.
  if (n <= 0xFF) return Variant(Text(1, static_cast<char16_t>(n)));
  InvalidCall();
}

Variant ChrW(Interpreter&, Args a) {
  Long n = LongArg(a, 0);
  if (n < -32768 || n > 65535) InvalidCall();
  // Accepts the negative numbers AscW returns: -223 becomes 65313, which is 0xFF21.
  return Variant(Text(1, static_cast<char16_t>(n < 0 ? n + 65536 : n)));
}

Variant Asc(Interpreter&, Args a) {
  Text s = TextArg(a, 0);
  if (s.empty()) InvalidCall();
  char16_t c = s[0];
  // ASCII needs no code page and is answered directly.
  if (c < 0x80) return Variant::Int16(static_cast<Integer>(c));
  std::string bytes = codepage::TextToAnsi(s.substr(0, 1));
  // The cast through uint8_t keeps bytes from 0x80 up positive, giving 128 to 255 where a signed
  // char would give negatives.
  if (bytes.size() == 1) return Variant::Int16(static_cast<uint8_t>(bytes[0]));
  if (bytes.size() == 2) {
    // The lead byte goes into the high half and the 16 bits are read as signed: 0x82 0xA0 is
    // 33440, returned as -32096. Chr accepts that number again.
    return Variant::Int16(static_cast<Integer>(static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) << 8 | static_cast<uint8_t>(bytes[1]))));
  }
  return Long16(c);
}

Variant AscW(Interpreter&, Args a) {
  Text s = TextArg(a, 0);
  if (s.empty()) InvalidCall();
  // Units from 0x8000 up come out negative, because the result is a signed 16-bit Integer.
  return Variant::Int16(static_cast<Integer>(s[0]));
}

Variant Escape(Interpreter&, Args a) {
  if (IsNullArg(a, 0)) return Variant::Null();
  Text s = TextArg(a, 0), out;
  static const char16_t kHex[] = u"0123456789ABCDEF";
  for (char16_t c : s) {
    // The c < 0x80 test must come before the cast to char, or a wide unit such as 0x12A would be
    // cut to "*" and kept. The test for 0 is needed because strchr also finds the terminator of
    // its list.
    bool keep = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                (c < 0x80 && std::strchr("@*_+-./", static_cast<char>(c)) != nullptr && c != 0);
    if (keep) {
      out.push_back(c);
    } else if (c < 0x100) {
      // Below 0x100 the form is two digits, so 0xE9 gives %E9. Above it is four digits, so 0x20AC
      // gives %u20AC. Unescape reads both.
      out += {u'%', kHex[c >> 4], kHex[c & 15]};
    } else {
      out += {u'%', u'u', kHex[c >> 12], kHex[(c >> 8) & 15], kHex[(c >> 4) & 15], kHex[c & 15]};
    }
  }
  return Variant(out);
}

// Returns -1 for anything that is not a hex digit, which Unescape takes to mean that the sequence
// is no escape.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

Variant Unescape(Interpreter&, Args a) {
  if (IsNullArg(a, 0)) return Variant::Null();
  Text s = TextArg(a, 0), out;
  // The caller must have checked that n characters are there, as the lambda indexes without a
  // test. It resets the value on entry, so a failed four-digit try leaves nothing behind for the
  // two-digit one.
  auto hex = [&](size_t from, size_t n, int* value) {
    *value = 0;
    for (size_t k = from; k < from + n; ++k) {
      int d = HexDigit(s[k]);
      if (d < 0) return false;
      *value = *value * 16 + d;
    }
    return true;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    int v = 0;
    // The length is tested first, so s[i + 1] and the digits are read only when all six characters
    // exist. A percent sign without a valid escape behind it is copied as it stands and raises
    // nothing.
    if (s[i] == u'%' && i + 6 <= s.size() && s[i + 1] == u'u' && hex(i + 2, 4, &v)) {
      out.push_back(static_cast<char16_t>(v));
      // Five here plus the loop's own step skip the six characters of %uXXXX. The shorter form
      // adds two for its three.
      i += 5;
    } else if (s[i] == u'%' && i + 3 <= s.size() && hex(i + 1, 2, &v)) {
      out.push_back(static_cast<char16_t>(v));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return Variant(out);
}

// ---- bytes: byte arrays as they are, texts as their two bytes a character

std::string BytesOf(const Variant& v) {
  // Text goes low byte first: "A" gives 41 00. The other functions of this group count positions
  // in that layout.
  if (v.IsBytes()) return std::string(v.bytes_value().view());
  std::string out;
  for (char16_t c : v.ToText()) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// The bytes of a value where they are: a byte array's own buffer (a page that searches a
// large body with InStrB in a loop must not copy it each time), a text's in `owned`.
struct ByteView {
  // The bytes member holds on to the byte string because InStrB and AscB pass a temporary Variant,
  // which is gone after the constructor. The view points into this object's own members, so use an
  // instance where it was built and do not copy it.
  explicit ByteView(const Variant& v) {
    if (v.IsBytes()) {
      bytes = v.bytes_value();
      view = bytes.view();
    } else {
      owned = BytesOf(v);
      view = owned;
    }
  }
  ByteString bytes;
  std::string owned;
  std::string_view view;
};

// A slice of a byte string: bytes stay bytes; a text gives a text when whole characters
// are cut, bytes otherwise.
Variant ByteSlice(const Variant& v, size_t offset, size_t size) {
  if (v.IsBytes()) return Variant(v.bytes_value().Slice(offset, size));
  std::string bytes = BytesOf(v);
  // Both numbers are clipped to the bytes present, so callers may pass counts beyond the end. MidB
  // uses INT32_MAX for the rest.
  if (offset > bytes.size()) offset = bytes.size();
  size = std::min(size, bytes.size() - offset);
  // An even offset and size cut whole characters: four bytes of "abc" give the text "ab". Three
  // bytes give the byte string 61 00 62.
  if (offset % 2 == 0 && size % 2 == 0) return Variant(v.ToText().substr(offset / 2, size / 2));
  return Variant(ByteString::Copy(std::string_view(bytes).substr(offset, size)));
}

Variant LenB(Interpreter&, Args a) {
  Variant v = Arg(a, 0);
  if (v.IsNull()) return v;
  // A byte array counts its own bytes. Anything else counts two for each unit of its text form.
  return Variant(static_cast<Long>(v.IsBytes() ? v.bytes_value().size() : v.ToText().size() * 2));
}

Variant LeftB(Interpreter&, Args a) {
  Variant v = Arg(a, 0);
  // Null is answered before the count is even converted, unlike in Left, so a bad count goes
  // unnoticed when the value is Null.
  if (v.IsNull()) return v;
  Long n = LongArg(a, 1);
  if (n < 0) InvalidCall();
  return ByteSlice(v, 0, static_cast<size_t>(n));
}

Variant RightB(Interpreter&, Args a) {
  Variant v = Arg(a, 0);
  if (v.IsNull()) return v;
  Long n = LongArg(a, 1);
  if (n < 0) InvalidCall();
  size_t total = v.IsBytes() ? v.bytes_value().size() : v.ToText().size() * 2;
  // Clipped before the subtraction below, since total - k on unsigned sizes would wrap.
  size_t k = std::min(total, static_cast<size_t>(n));
  return ByteSlice(v, total - k, k);
}

Variant MidB(Interpreter&, Args a) {
  Variant v = Arg(a, 0);
  if (v.IsNull()) return v;
  Long start = LongArg(a, 1);
  if (start < 1) InvalidCall();
  // An omitted length becomes the largest Long, which stands for everything to the end.
  Long n = Has(a, 2) ? LongArg(a, 2) : INT32_MAX;
  if (n < 0) InvalidCall();
  return ByteSlice(v, static_cast<size_t>(start - 1), static_cast<size_t>(n));
}

Variant InStrB(Interpreter&, Args a) {
  size_t first = 0;
  Long start = 1;
  // The arguments shift as in InStr: from three on, the first is the start.
  if (a.size() >= 3) {
    start = LongArg(a, 0);
    first = 1;
    if (start < 1) InvalidCall();
  }
  if (IsNullArg(a, first) || IsNullArg(a, first + 1)) return Variant::Null();
  ByteView hay(Arg(a, first)), needle(Arg(a, first + 1));
  if (static_cast<size_t>(start) > hay.view.size()) return Variant(Long{0});
  if (needle.view.empty()) return Variant(start);
  // Bytes are compared exactly, and the position counts bytes from 1: "b" in "ab" is found at 3,
  // behind 61 00.
  size_t at = hay.view.find(needle.view, static_cast<size_t>(start - 1));
  return Variant(at == std::string_view::npos ? Long{0} : static_cast<Long>(at + 1));
}

Variant AscB(Interpreter&, Args a) {
  ByteView bytes(Arg(a, 0));
  if (bytes.view.empty()) InvalidCall();
  // The unsigned cast keeps the result within 0 to 255.
  return Variant::Int16(static_cast<uint8_t>(bytes.view[0]));
}

Variant ChrB(Interpreter&, Args a) {
  Long n = LongArg(a, 0);
  if (n < 0 || n > 255) InvalidCall();
  char b = static_cast<char>(n);
  return Variant(ByteString::Copy(std::string_view(&b, 1)));
}

// ---- conversions

Variant CStr(Interpreter&, Args a) { return Variant(LocaleText(Arg(a, 0))); }
// The numeric conversions from here to CSng, and CCur, go through NumberArg, so a text is tried
// first as a number in the current locale's style.
Variant CInt(Interpreter&, Args a) { return Variant::Int16(NumberArg(a, 0).ToInteger()); }
Variant CLng(Interpreter&, Args a) { return Variant(NumberArg(a, 0).ToLong()); }
Variant CDbl(Interpreter&, Args a) { return Variant(NumberArg(a, 0).ToDouble()); }
Variant CSng(Interpreter&, Args a) {
  double d = NumberArg(a, 0).ToDouble();
  // The range is tested on the double, because casting a finite value beyond float's range is
  // undefined in C++.
  if (std::fabs(d) > 3.402823466e38) Raise(failures::kOverflow);
  return Variant::Single(static_cast<float>(d));
}
Variant CBool(Interpreter&, Args a) { return Variant::Bool(ToTruth(Arg(a, 0))); }
Variant CByte(Interpreter&, Args a) {
  Variant v = Arg(a, 0);
  // True is all bits set: 255 in a Byte.
  if (v.type() == VarType::kBoolean) return Variant::Byte(v.long_value() != 0 ? 255 : 0);
  // Booleans are dealt with above this line because True as a number is -1, which the range test
  // below would reject.
  Long l = v.ToLong();
  if (l < 0 || l > 255) Raise(failures::kOverflow);
  return Variant::Byte(static_cast<uint8_t>(l));
}
Variant CCur(Interpreter&, Args a) { return Variant::Currency(NumberArg(a, 0).ToDouble()); }
Variant GetLocale(Interpreter&, Args) { return Variant(CurrentLocale()); }
Variant SetLocale(Interpreter&, Args a) { return Variant(SetCurrentLocale(Has(a, 0) ? Arg(a, 0) : Variant(Long{0}))); }

// The common way into the date functions: a date as it is, a text by parsing, other values as a
// day number. Functions that answer Null with Null must test for it before calling, because here
// Null raises.
double DateSerialOf(const Variant& v) {
  if (v.type() == VarType::kDate) return v.double_value();
  if (v.IsText()) {
    double serial = 0;
    // Date parsing has the first word, and a plain number is tried only when it fails.
    if (ParseDateText(v.text_value(), &serial)) return serial;
    return v.ToDouble();  // a text that spells a number is that day: CDate("1")
  }
  if (v.IsNull()) Raise(failures::kInvalidNull);
  return v.ToDouble();
}

Variant CDate(Interpreter&, Args a) { return Variant::Date(DateSerialOf(Arg(a, 0))); }

// Works with 3 or 4 bits a digit. Digits come off the low end, so each goes in at the front. The
// do loop runs at least once, which makes zero "0" and not an empty text.
Text Radix(uint32_t v, int bits_per_digit) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  Text out;
  uint32_t mask = (1u << bits_per_digit) - 1;
  do {
    out.insert(out.begin(), kDigits[v & mask]);
    v >>= bits_per_digit;
  } while (v != 0);
  return out;
}

Variant RadixOf(Args a, int bits) {
  Variant v = Arg(a, 0);
  if (v.IsNull()) return v;
  Long n = v.ToLong();
  // Decides how wide a negative number is shown. An Integer -1 gives FFFF and a Long -1 gives
  // FFFFFFFF. Other types, a Double for example, count as 16-bit when their value fits.
  bool small = v.type() == VarType::kInteger || v.type() == VarType::kByte || v.type() == VarType::kBoolean ||
               v.IsEmpty() || (v.type() != VarType::kLong && n >= -32768 && n <= 32767);
  uint32_t bitsv = small && n < 0 ? static_cast<uint16_t>(n) : static_cast<uint32_t>(n);
  if (bits == 3 && small && n < 0) bitsv = static_cast<uint16_t>(n);
  return Variant(Radix(bitsv, bits));
}

Variant Hex(Interpreter&, Args a) { return RadixOf(a, 4); }
Variant Oct(Interpreter&, Args a) { return RadixOf(a, 3); }

// Int, Fix: the type of the argument kept, as the language keeps it.
template <bool kFloor>
Variant IntFix(Interpreter&, Args a) {
  Variant v = Arg(a, 0);
  if (v.IsNull()) return v;
  // Whole-number types leave here with nothing to round. Empty and Boolean become Integers, the
  // rest keep their type.
  switch (v.type()) {
    case VarType::kEmpty: return Variant::Int16(0);
    case VarType::kBoolean: return Variant::Int16(static_cast<Integer>(v.long_value()));
    case VarType::kByte:
    case VarType::kInteger:
    case VarType::kLong: return v;
    default: break;
  }
  double d = v.ToDouble();
  // The two differ only below zero: Int(-2.5) is -3 and Fix(-2.5) is -2.
  double r = kFloor ? std::floor(d) : std::trunc(d);
  // The result is put back into the subtype it came from. Text and the remaining types give a
  // Double.
  switch (v.type()) {
    case VarType::kSingle: return Variant::Single(static_cast<float>(r));
    case VarType::kCurrency: return Variant::Currency(r);
    case VarType::kDate: return Variant::Date(r);
    default: return Variant(r);
  }
}

Variant Round(Interpreter&, Args a) {
  Variant v = Arg(a, 0);
  if (v.IsNull()) return v;
  Long places = Has(a, 1) ? LongArg(a, 1) : 0;
  if (places < 0) InvalidCall();
  // Whole numbers are returned as they are, subtype included, but only after the places have been
  // checked.
  if (v.type() == VarType::kInteger || v.type() == VarType::kLong || v.type() == VarType::kByte ||
      v.type() == VarType::kBoolean) {
    return v;
  }
  double d = v.ToDouble();
  double scale = std::pow(10.0, places);
  double scaled = d * scale;
  // Halves go to the even neighbour; the scaled value is read at 15 significant digits so
  // that 2.675 * 100 counts as the half it was written as.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", scaled);
  // Traced for Round(2.675, 2): the product lies just under 267.5, prints as 267.5, rounds to 268
  // and gives 2.68. Round(2.5) gives 2, the even neighbour.
  double r = RoundHalfEven(std::strtod(buf, nullptr)) / scale;
  if (v.type() == VarType::kSingle) return Variant::Single(static_cast<float>(r));
  if (v.type() == VarType::kCurrency) return Variant::Currency(r);
  return Variant(r);
}

Variant Abs(Interpreter&, Args a) {
  Variant v = Arg(a, 0);
  if (v.IsNull()) return v;
  if (v.IsEmpty()) return Variant::Int16(0);
  // True counts as 1 whatever its stored number is.
  if (v.type() == VarType::kBoolean) return Variant::Int16(static_cast<Integer>(v.long_value() != 0));
  // Computed in 64 bits, so an Integer of -32768 gives 32768, which Long16 returns as a Long.
  if (v.type() == VarType::kInteger) return Long16(std::abs(static_cast<int64_t>(v.long_value())));
  if (v.type() == VarType::kLong) {
    // The lowest Long has no positive counterpart and std::abs on it is undefined, so the answer
    // is a Double.
    if (v.long_value() == INT32_MIN) return Variant(2147483648.0);
    return Variant(static_cast<Long>(std::abs(v.long_value())));
  }
  if (v.type() == VarType::kByte) return v;
  if (v.type() == VarType::kSingle) return Variant::Single(static_cast<float>(std::fabs(v.double_value())));
  if (v.type() == VarType::kCurrency) return Variant::Currency(std::fabs(v.double_value()));
  return Variant(std::fabs(v.ToDouble()));
}

Variant Sgn(Interpreter&, Args a) {
  Variant v = Arg(a, 0);
  // Null raises here, while Abs, Int and Round hand it back.
  if (v.IsNull()) Raise(failures::kInvalidNull);
  double d = v.ToDouble();
  return Variant::Int16(static_cast<Integer>(d > 0 ? 1 : (d < 0 ? -1 : 0)));
}

// Wraps a plain function of one double. The function reports an argument outside its domain as
// NaN, which becomes an invalid call. An infinite result, as from Exp(1000), becomes an overflow.
template <double (*kFn)(double)>
Variant Math(Interpreter&, Args a) {
  Variant v = Arg(a, 0);
  if (v.IsNull()) return v;
  double r = kFn(v.ToDouble());
  if (std::isnan(r)) InvalidCall();
  if (std::isinf(r)) Raise(failures::kOverflow);
  return Variant(r);
}

double CheckedSqrt(double d) { return d < 0 ? NAN : std::sqrt(d); }
// Zero needs the guard too: std::log(0) is minus infinity, which Math would report as an overflow
// instead of an invalid call.
double CheckedLog(double d) { return d <= 0 ? NAN : std::log(d); }
// These thin functions give the template one exact signature, as the std versions are overloaded.
double Exp(double d) { return std::exp(d); }
double Sin(double d) { return std::sin(d); }
double Cos(double d) { return std::cos(d); }
double Tan(double d) { return std::tan(d); }
double Atn(double d) { return std::atan(d); }

// The language's own generator, so that a seeded sequence repeats as pages expect.
thread_local uint32_t rnd_state = 327680;
// The last number handed out, kept for Rnd(0). Before the first draw it is 0.01953125, matching
// the initial state. Both variables are per thread, so a sequence goes on across whatever runs on
// that thread until it is reseeded.
thread_local float rnd_last = 327680.0f / 16777216.0f;

Variant Rnd(Interpreter&, Args a) {
  double n = Has(a, 0) ? DoubleArg(a, 0) : 1;
  // Zero repeats the last number and leaves the state alone.
  if (n == 0) return Variant::Single(rnd_last);
  // A negative argument sets the state from its own bits, so the same negative number always gives
  // the same result and the same sequence after it.
  if (n < 0) {
    float f = static_cast<float>(n);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    // Folds the top byte of the float into the low end, because only 24 bits of state are kept.
    rnd_state = (bits + (bits >> 24)) & 0xFFFFFF;
  }
  // A linear congruential step modulo 2^24. The 32-bit product may wrap without harm, since 2^24
  // divides 2^32.
  rnd_state = (rnd_state * 1140671485u + 12820163u) & 0xFFFFFF;
  // 24 bits fit a float exactly, so the result is at least 0 and always below 1.
  rnd_last = static_cast<float>(rnd_state) / 16777216.0f;
  return Variant::Single(rnd_last);
}

// Mixes a seed into the state but leaves rnd_last alone, so Rnd(0) still repeats the number from
// before.
Variant Randomize(Interpreter&, Args a) {
  double seed;
  if (Has(a, 0)) {
    seed = DoubleArg(a, 0);
  } else {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // Without an argument the seed is the seconds since midnight UTC, with microseconds.
    seed = static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 86400000000LL) / 1e6;
  }
  float f = static_cast<float>(seed);
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  uint32_t mixed = (bits ^ (bits >> 16)) & 0xFFFF;
  // The low byte of the old state survives, so the same seed can give another sequence after a
  // different history. To repeat one, scripts call Rnd with a negative number first.
  rnd_state = (rnd_state & 0xFF00FF) | (mixed << 8);
  return Variant();
}

// ---- types

Variant IsArray(Interpreter&, Args a) { return Variant::Bool(a[0].Deref().IsArray()); }
// An object is looked at through its default value (IsEmpty(Request.Form("x")) is true
// when the form has no "x"); one without a default value is neither Empty nor Null.
Variant ValueOrObject(const Variant& v) {
  const Variant& d = v.Deref();
  // Nothing is returned as it is, since there is no object to ask.
  if (d.type() != VarType::kObject || d.dispatch_value() == nullptr) return d;
  try {
    // The value is returned as a copy, so it does not depend on the temporary that DefaultValue
    // gave.
    return DefaultValue(d.dispatch_value()).Deref();
  } catch (const Failure&) {
    return d;
  }
}

Variant IsEmpty(Interpreter&, Args a) { return Variant::Bool(ValueOrObject(a[0]).IsEmpty()); }
Variant IsNull(Interpreter&, Args a) { return Variant::Bool(ValueOrObject(a[0]).IsNull()); }
// Asks about the variable itself and not its default value, unlike IsEmpty and IsNull.
Variant IsObject(Interpreter&, Args a) { return Variant::Bool(a[0].Deref().IsObject()); }

Variant IsNumeric(Interpreter&, Args a) {
  const Variant& raw = a[0].Deref();
  // Nothing has no default value to read, so it is not numeric.
  if (raw.IsObject() && !raw.ToDispatch()) return Variant::Bool(false);
  Variant v;
  try {
    v = raw.IsObject() ? Operand(raw) : raw;
  } catch (const Failure&) {
    return Variant::Bool(false);  // an object without a default value
  }
  // Empty counts as a number, because it converts to 0.
  if (v.IsEmpty() || v.IsNumeric()) return Variant::Bool(true);
  if (!v.IsText()) return Variant::Bool(false);
  try {
    // The result is dropped. The conversion runs only to see whether it raises.
    v.ToDouble();
    return Variant::Bool(true);
  } catch (const Failure&) {
    return Variant::Bool(false);
  }
}

// Only a Date or a text that parses as one passes. A plain number gives False even though CDate
// would accept it, and objects are not looked through.
Variant IsDate(Interpreter&, Args a) {
  Variant v = a[0].Deref();
  if (v.type() == VarType::kDate) return Variant::Bool(true);
  if (!v.IsText()) return Variant::Bool(false);
  double serial;
  return Variant::Bool(ParseDateText(v.text_value(), &serial));
}

// Tries the sources in order: Nothing, the engine's class name, the object's type information, and
// last the generic "Object".
Text ObjectTypeName(Dispatch* d) {
  if (d == nullptr) return u"Nothing";
  Text name = ClassNameOf(d);
  if (!name.empty()) return name;
  const TypeInfo* info = nullptr;
  uint32_t count = 0;
  if (Succeeded(d->GetTypeInfoCount(&count)) && count > 0 && Succeeded(d->GetTypeInfo(0, &info)) && info != nullptr) {
    Text n(info->name);
    // Interface names often start with an underscore, which scripts do not expect: _Recordset
    // becomes Recordset.
    if (!n.empty() && n[0] == u'_') n.erase(0, 1);
    return n;
  }
  return u"Object";
}

Variant TypeName(Interpreter&, Args a) {
  const Variant& v = a[0].Deref();
  switch (v.type()) {
    case VarType::kObject: return Variant(ObjectTypeName(v.dispatch_value()));
    case VarType::kUnknown: return Variant(Text(u"Unknown"));
    case VarType::kError: return Variant(Text(u"Error"));
    default: return Variant(Text(VarTypeName(v.type())));
  }
}

Variant VarTypeOf(Interpreter&, Args a) {
  const Variant& v = a[0].Deref();
  if (v.type() == VarType::kObject) {
    Dispatch* d = v.dispatch_value();
    if (d != nullptr) {
      try {
        Variant value = DefaultValue(d);
        // An object reports the type of its default value, so one whose default is a text gives 8.
        // If that value is itself an object, or reading it fails, control falls through to 9, the
        // value of vbObject.
        if (!value.IsObject()) return Variant::Int16(static_cast<Integer>(value.Deref().type()));
      } catch (const Failure&) {
      }
    }
    return Variant::Int16(9);
  }
  return Variant::Int16(static_cast<Integer>(v.type()));
}

// ---- arrays

Variant MakeArray(Interpreter&, Args a) {
  std::vector<Variant> items(a.begin(), a.end());
  // The elements are stored as values, so the array does not follow later changes to the variables
  // it was made from.
  for (Variant& v : items) v = v.Deref();
  return ArrayOf(std::move(items));
}

template <bool kUpper>
Variant Bound(Interpreter&, Args a) {
  const Variant& v = a[0].Deref();
  Long dim = Has(a, 1) ? LongArg(a, 1) : 1;
  // A byte array has one dimension starting at 0. Its upper bound is the size less one, so -1 when
  // empty.
  if (v.IsBytes()) {
    if (dim != 1) Raise(failures::kSubscript);
    return Variant(kUpper ? static_cast<Long>(v.bytes_value().size()) - 1 : Long{0});
  }
  if (v.type() != VarType::kArray) Raise(failures::kTypeMismatch);
  const SafeArray& arr = *v.array_value();
  if (dim < 1 || static_cast<size_t>(dim) > arr.count.size()) Raise(failures::kSubscript);
  size_t d = static_cast<size_t>(dim - 1);
  // Three elements from lower bound 0 give 0 + 3 - 1, which is 2. The subtraction also gives -1
  // for an empty array.
  return Variant(kUpper ? arr.lower[d] + arr.count[d] - 1 : arr.lower[d]);
}

Variant Filter(Interpreter&, Args a) {
  std::shared_ptr<SafeArray> held = ArrayArg(a, 0);
  const SafeArray& arr = *held;
  if (arr.count.size() != 1) Raise(failures::kSubscript);
  Text match = TextArg(a, 1);
  bool include = Has(a, 2) ? Arg(a, 2).ToBoolean() != 0 : true;
  bool text = TextCompare(a, 3);
  std::vector<Variant> out;
  for (const Variant& item : arr.items) {
    Variant v = Operand(item);
    // A Null item raises here, where Join skips it.
    if (v.IsNull()) Raise(failures::kInvalidNull);
    Text s = v.ToText();
    bool found = Find(s, match, 0, text) != Text::npos;
    // With include False the same comparison keeps the items that do not match. An empty match is
    // found in every item. Results are stored as texts whatever the items were.
    if (found == include) out.emplace_back(s);
  }
  return ArrayOf(std::move(out));
}

// ---- dates

Variant Now(Interpreter&, Args) { return Variant::Date(NowSerial()); }
// The whole part of a serial is the day and the fraction is the time, which TimeNow keeps instead.
Variant DateNow(Interpreter&, Args) { return Variant::Date(std::floor(NowSerial())); }
Variant TimeNow(Interpreter&, Args) {
  double now = NowSerial();
  return Variant::Date(now - std::floor(now));
}
// Seconds since local midnight, so the value falls back at midnight and a difference taken across
// it is negative. As a Single it has steps of 1/128 second late in the day.
Variant Timer(Interpreter&, Args) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local;
  localtime_r(&ts.tv_sec, &local);
  double s = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec + ts.tv_nsec / 1e9;
  return Variant::Single(static_cast<float>(s));
}

DateParts DateArg(Args a, size_t i) { return PartsOf(DateSerialOf(Arg(a, i))); }

// The member pointer picks the field, so Year, Month, Day, Hour, Minute and Second share this
// body.
template <int DateParts::*kField>
Variant Part(Interpreter&, Args a) {
  if (IsNullArg(a, 0)) return Variant::Null();
  return Variant::Int16(static_cast<Integer>(DateArg(a, 0).*kField));
}

// Days run from 1 for Sunday to 7. 0 asks for the system setting and is taken as Sunday, as is an
// omitted argument.
int FirstDay(Args a, size_t i) {
  Long f = Has(a, i) ? LongArg(a, i) : 1;
  if (f < 0 || f > 7) InvalidCall();
  return f == 0 ? 1 : static_cast<int>(f);
}

Variant Weekday(Interpreter&, Args a) {
  int first = FirstDay(a, 1);
  if (IsNullArg(a, 0)) return Variant::Null();
  int w = DateArg(a, 0).weekday;
  // Counts from the chosen first day. With Monday (2) as first, Sunday is (1 - 2 + 7) % 7 + 1 = 7.
  // The added 7 keeps the remainder from going negative.
  return Variant::Int16(static_cast<Integer>((w - first + 7) % 7 + 1));
}

Variant WeekdayNameOf(Interpreter&, Args a) {
  Long n = LongArg(a, 0);
  bool abbreviate = Has(a, 1) && Arg(a, 1).ToBoolean() != 0;
  int first = FirstDay(a, 2);
  if (n < 1 || n > 7) InvalidCall();
  // The reverse of Weekday: day 7 of a week that starts on Monday is (7 - 1 + 2 - 1) % 7 + 1 = 1,
  // Sunday.
  int w = (static_cast<int>(n) - 1 + first - 1) % 7 + 1;
  return Variant(Text(WeekdayName(w, abbreviate)));
}

Variant MonthNameOf(Interpreter&, Args a) {
  Long n = LongArg(a, 0);
  if (n < 1 || n > 12) InvalidCall();
  return Variant(Text(MonthName(static_cast<int>(n), Has(a, 1) && Arg(a, 1).ToBoolean() != 0)));
}

Variant DateSerial(Interpreter&, Args a) {
  Long y = LongArg(a, 0), m = LongArg(a, 1), d = LongArg(a, 2);
  // Two-digit years are placed in a window: 29 becomes 2029 and 30 becomes 1930. Negative years
  // are left as they are.
  if (y >= 0 && y < 100) y += y < 30 ? 2000 : 1900;
  return Variant::Date(SerialOfDay(y, m, d));
}

Variant TimeSerial(Interpreter&, Args a) {
  double t = SerialOfTime(LongArg(a, 0), LongArg(a, 1), LongArg(a, 2));
  // floor and not trunc, so the fraction is never negative: -0.25 of a day splits into day -1 and
  // 0.75, that is 18:00 on the day before.
  double day = std::floor(t);
  return Variant::Date(CombineSerial(day, t - day));
}

Variant DateValue(Interpreter&, Args a) {
  if (IsNullArg(a, 0)) return Variant::Null();
  return Variant::Date(std::trunc(DateSerialOf(Arg(a, 0))));
}

Variant TimeValue(Interpreter&, Args a) {
  if (IsNullArg(a, 0)) return Variant::Null();
  double s = DateSerialOf(Arg(a, 0));
  // In a negative serial the fraction still counts forward from midnight: -1.25 is 06:00 on day
  // -1. Hence the absolute value.
  return Variant::Date(std::fabs(s - std::trunc(s)));
}

enum class Interval { kYear, kQuarter, kMonth, kDayOfYear, kDay, kWeekday, kWeek, kHour, kMinute, kSecond };

// Names are matched without regard to case. Note that "m" is the month and "n" the minute. An
// unknown name is an invalid call.
Interval IntervalOf(const Variant& v) {
  if (v.IsNull()) Raise(failures::kInvalidNull);
  Text s = Lower(v.ToText());
  static const std::map<Text, Interval> kNames = {
      {u"yyyy", Interval::kYear}, {u"q", Interval::kQuarter}, {u"m", Interval::kMonth},   {u"y", Interval::kDayOfYear},
      {u"d", Interval::kDay},     {u"w", Interval::kWeekday}, {u"ww", Interval::kWeek},   {u"h", Interval::kHour},
      {u"n", Interval::kMinute},  {u"s", Interval::kSecond}};
  auto it = kNames.find(s);
  if (it == kNames.end()) InvalidCall();
  return it->second;
}

double TimeOfDay(double serial) { return std::fabs(serial - std::trunc(serial)); }

Variant DateAdd(Interpreter&, Args a) {
  Interval in = IntervalOf(Arg(a, 0));
  // Fractions of an interval are dropped towards zero, so 1.9 months add one month.
  double n = std::trunc(DoubleArg(a, 1));
  if (IsNullArg(a, 2)) return Variant::Null();
  double serial = DateSerialOf(Arg(a, 2));
  DateParts p = PartsOf(serial);
  double tod = TimeOfDay(serial);
  auto months = [&](double count) {
    // Months are counted from 0 here, so that the division and remainder below carry into the
    // year.
    int total = p.month - 1 + static_cast<int>(count);
    // C++ division rounds towards zero, so negative totals are shifted by 11 to round down. One
    // month before January gives total -1, so the year goes down by one and the month becomes 12.
    int y = p.year + (total >= 0 ? total / 12 : (total - 11) / 12);
    int m = (total % 12 + 12) % 12 + 1;
    // Day 0 of the following month is the last day of this one. Clipping to it makes 31 January
    // plus one month the last day of February, not a day in March.
    int last = PartsOf(SerialOfDay(y, m + 1, 0)).day;
    return CombineSerial(SerialOfDay(y, m, std::min(p.day, last)), tod);
  };
  switch (in) {
    case Interval::kYear: return Variant::Date(months(n * 12));
    case Interval::kQuarter: return Variant::Date(months(n * 3));
    case Interval::kMonth: return Variant::Date(months(n));
    // All three names add whole days. "w" does not skip weekends.
    case Interval::kDayOfYear:
    case Interval::kDay:
    case Interval::kWeekday: return Variant::Date(serial + n);
    case Interval::kWeek: return Variant::Date(serial + 7 * n);
    default: break;
  }
  double seconds = in == Interval::kHour ? 3600 : in == Interval::kMinute ? 60 : 1;
  double day = std::trunc(serial);
  double absolute = (day < 0 ? day - tod : day + tod);
  // Times move on a straight line of seconds, not the serial's two-sided scale.
  double linear = std::floor(absolute) + TimeOfDay(absolute) + n * seconds / 86400.0;
  if (serial < 0) linear = day + tod + n * seconds / 86400.0;
  // The day is the floor and the time what is left: 10.75 plus 12 hours is 11.25, day 11 at 06:00.
  double whole = std::floor(linear);
  return Variant::Date(CombineSerial(whole, linear - whole));
}

// Turns a serial into a number that grows steadily with time. Before day 0 the fraction counts
// forward although the number is negative, so -1.25 becomes -0.75. DateDiff can then subtract and
// floor such values.
double Linear(double serial) {
  double day = std::trunc(serial);
  return day + (serial < 0 ? TimeOfDay(serial) : serial - day);
}

// Most intervals count the calendar boundaries crossed, not the time elapsed: 31 December to 1
// January is one year, one quarter and one month. A Null date raises.
Variant DateDiff(Interpreter&, Args a) {
  Interval in = IntervalOf(Arg(a, 0));
  double s1 = DateSerialOf(Arg(a, 1)), s2 = DateSerialOf(Arg(a, 2));
  DateParts p1 = PartsOf(s1), p2 = PartsOf(s2);
  double l1 = Linear(s1), l2 = Linear(s2);
  double r = 0;
  switch (in) {
    case Interval::kYear: r = p2.year - p1.year; break;
    case Interval::kQuarter: r = (p2.year * 4 + (p2.month - 1) / 3) - (p1.year * 4 + (p1.month - 1) / 3); break;
    case Interval::kMonth: r = (p2.year * 12 + p2.month) - (p1.year * 12 + p1.month); break;
    case Interval::kDayOfYear:
    case Interval::kDay: r = std::floor(l2) - std::floor(l1); break;
    // "w" counts full spans of seven days between the dates, so Saturday to the next Sunday gives
    // 0.
    case Interval::kWeekday: r = std::trunc((std::floor(l2) - std::floor(l1)) / 7); break;
    case Interval::kWeek: {
      int first = FirstDay(a, 3);
      // Moves each date back to the first day of its week, so the difference is a multiple of 7.
      // Saturday to the next Sunday then gives 1 when weeks start on Sunday.
      auto week_start = [&](double l, const DateParts& p) { return std::floor(l) - ((p.weekday - first + 7) % 7); };
      r = (week_start(l2, p2) - week_start(l1, p1)) / 7;
      break;
    }
    // An exact hour is often stored as a fraction slightly too small. The tiny addition keeps
    // floor from dropping it into the hour before, and the minutes need the same.
    case Interval::kHour: r = std::floor(l2 * 24 + 1e-9) - std::floor(l1 * 24 + 1e-9); break;
    case Interval::kMinute: r = std::floor(l2 * 1440 + 1e-9) - std::floor(l1 * 1440 + 1e-9); break;
    // Seconds are rounded to the nearest whole one, which absorbs the same error.
    case Interval::kSecond: r = std::llround(l2 * 86400) - std::llround(l1 * 86400); break;
  }
  return Variant(static_cast<Long>(r));
}

Variant DatePart(Interpreter&, Args a) {
  Interval in = IntervalOf(Arg(a, 0));
  double serial = DateSerialOf(Arg(a, 1));
  DateParts p = PartsOf(serial);
  switch (in) {
    case Interval::kYear: return Variant::Int16(static_cast<Integer>(p.year));
    case Interval::kQuarter: return Variant::Int16(static_cast<Integer>((p.month - 1) / 3 + 1));
    case Interval::kMonth: return Variant::Int16(static_cast<Integer>(p.month));
    case Interval::kDayOfYear:
      // 1 January gives 1, because the difference from the year's first day is 0.
      return Variant::Int16(static_cast<Integer>(std::trunc(serial) - SerialOfDay(p.year, 1, 1) + 1));
    case Interval::kDay: return Variant::Int16(static_cast<Integer>(p.day));
    case Interval::kWeekday: {
      int first = FirstDay(a, 2);
      return Variant::Int16(static_cast<Integer>((p.weekday - first + 7) % 7 + 1));
    }
    case Interval::kWeek: {
      int first = FirstDay(a, 2);
      double jan1 = SerialOfDay(p.year, 1, 1);
      // How far 1 January lies into its week. Adding it makes week 1 the one that holds 1 January.
      int jan1_offset = (PartsOf(jan1).weekday - first + 7) % 7;
      // With 1 January on a Wednesday and weeks from Sunday the offset is 3: the 4th gives 6 / 7 +
      // 1, cut to 1, and the 5th gives 7 / 7 + 1 = 2.
      return Variant::Int16(static_cast<Integer>((std::trunc(serial) - jan1 + jan1_offset) / 7 + 1));
    }
    case Interval::kHour: return Variant::Int16(static_cast<Integer>(p.hour));
    case Interval::kMinute: return Variant::Int16(static_cast<Integer>(p.minute));
    case Interval::kSecond: return Variant::Int16(static_cast<Integer>(p.second));
  }
  InvalidCall();
}

Variant FormatDateTime(Interpreter&, Args a) {
  Long format = Has(a, 1) ? LongArg(a, 1) : 0;
  if (IsNullArg(a, 0)) return Variant::Null();
  double serial = DateSerialOf(Arg(a, 0));
  // The numbers are those of vbGeneralDate to vbShortTime in FindConstant. A Null date has already
  // been answered, so it hides a bad format number.
  switch (format) {
    case 0: return Variant(DateText(serial));
    case 1: return Variant(LongDateText(serial));
    case 2: return Variant(ShortDateText(serial));
    case 3: return Variant(LongTimeText(serial));
    case 4: return Variant(ShortTimeText(serial));
    default: InvalidCall();
  }
}

// ---- numbers as text: the English (United States) locale's digits and separators

Text Grouped(double value, Long digits, Long leading, Long parens, Long group) {
  if (digits < -1 || digits > 255) InvalidCall();
  // -1 asks for the default of two decimals. Other negatives were refused above.
  if (digits == -1) digits = 2;
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(digits), std::fabs(value));
  std::string s = buf;
  // The sign depends on the rounded digits: -0.001 with two decimals prints 0.00 and gets no
  // minus. The number was formatted from its absolute value for this reason.
  bool negative = value < 0 && s.find_first_not_of("0.") != std::string::npos;
  size_t dot = s.find('.');
  std::string whole = s.substr(0, dot), fraction = dot == std::string::npos ? "" : s.substr(dot);
  if (group != 0) {
    std::string with_commas;
    for (size_t i = 0; i < whole.size(); ++i) {
      // A comma goes wherever the digits still to come are a multiple of three: 1234567 gets one
      // before index 1 and one before index 4.
      if (i > 0 && (whole.size() - i) % 3 == 0) with_commas.push_back(',');
      with_commas.push_back(whole[i]);
    }
    whole = std::move(with_commas);
  }
  // The zero is dropped only when decimals follow, giving .50. A bare 0 stays, or the text would
  // be empty.
  if (whole == "0" && !fraction.empty() && leading == 0) whole.clear();
  std::string out = whole + fraction;
  if (negative) out = parens == -1 ? "(" + out + ")" : "-" + out;
  return Text(out.begin(), out.end());
}

// The settings are -1 for yes, 0 for no and -2 for the default. Grouped takes any value but 0 as
// yes for the leading zero and the commas, while parentheses need exactly -1.
Long Tristate(Args a, size_t i, Long fallback) { return Has(a, i) ? LongArg(a, i) : fallback; }

Variant FormatNumber(Interpreter&, Args a) {
  if (IsNullArg(a, 0)) Raise(failures::kTypeMismatch);
  return Variant(Grouped(DoubleArg(a, 0), Tristate(a, 1, -1), Tristate(a, 2, -1), Tristate(a, 3, 0), Tristate(a, 4, -1)));
}

Variant FormatPercent(Interpreter&, Args a) {
  if (IsNullArg(a, 0)) Raise(failures::kTypeMismatch);
  // Scaled before formatting, so the decimals apply to the percentage: 0.5 gives 50.00%. The sign
  // goes on after the number, outside any parentheses.
  return Variant(Grouped(DoubleArg(a, 0) * 100, Tristate(a, 1, -1), Tristate(a, 2, -1), Tristate(a, 3, 0), Tristate(a, 4, -1)) + u"%");
}

Variant FormatCurrency(Interpreter&, Args a) {
  if (IsNullArg(a, 0)) Raise(failures::kInvalidNull);
  double v = DoubleArg(a, 0);
  // Formatted without a sign, because the dollar sign must stand between the minus or parenthesis
  // and the digits.
  Text digits = Grouped(std::fabs(v), Tristate(a, 1, -1), Tristate(a, 2, -1), 0, Tristate(a, 4, -1));
  // A second formatting shows whether a minus survives rounding, so -0.001 gives $0.00 with no
  // sign.
  bool negative = v < 0 && Grouped(v, Tristate(a, 1, -1), -1, 0, 0).find(u'-') != Text::npos;
  if (!negative) return Variant(u"$" + digits);
  // Parentheses are the default here, unlike in FormatNumber: -5 gives ($5.00), and -$5.00 only
  // when the setting is 0.
  return Variant(Tristate(a, 3, -1) == 0 ? u"-$" + digits : u"($" + digits + u")");
}

// ---- the page

Variant CreateObjectOf(Interpreter& run, Args a) { return run.CreateObject(a[0]); }
Variant EvalOf(Interpreter& run, Args a) { return run.EvalText(TextArg(a, 0)); }
Variant ExecuteOf(Interpreter& run, Args a) {
  // The flag is all that separates Execute from ExecuteGlobal, which passes true.
  run.ExecuteText(TextArg(a, 0), false);
  return Variant();
}
Variant ExecuteGlobalOf(Interpreter& run, Args a) {
  run.ExecuteText(TextArg(a, 0), true);
  return Variant();
}
Variant Err(Interpreter& run, Args) { return run.ErrValue(); }
Variant GetRefOf(Interpreter& run, Args a) { return run.GetRef(TextArg(a, 0)); }
Variant ScriptEngine(Interpreter&, Args) { return Variant(Text(u"VBScript")); }
Variant ScriptEngineMajorVersion(Interpreter&, Args) { return Variant(Long{5}); }
Variant ScriptEngineMinorVersion(Interpreter&, Args) { return Variant(Long{8}); }
Variant ScriptEngineBuildVersion(Interpreter&, Args) { return Variant(Long{1}); }
Variant Rgb(Interpreter&, Args a) {
  auto part = [&](size_t i) {
    Long v = LongArg(a, i);
    // Values outside 0 to 255 are clamped and do not spill into the next colour's byte.
    return std::clamp<Long>(v, 0, 255);
  };
  // Red is the lowest byte, so RGB(255, 0, 0) is 0xFF, the value of vbRed.
  return Variant(part(0) | part(1) << 8 | part(2) << 16);
}

// Each row has the script's name, the fewest and most arguments, and the function. The first
// optional flag is set on the functions that run script text, the second on the C... conversions.
// Functions read arguments below the minimum without a check, so lowering a minimum means adding
// Has tests to the function.
const Builtin kBuiltins[] = {
    {"Abs", 1, 1, Abs},
    {"Array", 0, 1 << 16, MakeArray},
    {"Asc", 1, 1, Asc},
    {"AscB", 1, 1, AscB},
    {"AscW", 1, 1, AscW},
    {"Atn", 1, 1, Math<Atn>},
    {"CBool", 1, 1, CBool, false, true},
    {"CByte", 1, 1, CByte, false, true},
    {"CCur", 1, 1, CCur, false, true},
    {"CDate", 1, 1, CDate, false, true},
    {"CDbl", 1, 1, CDbl, false, true},
    {"Chr", 1, 1, Chr},
    {"ChrB", 1, 1, ChrB},
    {"ChrW", 1, 1, ChrW},
    {"CInt", 1, 1, CInt, false, true},
    {"CLng", 1, 1, CLng, false, true},
    {"Cos", 1, 1, Math<Cos>},
    {"CreateObject", 1, 2, CreateObjectOf},
    {"CSng", 1, 1, CSng, false, true},
    {"CStr", 1, 1, CStr, false, true},
    {"Date", 0, 0, DateNow},
    {"DateAdd", 3, 3, DateAdd},
    {"DateDiff", 3, 5, DateDiff},
    {"DatePart", 2, 4, DatePart},
    {"DateSerial", 3, 3, DateSerial},
    {"DateValue", 1, 1, DateValue},
    {"Day", 1, 1, Part<&DateParts::day>},
    {"Err", 0, 0, Err},
    {"Escape", 1, 1, Escape},
    {"Eval", 1, 1, EvalOf, true},
    {"Execute", 1, 1, ExecuteOf, true},
    {"ExecuteGlobal", 1, 1, ExecuteGlobalOf, true},
    {"Exp", 1, 1, Math<Exp>},
    {"Filter", 2, 4, Filter},
    {"Fix", 1, 1, IntFix<false>},
    {"FormatCurrency", 1, 5, FormatCurrency},
    {"FormatDateTime", 1, 2, FormatDateTime},
    {"FormatNumber", 1, 5, FormatNumber},
    {"FormatPercent", 1, 5, FormatPercent},
    {"GetLocale", 0, 0, GetLocale},
    {"GetRef", 1, 1, GetRefOf},
    {"Hex", 1, 1, Hex},
    {"Hour", 1, 1, Part<&DateParts::hour>},
    {"InStr", 2, 4, InStr},
    {"InStrB", 2, 4, InStrB},
    {"InStrRev", 2, 4, InStrRev},
    {"Int", 1, 1, IntFix<true>},
    {"IsArray", 1, 1, IsArray},
    {"IsDate", 1, 1, IsDate},
    {"IsEmpty", 1, 1, IsEmpty},
    {"IsNull", 1, 1, IsNull},
    {"IsNumeric", 1, 1, IsNumeric},
    {"IsObject", 1, 1, IsObject},
    {"Join", 1, 2, Join},
    {"LBound", 1, 2, Bound<false>},
    {"LCase", 1, 1, LCase},
    {"Left", 2, 2, Left},
    {"LeftB", 2, 2, LeftB},
    {"Len", 1, 1, Len},
    {"LenB", 1, 1, LenB},
    {"Log", 1, 1, Math<CheckedLog>},
    {"LTrim", 1, 1, TrimSpaces<true, false>},
    {"Mid", 2, 3, Mid},
    {"MidB", 2, 3, MidB},
    {"Minute", 1, 1, Part<&DateParts::minute>},
    {"Month", 1, 1, Part<&DateParts::month>},
    {"MonthName", 1, 2, MonthNameOf},
    {"Now", 0, 0, Now},
    {"Oct", 1, 1, Oct},
    {"Randomize", 0, 1, Randomize},
    {"Replace", 3, 6, Replace},
    {"RGB", 3, 3, Rgb},
    {"Right", 2, 2, Right},
    {"RightB", 2, 2, RightB},
    {"Rnd", 0, 1, Rnd},
    {"Round", 1, 2, Round},
    {"RTrim", 1, 1, TrimSpaces<false, true>},
    {"ScriptEngine", 0, 0, ScriptEngine},
    {"ScriptEngineBuildVersion", 0, 0, ScriptEngineBuildVersion},
    {"ScriptEngineMajorVersion", 0, 0, ScriptEngineMajorVersion},
    {"ScriptEngineMinorVersion", 0, 0, ScriptEngineMinorVersion},
    {"Second", 1, 1, Part<&DateParts::second>},
    {"SetLocale", 0, 1, SetLocale},
    {"Sgn", 1, 1, Sgn},
    {"Sin", 1, 1, Math<Sin>},
    {"Space", 1, 1, Space},
    {"Split", 1, 4, Split},
    {"Sqr", 1, 1, Math<CheckedSqrt>},
    {"StrComp", 2, 3, StrComp},
    {"String", 2, 2, String},
    {"StrReverse", 1, 1, StrReverse},
    {"Tan", 1, 1, Math<Tan>},
    {"Time", 0, 0, TimeNow},
    {"Timer", 0, 0, Timer},
    {"TimeSerial", 3, 3, TimeSerial},
    {"TimeValue", 1, 1, TimeValue},
    {"Trim", 1, 1, TrimSpaces<true, true>},
    {"TypeName", 1, 1, TypeName},
    {"UBound", 1, 2, Bound<true>},
    {"UCase", 1, 1, UCase},
    {"Unescape", 1, 1, Unescape},
    {"VarType", 1, 1, VarTypeOf},
    {"Weekday", 1, 2, Weekday},
    {"WeekdayName", 1, 3, WeekdayNameOf},
    {"Year", 1, 1, Part<&DateParts::year>},
};

}  // namespace

// Keys are stored in lower case, so pass the name lowered. Unknown names give nullptr. The map is
// built on the first call and not changed afterwards, so returned pointers stay valid.
const Variant* FindConstant(const std::string& key) {
  static const std::map<std::string, Variant> constants = [] {
    std::map<std::string, Variant> m;
    // Most constants are Integers, as VarType and TypeName show to a script.
    auto i16 = [](int v) { return Variant::Int16(static_cast<Integer>(v)); };
    m["vbcr"] = Variant(Text(u"\r"));
    m["vblf"] = Variant(Text(u"\n"));
    m["vbcrlf"] = Variant(Text(u"\r\n"));
    m["vbnewline"] = Variant(Text(u"\r\n"));
    m["vbtab"] = Variant(Text(u"\t"));
    m["vbformfeed"] = Variant(Text(u"\f"));
    m["vbverticaltab"] = Variant(Text(u"\v"));
    // Built by count, because a literal holding only a null character would be read as an empty
    // text.
    m["vbnullchar"] = Variant(Text(1, u'\0'));
    m["vbnullstring"] = Variant(Text());
    m["vbtrue"] = i16(-1);
    m["vbfalse"] = i16(0);
    // The value for "use the default" in the Format functions' settings.
    m["vbusedefault"] = i16(-2);
    m["vbbinarycompare"] = i16(0);
    m["vbtextcompare"] = i16(1);
    // This is 0x80040000 as a signed Long.
    m["vbobjecterror"] = Variant(static_cast<Long>(-2147221504));
    const char* days[] = {"vbsunday", "vbmonday", "vbtuesday", "vbwednesday", "vbthursday", "vbfriday", "vbsaturday"};
    // Sunday is 1, the numbering that FirstDay and Weekday work with.
    for (int d = 0; d < 7; ++d) m[days[d]] = i16(d + 1);
    m["vbusesystemdayofweek"] = i16(0);
    m["vbfirstjan1"] = i16(1);
    m["vbfirstfourdays"] = i16(2);
    m["vbfirstfullweek"] = i16(3);
    const char* formats[] = {"vbgeneraldate", "vblongdate", "vbshortdate", "vblongtime", "vbshorttime"};
    for (int f = 0; f < 5; ++f) m[formats[f]] = i16(f);
    const std::pair<const char*, int> types[] = {
        {"vbempty", 0},   {"vbnull", 1},    {"vbinteger", 2}, {"vblong", 3},     {"vbsingle", 4},
        {"vbdouble", 5},  {"vbcurrency", 6}, {"vbdate", 7},   {"vbstring", 8},   {"vbobject", 9},
        {"vberror", 10},  {"vbboolean", 11}, {"vbvariant", 12}, {"vbdataobject", 13}, {"vbdecimal", 14},
        {"vbbyte", 17},   {"vbarray", 8192}};
    for (const auto& [name, v] : types) m[name] = i16(v);
    // Longs, since most of these do not fit an Integer. The layout is that of Rgb, with blue in
    // the highest of the three bytes.
    const std::pair<const char*, Long> colors[] = {{"vbblack", 0},          {"vbred", 0xFF},     {"vbgreen", 0xFF00},
                                                   {"vbyellow", 0xFFFF},    {"vbblue", 0xFF0000}, {"vbmagenta", 0xFF00FF},
                                                   {"vbcyan", 0xFFFF00},    {"vbwhite", 0xFFFFFF}};
    for (const auto& [name, v] : colors) m[name] = Variant(v);
    const std::pair<const char*, int> message_box[] = {
        {"vbokonly", 0},         {"vbokcancel", 1},       {"vbabortretryignore", 2}, {"vbyesnocancel", 3},
        {"vbyesno", 4},          {"vbretrycancel", 5},    {"vbcritical", 16},        {"vbquestion", 32},
        {"vbexclamation", 48},   {"vbinformation", 64},   {"vbdefaultbutton1", 0},   {"vbdefaultbutton2", 256},
        {"vbdefaultbutton3", 512}, {"vbdefaultbutton4", 768}, {"vbapplicationmodal", 0}, {"vbsystemmodal", 4096},
        {"vbok", 1},             {"vbcancel", 2},         {"vbabort", 3},            {"vbretry", 4},
        {"vbignore", 5},         {"vbyes", 6},            {"vbno", 7},               {"vbdatabasecompare", 2},
        {"vbusesystem", 0}};
    for (const auto& [name, v] : message_box) m[name] = i16(v);
    // Kept apart from the others as Longs: all but the first are beyond the Integer range.
    const std::pair<const char*, Long> message_box_long[] = {{"vbmsgboxhelpbutton", 16384},
                                                             {"vbmsgboxsetforeground", 65536},
                                                             {"vbmsgboxright", 524288},
                                                             {"vbmsgboxrtlreading", 1048576}};
    for (const auto& [name, v] : message_box_long) m[name] = Variant(v);
    return m;
  }();
  auto it = constants.find(key);
  return it == constants.end() ? nullptr : &it->second;
}

// The key must be in lower case already, since only the table's names are lowered here. The index
// is built once and points into kBuiltins, so results stay valid. If two rows had the same name,
// the later one would win.
const Builtin* FindBuiltin(const std::string& key) {
  static const std::map<std::string, const Builtin*> index = [] {
    std::map<std::string, const Builtin*> m;
    for (const Builtin& b : kBuiltins) {
      std::string k = b.name;
      for (char& c : k) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      m[k] = &b;
    }
    return m;
  }();
  auto it = index.find(key);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace dorvak::host::vbscript
