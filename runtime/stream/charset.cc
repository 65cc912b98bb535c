// Charset names and conversions. A character a charset cannot hold is written as "?", and
// bytes that are no character of it are read as "?", as the stream's classic conversions
// do.
#include "runtime/stream/charset.h"

#include <errno.h>
#include <iconv.h>

#include <memory>

#include "platform/codepage/codepage.h"

namespace dorvak::runtime {
namespace {

// iconv_open reports failure with this value and not with null, so a descriptor is tested against
// it before use and before closing.
const iconv_t kNoHandle = reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1));

struct Alias {
  std::u16string_view name;
  Charset::Kind kind;
  int code_page;
};

// Searched before iconv is asked, so these names take the conversion listed here even where iconv
// knows them too. The names must be in lower case, since Named lowers what it looks up; the code
// page counts only in kCodePage rows.
constexpr Alias kAliases[] = {
    {u"utf-8", Charset::Kind::kUtf8, 0},          {u"utf8", Charset::Kind::kUtf8, 0},
    {u"x-unicode20utf8", Charset::Kind::kUtf8, 0}, {u"unicode", Charset::Kind::kUtf16Le, 0},
    {u"utf-16", Charset::Kind::kUtf16Le, 0},      {u"utf-16le", Charset::Kind::kUtf16Le, 0},
    {u"unicodefffe", Charset::Kind::kUtf16Be, 0}, {u"utf-16be", Charset::Kind::kUtf16Be, 0},
    {u"gb2312", Charset::Kind::kCodePage, 936},   {u"gbk", Charset::Kind::kCodePage, 936},
    {u"x-gbk", Charset::Kind::kCodePage, 936},    {u"cp936", Charset::Kind::kCodePage, 936},
    {u"windows-936", Charset::Kind::kCodePage, 936}, {u"big5", Charset::Kind::kCodePage, 950},
    {u"cp950", Charset::Kind::kCodePage, 950},    {u"ks_c_5601-1987", Charset::Kind::kCodePage, 949},
    {u"euc-kr", Charset::Kind::kCodePage, 949},   {u"cp949", Charset::Kind::kCodePage, 949},
    {u"shift_jis", Charset::Kind::kCodePage, 932}, {u"shift-jis", Charset::Kind::kCodePage, 932},
    {u"sjis", Charset::Kind::kCodePage, 932},     {u"x-sjis", Charset::Kind::kCodePage, 932},
    {u"windows-31j", Charset::Kind::kCodePage, 932}, {u"cp932", Charset::Kind::kCodePage, 932},
    {u"us-ascii", Charset::Kind::kIconv, 0},      {u"ascii", Charset::Kind::kIconv, 0},
};

