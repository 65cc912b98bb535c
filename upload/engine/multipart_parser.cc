// ReadForm and its helpers: the body's first line is the delimiter, every part ends with the
// CR in front of the next delimiter, and header text and field values are decoded with the
// double-byte rule over the host's ANSI code page. File contents stay bytes, sliced from
// Datas without a copy.
#include "upload/engine/multipart_parser.h"

#include <algorithm>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codepage/codepage.h"
#include "upload/engine/upload_object.h"

namespace dorvak::upload {

namespace multipart {

namespace {

void CheckStart(Long start) {
  if (start < 1) Raise(failures::kInvalidCall);
}

Text Widen(std::string_view ascii) { return Text(ascii.begin(), ascii.end()); }
Text Widen(TextView text) { return Text(text); }

}  // namespace

// Find and Slice over text, and over the bytes of a header of ASCII alone, which are the
// same characters in every code page the host accepts.
template <class View>
Long FindIn(Long start, View haystack, View needle) {
  CheckStart(start);
  const auto size = static_cast<Long>(haystack.size());
  if (size == 0 || start > size) return 0;
  size_t hit = haystack.find(needle, static_cast<size_t>(start - 1));
  return hit == View::npos ? 0 : static_cast<Long>(hit) + 1;
}

template <class View>
Text SliceOf(View s, Long start, Long length) {
  CheckStart(start);
  if (length < 0) Raise(failures::kInvalidCall);
  if (static_cast<size_t>(start - 1) >= s.size()) return Text();
  return Widen(s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length)));
}

// Finds one needle over and over. A hit close by (the next field, a few dozen bytes on) is
// found by looking, 16 places at a time, for where the needle's first byte and its last
// byte both stand, and comparing only there; a hit further on (past a file's contents) by
// memmem, whose setup pays off only over a long stretch.
class Searcher {
 public:
  explicit Searcher(std::string_view needle) : needle_(needle) {}

  // The first occurrence that begins in [from, end), or null.
  const uint8_t* Next(const uint8_t* from, const uint8_t* end) const {
    const size_t n = needle_.size();
    if (static_cast<size_t>(end - from) < n) return nullptr;
    if (n == 0) return from;
    const uint8_t* last_start = end - n;
    const uint8_t* near_end = std::min(last_start + 1, from + kNear);
    const auto first = static_cast<uint8_t>(needle_[0]);
    const auto last = static_cast<uint8_t>(needle_[n - 1]);
    const uint8_t* p = from;
#if defined(__SSE2__)
    // A block of 16 starts reads up to its last start plus n - 1, which is before `end`.
    const __m128i firsts = _mm_set1_epi8(static_cast<char>(first));
    const __m128i lasts = _mm_set1_epi8(static_cast<char>(last));
    for (; near_end - p >= 16; p += 16) {
      const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1));
      auto both = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(heads, firsts), _mm_cmpeq_epi8(tails, lasts))));
      for (; both != 0; both &= both - 1) {
        const uint8_t* at = p + __builtin_ctz(both);
        if (Matches(at)) return at;
      }
    }
