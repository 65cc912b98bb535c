// The TextStream. A stream for reading holds the file's bytes and decodes a line at a
// time: ReadLine decodes just the line it returns, and the character reads (Read, Skip)
// take from the decoded rest of the current line. A stream for writing collects encoded
// bytes and writes them when it closes.
#include "runtime/scripting/text_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/automation/object.h"
#include "platform/codepage/codepage.h"
#include "platform/filesystem/filesystem.h"
#include "runtime/scripting/file_access.h"

namespace dorvak::runtime {
namespace {

constexpr FailureCode kClosed{52, u"Bad file name or number"};

using TextStreamInterface = DispatchInterface<Guid{0x53BAD8C1, 0xE718, 0x11CF, {0x89, 0x3D, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x99}}>;

// A stream for reading holds this much of its file at a time (more when a line is longer):
// one buffer, reused, so that a large file costs neither its size in memory nor fresh
// pages for every megabyte.
constexpr size_t kWindow = 1 << 20;

// The characters of bytes below 128, one each; false (and `out` unspecified) when there
// is a byte from 128 up, which the code page must decode. Sixteen bytes a step where the
// processor has SSE2: most lines of most files are plain ASCII, and this is the inner
// loop of ReadLine.
bool WidenAscii(std::string_view bytes, Text* out) {
  out->resize(bytes.size());
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char16_t* to = out->data();
  size_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= bytes.size(); i += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (_mm_movemask_epi8(chunk) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi8(chunk, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8), _mm_unpackhi_epi8(chunk, zero));
  }
#endif
  unsigned char high = 0;
  for (; i < bytes.size(); ++i) {
    to[i] = in[i];
    high |= in[i];
  }
  return high < 0x80;
}

class TextStream final : public DispatchImpl<TextStream, TextStreamInterface> {
 public:
  static const TypeInfo& Type();

  TextStream(std::string posix, Long mode, bool unicode) : posix_(std::move(posix)), mode_(mode), unicode_(unicode) {}
  ~TextStream() {
    if (fd_ >= 0) close(fd_);
    try {
      Commit();
    } catch (...) {
      // A stream let go of without Close has no one to tell.
    }
  }