struct Handle {
  iconv_t cd;
  explicit Handle(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Handle() {
    if (cd != kNoHandle) iconv_close(cd);
  }
};

// Converts with iconv, `bad` standing in for each unit of input that does not convert
// (`unit` bytes long) and the conversion going on after it.
std::string Convert(const char* to, const char* from, std::string_view in, std::string_view bad, size_t unit) {
  Handle h(to, from);
  if (h.cd == kNoHandle) return {};
  std::string out;
  // A first guess that the loop corrects: 5 bytes of input get 26 bytes of room, and E2BIG doubles
  // it when that is short.
  out.resize(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  size_t done = 0;
  while (src_left > 0) {
    char* dst = out.data() + done;
    size_t dst_left = out.size() - done;
    size_t r = iconv(h.cd, &src, &src_left, &dst, &dst_left);
    // iconv moves dst_left on even when it stops with an error, so what was converted before the
    // stop is kept. The count is an offset because a resize may move the buffer.
    done = out.size() - dst_left;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else {
      // An invalid or incomplete sequence: one stand-in, one unit skipped.
      if (out.size() - done < bad.size()) out.resize(out.size() * 2 + bad.size());
      out.replace(done, bad.size(), bad);
      done += bad.size();
      // The last fragment may be shorter than a unit, such as one odd byte of UTF-16.
      size_t skip = std::min(unit, src_left);
      src += skip;
      src_left -= skip;
    }
  }
  out.resize(done);
  return out;
}

std::string ToUtf16Le(TextView t) {
  std::string s(t.size() * 2, '\0');
  for (size_t i = 0; i < t.size(); ++i) {
    s[2 * i] = static_cast<char>(t[i] & 0xFF);
    s[2 * i + 1] = static_cast<char>(t[i] >> 8);
  }
  return s;
}

Text FromUtf16(std::string_view b, bool big_endian) {
  // An odd last byte is dropped: 5 bytes give 2 code units.
  Text t(b.size() / 2, u'\0');
  for (size_t i = 0; i < t.size(); ++i) {
    // Without the unsigned cast a byte such as 0xE9 would be sign-extended and would set the bits
    // of the high byte.
    unsigned lo = static_cast<unsigned char>(b[2 * i + (big_endian ? 1 : 0)]);
    unsigned hi = static_cast<unsigned char>(b[2 * i + (big_endian ? 0 : 1)]);
    t[i] = static_cast<char16_t>(lo | hi << 8);
  }
  return t;
}

}  // namespace

std::optional<Charset> Charset::Named(TextView name) {
  Text lower = Lower(name);
  Charset c;
  c.name_ = Text(name);
  for (const Alias& a : kAliases) {
    if (a.name == lower) {
      c.kind_ = a.kind;
      c.code_page_ = a.code_page;
      if (a.kind == Kind::kIconv) c.iconv_name_ = "ASCII";
      return c;
    }
  }
  std::string utf8 = ToUtf8(name);
  // A slash could add an iconv suffix such as //TRANSLIT, which changes what happens to characters
  // that do not convert; such names are refused before iconv sees them.
  if (utf8.empty() || utf8.find_first_of("/ ") != std::string::npos) return std::nullopt;
  // Opened only to learn whether iconv knows the name; Convert opens its own descriptor for each
  // call.
  Handle probe("UTF-16LE", utf8.c_str());
  if (probe.cd == kNoHandle) return std::nullopt;
  c.kind_ = Kind::kIconv;
  c.iconv_name_ = utf8;
  return c;
}

std::string_view Charset::Mark() const {
  switch (kind_) {
    case Kind::kUtf8: return "\xEF\xBB\xBF";
    case Kind::kUtf16Le: return "\xFF\xFE";
    case Kind::kUtf16Be: return "\xFE\xFF";
    default: return {};
  }
}

std::string Charset::Encode(TextView text) const {
  switch (kind_) {
    case Kind::kUtf8: return ToUtf8(text);
    case Kind::kUtf16Le: return ToUtf16Le(text);
    case Kind::kUtf16Be: {
      std::string s = ToUtf16Le(text);
      for (size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
      return s;
    }
    case Kind::kCodePage: return codepage::TextToAnsi(text, code_page_);
    case Kind::kIconv: return Convert(iconv_name_.c_str(), "UTF-16LE", ToUtf16Le(text), "?", 2);
  }
  return {};
}

Text Charset::Decode(std::string_view bytes) const {
  switch (kind_) {
    case Kind::kUtf8: return FromUtf8(bytes);
    case Kind::kUtf16Le: return FromUtf16(bytes, false);
    case Kind::kUtf16Be: return FromUtf16(bytes, true);
    case Kind::kCodePage: return codepage::AnsiToText(bytes, code_page_);
    case Kind::kIconv: return FromUtf16(Convert("UTF-16LE", iconv_name_.c_str(), bytes, std::string("?\0", 2), 1), false);
  }
  return {};
}

// Characters are UTF-16 code units here, as in Text, and the result is at most bytes.size().
size_t Charset::BytesOfChars(std::string_view bytes, size_t count) const {
  switch (kind_) {
    case Kind::kUtf16Le:
    case Kind::kUtf16Be: return std::min(bytes.size(), count * 2);
    case Kind::kUtf8: {
      size_t i = 0;
      while (count > 0 && i < bytes.size()) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // A four-byte sequence decodes to a surrogate pair and so counts as two. When only one is
        // still wanted, the count stops before it and does not split it.
        size_t units = len == 4 ? 2 : 1;
        if (units > count) break;
        i = std::min(bytes.size(), i + len);
        count -= units;
      }
      return i;
    }
    case Kind::kCodePage: {
      size_t i = 0;
      while (count > 0 && i < bytes.size()) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        // Code page 932 has single-byte katakana between its two lead ranges, so it needs a test
        // of its own. For D6 D0 61 CE C4 in 936, two characters take 2 + 1 = 3 bytes.
        bool lead = code_page_ == 932 ? ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) : (b >= 0x81 && b <= 0xFE);
        i += (lead && i + 1 < bytes.size()) ? 2 : 1;
        --count;
      }
      return i;
    }
    case Kind::kIconv: {
      // Iconv charsets offer no rule for character lengths here, so the first characters are
      // decoded, encoded again and measured.
      Text all = Decode(bytes);
      if (count >= all.size()) return bytes.size();
      return std::min(bytes.size(), Encode(TextView(all).substr(0, count)).size());
    }
  }
  return bytes.size();
}

}  // namespace dorvak::runtime