#endif
    for (; p < near_end; ++p) {
      if (p[0] == first && p[n - 1] == last && Matches(p)) return p;
    }
    if (near_end > last_start) return nullptr;
    return static_cast<const uint8_t*>(memmem(near_end, static_cast<size_t>(end - near_end), needle_.data(), n));
  }
  // Find's answer, with Find's 1-based positions.
  Long Find(Long start, const ByteString& haystack) const { return Find(start, haystack.view()); }
  Long Find(Long start, std::string_view haystack) const {
    CheckStart(start);
    const auto size = static_cast<Long>(haystack.size());
    if (size == 0 || start > size) return 0;
    const auto* base = reinterpret_cast<const uint8_t*>(haystack.data());
    const uint8_t* hit = Next(base + (start - 1), base + size);
    return hit == nullptr ? 0 : static_cast<Long>(hit - base) + 1;
  }

 private:
  static constexpr ptrdiff_t kNear = 512;

  static uint64_t Word(const void* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  // Whether the needle stands at `p`: eight bytes at a time, the last eight overlapping
  // the ones before, so that a delimiter takes a few compares and no call.
  bool Matches(const uint8_t* p) const {
    const size_t n = needle_.size();
    const char* q = needle_.data();
    if (n < 8) return std::equal(q, q + n, p, [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (Word(p + i) != Word(q + i)) return false;
    }
    return Word(p + n - 8) == Word(q + n - 8);
  }

  std::string_view needle_;
};

Long Find(Long start, const ByteString& haystack, std::string_view needle) {
  return Searcher(needle).Find(start, haystack);
}

Long Find(Long start, TextView haystack, TextView needle) { return FindIn(start, haystack, needle); }

Long FindLast(TextView haystack, char16_t c) {
  size_t hit = haystack.rfind(c);
  return hit == TextView::npos ? 0 : static_cast<Long>(hit) + 1;
}

ByteString Slice(const ByteString& s, Long start, Long length) {
  CheckStart(start);
  if (length < 0) Raise(failures::kInvalidCall);
  return s.Slice(static_cast<size_t>(start - 1), static_cast<size_t>(length));
}

ByteString Slice(const ByteString& s, Long start) {
  CheckStart(start);
  return s.Slice(static_cast<size_t>(start - 1), s.size());
}

Text Slice(TextView s, Long start, Long length) { return SliceOf(s, start, length); }

Text Slice(TextView s, Long start) {
  CheckStart(start);
  if (static_cast<size_t>(start - 1) >= s.size()) return Text();
  return Text(s.substr(static_cast<size_t>(start - 1)));
}

ByteString Prefix(const ByteString& s, Long length) { return Slice(s, 1, length); }

uint8_t ByteAt(const ByteString& s, Long i) {
  if (i < 1 || static_cast<size_t>(i) > s.size()) Raise(failures::kSubscript);
  return s[static_cast<size_t>(i - 1)];
}

}  // namespace multipart

namespace {

using multipart::Find;
using multipart::FindIn;
using multipart::Searcher;
using multipart::Slice;
using multipart::SliceOf;
using multipart::Widen;

constexpr TextView kReadFormText = u"ReadForm: Err ";
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr TextView kNameMarker = u"name=\"";          // six characters
constexpr TextView kFileNameMarker = u"filename=\"";  // ten characters
constexpr TextView kQuote = u"\"";

template <class T>
T* Held(const Ref<T>& r) {
  if (!r) Raise(failures::kObjectNotSet);
  return r.get();
}

// The header's markers and what lies between them, with the positions and failures of
// Find and Slice, over a header decoded from the code page. A header of ASCII alone (the
// same characters in every code page the host accepts) is read over its bytes, by
// ScanHeader below, with the same outcome.
struct PartHeader {
  Text name;
  bool is_file = false;
  Text path;
};

// Null when the header has no name marker: the part is skipped.
template <class View>
std::optional<PartHeader> ReadHeader(View header, View name_marker, View file_marker, View quote) {
  const Long k = FindIn(1, header, name_marker);
  if (k == 0) return std::nullopt;
  PartHeader out;
  const Long s = CheckedAdd(k, static_cast<Long>(name_marker.size()));
  const Long q = FindIn(s, header, quote);
  out.name = SliceOf(header, s, CheckedSub(q, s));
  const Long f = FindIn(1, header, file_marker);
  if (f == 0) return out;
  out.is_file = true;
  const Long path_start = CheckedAdd(f, static_cast<Long>(file_marker.size()));
  const Long path_end = FindIn(path_start, header, quote);
  out.path = SliceOf(header, path_start, CheckedSub(path_end, path_start));
  return out;
}

// Whether a header is ASCII alone, and where its markers first begin (0-based), or npos.
// Each marker ends in `="`, and a header holds few '=', so one pass goes from one '=' to
// the next and compares what stands before it: the first '=' that ends a marker ends its
// first occurrence. The same pass looks for bytes of 0x80 or more.
struct HeaderScan {
  bool ascii = true;
  size_t name = std::string_view::npos;
  size_t file_name = std::string_view::npos;
};

template <size_t N>
bool EndsHere(std::string_view header, size_t eq, const char (&marker)[N]) {
  constexpr size_t kLead = N - 3;  // the letters before `="` (N counts the final zero)
  return eq >= kLead && std::memcmp(header.data() + eq - kLead, marker, kLead) == 0;
}

void AtEquals(std::string_view header, size_t eq, HeaderScan& scan) {
  if (eq + 1 >= header.size() || header[eq + 1] != '"') return;
  if (scan.name == std::string_view::npos && EndsHere(header, eq, "name=\"")) scan.name = eq - 4;
  if (scan.file_name == std::string_view::npos && EndsHere(header, eq, "filename=\"")) scan.file_name = eq - 8;
}

HeaderScan ScanHeader(std::string_view header) {
  HeaderScan scan;
  const char* const base = header.data();
  size_t i = 0;
  unsigned char high = 0;
#if defined(__SSE2__)
  const __m128i equals = _mm_set1_epi8('=');
  unsigned high_bits = 0;
  for (; header.size() - i >= 16; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    high_bits |= static_cast<unsigned>(_mm_movemask_epi8(block));
    for (auto eqs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, equals))); eqs != 0;
         eqs &= eqs - 1) {
      AtEquals(header, i + static_cast<size_t>(__builtin_ctz(eqs)), scan);
    }
  }
  if (high_bits != 0) high = 0x80;