  // Reading from `fd`, which the stream now owns.
  void StartReading(int fd) {
    fd_ = fd;
    eof_ = false;
    Ensure(3);
    if (unicode_ && data_.size() >= 2 && data_[0] == '\xFF' && data_[1] == '\xFE') pos_ = 2;
    if (!unicode_ && codepage::AnsiCodePage() == codepage::kUtf8 && data_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
  }
  // Writing: the bytes an existing Unicode file already begins with need no second mark.
  void StartWriting(bool needs_mark) {
    if (unicode_ && needs_mark) out_ = "\xFF\xFE";
  }

  Text ReadLine() {
    Reading();
    if (AtEnd()) Raise(kInputPastEnd);
    Text line;
    if (pending_at_ < pending_.size()) {
      line = pending_.substr(pending_at_);
      pending_.clear();
      pending_at_ = 0;
      if (!line.empty() && line.back() == u'\n') line.pop_back();
    } else {
      size_t end = LineEnd();
      line = Decode(pos_, end);
      pos_ = end < data_.size() ? end + Unit() : end;
    }
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    ++line_;
    column_ = 1;
    return line;
  }
  void SkipLine() { ReadLine(); }
  Text Read(Long count) {
    Reading();
    if (count < 0) Raise(failures::kInvalidCall);
    if (count > 0 && AtEnd()) Raise(kInputPastEnd);
    Text out;
    size_t left = static_cast<size_t>(count);
    while (left > 0 && !AtEnd()) {
      if (pending_at_ >= pending_.size()) FillPending();
      size_t take = std::min(left, pending_.size() - pending_at_);
      for (size_t i = 0; i < take; ++i) Advance(pending_[pending_at_ + i]);
      out.append(pending_, pending_at_, take);
      pending_at_ += take;
      left -= take;
    }
    return out;
  }
  void Skip(Long count) { Read(count); }
  Text ReadAll() {
    Reading();
    if (AtEnd()) Raise(kInputPastEnd);
    Text out = pending_.substr(pending_at_);
    pending_.clear();
    pending_at_ = 0;
    while (!eof_) Refill();
    out += Decode(pos_, data_.size());
    pos_ = data_.size();
    for (char16_t c : out) Advance(c);
    return out;
  }
  bool AtEndOfStream() {
    Reading();
    return AtEnd();
  }
  bool AtEndOfLine() {
    Reading();
    if (AtEnd()) return true;
    Ensure(Unit());
    char16_t next;
    if (pending_at_ < pending_.size()) {
      next = pending_[pending_at_];
    } else if (unicode_) {
      next = static_cast<char16_t>(static_cast<unsigned char>(data_[pos_]) |
                                   (pos_ + 1 < data_.size() ? static_cast<unsigned char>(data_[pos_ + 1]) << 8 : 0));
    } else {
      next = static_cast<unsigned char>(data_[pos_]);
    }
    return next == u'\r' || next == u'\n';
  }

  // Writing.
  void Write(const Text& text) {
    Writing();
    if (unicode_) {
      size_t at = out_.size();
      out_.resize(at + text.size() * 2);
      for (size_t i = 0; i < text.size(); ++i) {
        out_[at + 2 * i] = static_cast<char>(text[i] & 0xFF);
        out_[at + 2 * i + 1] = static_cast<char>(text[i] >> 8);
      }
    } else {
      bool ascii = true;
      for (char16_t c : text) ascii = ascii && c < 0x80;
      if (ascii) {
        for (char16_t c : text) out_.push_back(static_cast<char>(c));
      } else {
        out_ += codepage::TextToAnsi(text);
      }
    }
    for (char16_t c : text) Advance(c);
  }
  void WriteLine(const Text& text) {
    Write(text);
    Write(u"\r\n");
  }
  void WriteBlankLines(Long lines) {
    if (lines < 0) Raise(failures::kInvalidCall);
    for (Long i = 0; i < lines; ++i) Write(u"\r\n");
  }

  Long Line() const { return line_; }
  Long Column() const { return column_; }

  void Close() {
    Open();
    closed_ = true;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    Commit();
  }

 private:
  void Open() const {
    if (closed_) Raise(kClosed);
  }
  void Reading() const {
    Open();
    if (mode_ != kForReading) Raise(kBadFileMode);
  }
  void Writing() const {
    Open();
    if (mode_ == kForReading) Raise(kBadFileMode);
  }
  size_t Unit() const { return unicode_ ? 2 : 1; }
  bool AtEnd() { return pending_at_ >= pending_.size() && Ensure(1) == 0; }

  // Reads more of the file behind what is left of the window, which moves to its start.
  void Refill() {
    if (pos_ > 0) {
      data_.erase(0, pos_);
      pos_ = 0;
    }
    size_t kept = data_.size();
    data_.resize(kept + std::max(kWindow, kept));
    ssize_t n;
    do {
      n = read(fd_, data_.data() + kept, data_.size() - kept);
    } while (n < 0 && errno == EINTR);
    data_.resize(kept + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) throw fs::ErrnoFailure(errno);
    if (n == 0) eof_ = true;
  }
  // At least `n` bytes after the position unless the file ends first; how many there are.
  size_t Ensure(size_t n) {
    while (data_.size() - pos_ < n && !eof_) Refill();
    return data_.size() - pos_;
  }

  // The offset of the next line feed at or after the position, or the end, in the window
  // (which may move to find it).
  size_t LineEnd() {
    size_t searched = 0;
    while (true) {
      size_t from = pos_ + searched;
      if (!unicode_) {
        const void* hit = memchr(data_.data() + from, '\n', data_.size() - from);
        if (hit != nullptr) return static_cast<size_t>(static_cast<const char*>(hit) - data_.data());
        searched = data_.size() - pos_;
      } else {
        size_t i = from;
        for (; i + 1 < data_.size(); i += 2) {
          if (data_[i] == '\n' && data_[i + 1] == 0) return i;
        }
        searched = i - pos_;
      }
      if (eof_) return data_.size();
      Refill();
    }
  }
  Text Decode(size_t from, size_t to) const {
    std::string_view bytes(data_.data() + from, to - from);
    if (unicode_) {
      Text t(bytes.size() / 2, u'\0');
      for (size_t i = 0; i < t.size(); ++i) {
        t[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
      }
      return t;
    }
    Text t;
    return WidenAscii(bytes, &t) ? t : codepage::AnsiToText(bytes);
  }
  // The rest of the current line, its line feed included, decoded.
  void FillPending() {
    size_t end = LineEnd();
    size_t next = end < data_.size() ? end + Unit() : data_.size();
    pending_ = Decode(pos_, next);
    pending_at_ = 0;
    pos_ = next;
  }
  void Advance(char16_t c) {
    if (c == u'\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
  }

  void Commit() {
    if (mode_ == kForReading || committed_) return;
    committed_ = true;
    if (mode_ == kForWriting) {
      fs::WriteFile(FromUtf8(posix_), reinterpret_cast<const uint8_t*>(out_.data()), out_.size(), true);
      return;
    }
    int fd = open(posix_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw fs::ErrnoFailure(errno, true);
    struct stat st;
    off_t before = fstat(fd, &st) == 0 ? st.st_size : 0;
    size_t done = 0;
    while (done < out_.size()) {
      ssize_t n = write(fd, out_.data() + done, out_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int e = n < 0 ? errno : ENOSPC;
        // Nothing half appended: the file goes back to what it was.
        if (ftruncate(fd, before) != 0) {
          // The failure below is the one to report.
        }
        close(fd);
        throw fs::ErrnoFailure(e);
      }
      done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) throw fs::ErrnoFailure(errno);
  }

  std::string posix_;
  Long mode_;
  bool unicode_;
  bool closed_ = false;
  bool committed_ = false;
  int fd_ = -1;
  bool eof_ = true;
  std::string data_;  // reading: a window of the file
  size_t pos_ = 0;
  Text pending_;
  size_t pending_at_ = 0;
  std::string out_;  // writing: what Close writes
  Long line_ = 1;
  Long column_ = 1;
};

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

TextStream* T(Dispatch* s) { return static_cast<TextStream*>(s); }

constexpr ParamInfo kCount[] = {{u"Characters", V::kLong}};
constexpr ParamInfo kLines[] = {{u"Lines", V::kLong}};
constexpr ParamInfo kText[] = {{u"Text", V::kString}};
constexpr ParamInfo kOptionalText[] = {{u"Text", V::kString, false, true}};

// The members a reading loop calls come first: names are looked up in this order.
constexpr MemberInfo kMembers[] = {
    {u"AtEndOfStream", 0x2712, K::kGet, {}, V::kBoolean, {}, 3, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(T(s)->AtEndOfStream()); }},
    {u"ReadLine", 0x2715, K::kMethod, {}, V::kString, {}, 6, false,
     [](Dispatch* s, Args, Variant* r) { *r = T(s)->ReadLine(); }},
    {u"Line", 0x2710, K::kGet, {}, V::kLong, {}, 1, false, [](Dispatch* s, Args, Variant* r) { *r = T(s)->Line(); }},
    {u"Column", -529, K::kGet, {}, V::kLong, {}, 2, false, [](Dispatch* s, Args, Variant* r) { *r = T(s)->Column(); }},
    {u"AtEndOfLine", 0x2713, K::kGet, {}, V::kBoolean, {}, 4, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(T(s)->AtEndOfLine()); }},
    {u"Read", 0x2714, K::kMethod, kCount, V::kString, {}, 5, false,
     [](Dispatch* s, Args a, Variant* r) { *r = T(s)->Read(a[0].long_value()); }},
    {u"ReadAll", 0x2716, K::kMethod, {}, V::kString, {}, 7, false,
     [](Dispatch* s, Args, Variant* r) { *r = T(s)->ReadAll(); }},
    {u"Write", 0x2717, K::kMethod, kText, V::kEmpty, {}, 8, false,
     [](Dispatch* s, Args a, Variant*) { T(s)->Write(a[0].text_value()); }},
    {u"WriteLine", 0x2718, K::kMethod, kOptionalText, V::kEmpty, {}, 9, false,
     [](Dispatch* s, Args a, Variant*) { T(s)->WriteLine(a[0].text_value()); }},
    {u"WriteBlankLines", 0x2719, K::kMethod, kLines, V::kEmpty, {}, 10, false,
     [](Dispatch* s, Args a, Variant*) { T(s)->WriteBlankLines(a[0].long_value()); }},
    {u"Skip", 0x271A, K::kMethod, kCount, V::kEmpty, {}, 11, false,
     [](Dispatch* s, Args a, Variant*) { T(s)->Skip(a[0].long_value()); }},
    {u"SkipLine", 0x271B, K::kMethod, {}, V::kEmpty, {}, 12, false, [](Dispatch* s, Args, Variant*) { T(s)->SkipLine(); }},
    {u"Close", 0x271C, K::kMethod, {}, V::kEmpty, {}, 13, false, [](Dispatch* s, Args, Variant*) { T(s)->Close(); }},
};

const TypeInfo& TextStream::Type() {
  static const TypeInfo info{u"TextStream", TextStreamInterface::kIid, kMembers};
  return info;
}

bool IsUnicode(Long format) {
  if (format != kTristateTrue && format != kTristateFalse && format != kTristateUseDefault) {
    Raise(failures::kInvalidCall);
  }
  return format == kTristateTrue;
}

// Whether the file at `posix` may be written: its folder exists (else 76) and lets us
// write (else 70), and the file, when there, is not a folder or read-only (70).
void CheckWritable(const std::string& posix, bool exists) {
  if (exists) {
    if (fs::Exists(FromUtf8(posix), fs::Kind::kDirectory) || access(posix.c_str(), W_OK) != 0) {
      Raise(failures::kPermissionDenied);
    }
    return;
  }
  size_t slash = posix.find_last_of('/');
  std::string folder = slash == 0 ? "/" : posix.substr(0, slash);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Raise(failures::kPathNotFound);
  if (access(folder.c_str(), W_OK) != 0) Raise(failures::kPermissionDenied);
}

}  // namespace

Ref<Dispatch> OpenTextFile(TextView path, Long mode, bool create, Long format) {
  if (mode != kForReading && mode != kForWriting && mode != kForAppending) Raise(failures::kInvalidCall);
  bool unicode = IsUnicode(format);
  std::string posix = AllowedPath(path);
  struct stat st;
  bool exists = stat(posix.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) Raise(failures::kPermissionDenied);
  if (!exists && !create) Raise(failures::kFileNotFound);
  auto stream = MakeRef<TextStream>(posix, mode, unicode);
  if (mode == kForReading) {
    if (!exists) {
      CheckWritable(posix, false);
      fs::WriteFile(FromUtf8(posix), nullptr, 0, false);
    }
    int fd = open(posix.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw fs::ErrnoFailure(errno);
    stream->StartReading(fd);
  } else {
    CheckWritable(posix, exists);
    stream->StartWriting(mode == kForWriting || !exists || st.st_size == 0);
  }
  return Ref<Dispatch>(stream);
}

Ref<Dispatch> CreateTextFile(TextView path, bool overwrite, bool unicode) {
  std::string posix = AllowedPath(path);
  struct stat st;
  bool exists = stat(posix.c_str(), &st) == 0;
  if (exists && !overwrite) Raise(failures::kFileExists);
  if (exists && S_ISDIR(st.st_mode)) Raise(failures::kPermissionDenied);
  CheckWritable(posix, exists);
  auto stream = MakeRef<TextStream>(posix, kForWriting, unicode);
  stream->StartWriting(true);
  return Ref<Dispatch>(stream);
}

}  // namespace dorvak::runtime
