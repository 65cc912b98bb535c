// ReadForm and its helpers: the body's first line is the delimiter, every part ends with the
// CR in front of the next delimiter, and header text and field values are decoded with the
// double-byte rule over the host's ANSI code page. File contents stay bytes, sliced from
// Datas without a copy.
#include "upload/engine/multipart_parser.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage/codepage.h"
#include "upload/engine/upload_object.h"

namespace dorvak::upload {

namespace multipart {

namespace {

void CheckStart(Long start) {
  if (start < 1) Raise(failures::kInvalidCall);
}

}  // namespace

Long Find(Long start, const ByteString& haystack, std::string_view needle) {
  CheckStart(start);
  const auto size = static_cast<Long>(haystack.size());
  if (size == 0 || start > size) return 0;
  const uint8_t* base = haystack.data();
  const void* hit = memmem(base + (start - 1), static_cast<size_t>(size - start + 1), needle.data(), needle.size());
  return hit == nullptr ? 0 : static_cast<Long>(static_cast<const uint8_t*>(hit) - base) + 1;
}

Long Find(Long start, TextView haystack, TextView needle) {
  CheckStart(start);
  const auto size = static_cast<Long>(haystack.size());
  if (size == 0 || start > size) return 0;
  size_t hit = haystack.find(needle, static_cast<size_t>(start - 1));
  return hit == TextView::npos ? 0 : static_cast<Long>(hit) + 1;
}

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

Text Slice(TextView s, Long start, Long length) {
  CheckStart(start);
  if (length < 0) Raise(failures::kInvalidCall);
  if (static_cast<size_t>(start - 1) >= s.size()) return Text();
  return Text(s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length)));
}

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
using multipart::Slice;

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

}  // namespace

void UpLoad::ReadForm() {
  StopAtFirstFailure(kReadFormText, [&] {
    const ByteString datas = Datas();
    const Long c = Find(1, datas, kCrLf);
    const ByteString delimiter = multipart::Prefix(datas, CheckedSub(c, 1));
    const Long L = CheckedSub(c, 1);
    if (L == 0) return;
    Long b = 1;
    while (true) {
      const Long n = Find(CheckedAdd(b, L), datas, delimiter.view());
      if (n == 0) return;
      const Long start = CheckedAdd(b, L);
      ReadPart(Slice(datas, start, CheckedSub(CheckedSub(n, start), 1)));
      b = n;
      asp::Yield();
    }
  });
}

void UpLoad::ReadPart(const ByteString& part) {
  const Long h = Find(1, part, kBlankLine);
  const Long content = CheckedAdd(h, 4);
  // One byte past the blank line: BytesToText never converts the last byte by itself. The
  // header goes to the code page's bytes and back; ASCII is itself in every code page the
  // host accepts, so a header of ASCII alone is already what that gives.
  Text header = BytesToText(Slice(part, 1, content));
  if (!std::all_of(header.begin(), header.end(), [](char16_t ch) { return ch < 0x80; })) {
    header = codepage::AnsiToText(codepage::TextToAnsi(header));
  }
  const Long k = Find(1, header, kNameMarker);
  if (k == 0) return;
  const Long s = CheckedAdd(k, static_cast<Long>(kNameMarker.size()));
  const Long q = Find(s, header, kQuote);
  const Text name = Slice(header, s, CheckedSub(q, s));
  const Long f = Find(1, header, kFileNameMarker);
  if (f == 0) {
    Held(Forms_)->Add(name, BytesToText(Slice(part, content)), name);
    return;
  }
  const ByteString data = Slice(part, content);
  const Long path_start = CheckedAdd(f, static_cast<Long>(kFileNameMarker.size()));
  const Long path_end = Find(path_start, header, kQuote);
  const Text path = Slice(header, path_start, CheckedSub(path_end, path_start));
  const Text file_name = GetFileName(path);
  const Text ext_name = GetExtName(file_name);
  Ref<File> file = Held(Files_)->Add(name, file_name, ext_name, Variant(data));
  Held(file)->SetFileSize(CheckedSub(static_cast<Long>(data.size()), 1));
  const Long size = file->get_FileSize();
  file->SetSizeAllowed(ToBooleanValue(FileMaxSize_ == 0 || size < FileMaxSize_));
  file->SetExtAllowed(IsAllowedExt(ext_name));
  file->SetBasePath(AppPath_);
}

Text UpLoad::BytesToText(const ByteString& bytes) const {
  const Long e = CheckedSub(static_cast<Long>(bytes.size()), 1);
  // In UTF-8 (code page 65001) the bytes before the last are whole sequences of one to
  // four bytes; what is not one becomes U+FFFD a byte.
  if (codepage::AnsiCodePage() == codepage::kUtf8) {
    return e > 0 ? FromUtf8(bytes.view().substr(0, static_cast<size_t>(e))) : Text();
  }
  // Counted with checked 32-bit integers, so that values of any length the body can hold
  // convert. The last byte is never converted by itself; a lead byte always takes the
  // next byte as its trail, even when that is the last.
  // A lead byte at the last place before the end takes the last byte, which is there, so
  // no read goes past the bytes.
  if (e <= 0) return Text();
  const uint8_t* p = bytes.data();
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