#endif
  for (; i < header.size(); ++i) {
    high |= static_cast<unsigned char>(base[i]);
    if (base[i] == '=') AtEquals(header, i, scan);
  }
  scan.ascii = high < 0x80;
  return scan;
}

// What stands from `from` to the next quote; no quote is an invalid argument, as Slice
// finds a negative length. A name is a few bytes: a plain loop, no call.
std::string_view UpToQuote(std::string_view header, size_t from) {
  for (size_t quote = from; quote < header.size(); ++quote) {
    if (header[quote] == '"') return header.substr(from, quote - from);
  }
  Raise(failures::kInvalidCall);
}

// BytesToText's conversion: the bytes before the last, by the host's code page.
Text DecodeText(std::string_view bytes) {
  const Long e = CheckedSub(static_cast<Long>(bytes.size()), 1);
  // In UTF-8 (code page 65001) the bytes before the last are whole sequences of one to
  // four bytes; what is not one becomes U+FFFD a byte.
  if (codepage::AnsiCodePage() == codepage::kUtf8) {
    return e > 0 ? FromUtf8(bytes.substr(0, static_cast<size_t>(e))) : Text();
  }
  // Counted with checked 32-bit integers, so that values of any length the body can hold
  // convert. The last byte is never converted by itself; a lead byte always takes the
  // next byte as its trail, even when that is the last.
  // A lead byte at the last place before the end takes the last byte, which is there, so
  // no read goes past the bytes.
  if (e <= 0) return Text();
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t end = static_cast<size_t>(e);
  Text text(end, u'\0');
  char16_t* out = text.data();
  size_t i = 0;
  while (i < end) {
    // A run of ASCII, widened in one go.
    size_t run = i;
    while (run < end && p[run] < 0x80) ++run;
    for (; i < run; ++i) *out++ = static_cast<char16_t>(p[i]);
    if (i < end) {
      *out++ = codepage::PairChar(p[i], p[i + 1]);
      i += 2;
    }
  }
  text.resize(static_cast<size_t>(out - text.data()));
  return text;
}

}  // namespace

void UpLoad::ReadForm() {
  StopAtFirstFailure(kReadFormText, [&] {
    const ByteString datas = Datas();
    const Long c = Find(1, datas, kCrLf);
    const ByteString delimiter = multipart::Prefix(datas, CheckedSub(c, 1));
    const Long L = CheckedSub(c, 1);
    if (L == 0) return;
    Held(Forms_)->Fields().Hold(datas, &DecodeText);
    const Searcher next_delimiter(delimiter.view());
    const Searcher blank_line(kBlankLine);
    Long b = 1;
    while (true) {
      const Long n = next_delimiter.Find(CheckedAdd(b, L), datas);
      if (n == 0) return;
      const Long start = CheckedAdd(b, L);
      ReadPart(datas, start, CheckedSub(CheckedSub(n, start), 1), blank_line);
      b = n;
      asp::Yield();
    }
  });
}

// The part that begins at `start` (1-based) in Datas, `length` bytes long, cut at the end.
// A field goes to Forms as the places of its name and value; only a file is sliced.
void UpLoad::ReadPart(const ByteString& datas, Long start, Long length, const Searcher& blank_line) {
  if (start < 1 || length < 0) Raise(failures::kInvalidCall);
  const std::string_view body = datas.view();
  const std::string_view part =
      body.substr(std::min(static_cast<size_t>(start - 1), body.size()), static_cast<size_t>(length));
  const Long h = blank_line.Find(1, part);
  const Long content = CheckedAdd(h, 4);
  // Up to one byte past the blank line, less the last: BytesToText never converts the last
  // byte by itself. A header with a byte of 0x80 or more is decoded, and goes to the code
  // page's bytes and back, as the field values are.
  const std::string_view header_bytes = part.substr(0, static_cast<size_t>(content));
  const std::string_view raw = header_bytes.substr(0, header_bytes.empty() ? 0 : header_bytes.size() - 1);
  const std::string_view value = part.substr(std::min(static_cast<size_t>(content - 1), part.size()));
  std::optional<PartHeader> header;
  if (const HeaderScan at = ScanHeader(raw); at.ascii) {
    if (at.name == std::string_view::npos) return;
    const std::string_view name = UpToQuote(raw, at.name + 6);
    if (at.file_name == std::string_view::npos) {
      Held(Forms_)->Fields().AddField(name, value);
      return;
    }
    header = PartHeader{Widen(name), true, Widen(UpToQuote(raw, at.file_name + 10))};
  } else {
    const Text text = codepage::AnsiToText(codepage::TextToAnsi(DecodeText(header_bytes)));
    header = ReadHeader<TextView>(text, kNameMarker, kFileNameMarker, kQuote);
    if (!header) return;
    if (!header->is_file) {
      Held(Forms_)->Fields().AddField(header->name, value);
      return;
    }
  }
  const ByteString data = datas.Slice(static_cast<size_t>(value.data() - body.data()), value.size());
  const Text file_name = GetFileName(header->path);
  const Text ext_name = GetExtName(file_name);
  Ref<File> file = Held(Files_)->Add(header->name, file_name, ext_name, Variant(data));
  Held(file)->SetFileSize(CheckedSub(static_cast<Long>(data.size()), 1));
  const Long size = file->get_FileSize();
  file->SetSizeAllowed(ToBooleanValue(FileMaxSize_ == 0 || size < FileMaxSize_));
  file->SetExtAllowed(IsAllowedExt(ext_name));
  file->SetBasePath(AppPath_);
}

Text UpLoad::BytesToText(const ByteString& bytes) const { return DecodeText(bytes.view()); }

Text UpLoad::GetFileName(const Text& path) {
  const Long cut = std::max(multipart::FindLast(path, u'\\'), multipart::FindLast(path, u'/'));
  return Trim(cut == 0 ? path : Slice(path, CheckedAdd(cut, 1)));
}

Text UpLoad::GetExtName(const Text& name) {
  const Long dot = multipart::FindLast(name, u'.');
  return Trim(dot == 0 ? name : Slice(name, CheckedAdd(dot, 1)));
}

Boolean UpLoad::IsAllowedExt(const Text& ext) const {
  if (IsBlank(AllowExtName_)) return kTrue;
  const Text list = Lower(AllowExtName_);
  const Text wanted = Lower(ext);
  size_t start = 0;
  while (true) {
    size_t comma = list.find(u',', start);
    TextView item = TextView(list).substr(start, comma == Text::npos ? Text::npos : comma - start);
    if (item == wanted) return kTrue;
    if (comma == Text::npos) return kFalse;
    start = comma + 1;
  }
}

}  // namespace dorvak::upload
