// The Stream. Its bytes live in memory; Position counts bytes in both types. Text written
// at the start of an empty stream begins with the charset's byte-order mark (UTF-8 and
// Unicode have one), and text read from the start skips that mark, so that a text saved
// and loaded again reads as it was written. SaveToFile writes the whole stream through the
// platform's safe write (a temporary file renamed into place): a failure leaves the old
// file as it was.
#include "runtime/stream/stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/automation/object.h"
#include "platform/filesystem/filesystem.h"
#include "runtime/scripting/file_access.h"
#include "runtime/stream/charset.h"

namespace dorvak::runtime {
namespace {

constexpr Long kTypeBinary = 1;
constexpr Long kTypeText = 2;
// The negative counts are commands, so Read refuses what lies below -1 and ReadText what lies
// below -2.
constexpr Long kReadAll = -1;
constexpr Long kReadLine = -2;
constexpr Long kCrLf = -1;
constexpr Long kLf = 10;
constexpr Long kCr = 13;
constexpr Long kWriteLine = 1;
constexpr Long kSaveCreateNotExist = 1;
constexpr Long kSaveCreateOverWrite = 2;
constexpr Long kStateClosed = 0;
constexpr Long kStateOpen = 1;

using StreamInterface = DispatchInterface<Guid{0x00000565, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}}>;

// pos_ never exceeds data_.size(): the subtractions and views below rely on it, and each method
// that changes either one keeps it so. Type, charset, separator and mode outlast Close and Open;
// only the bytes and the position are reset.
class Stream final : public DispatchImpl<Stream, StreamInterface> {
 public:
  static const TypeInfo& Type();

  // The dereference holds because the alias table contains the name in lower case. Charset reads
  // back as "Unicode", as spelled here.
  Stream() : charset_(*Charset::Named(u"Unicode")) {}

  void Open(const Variant& source) {
    if (open_) Raise(kAdoOpen);
    const Variant& s = source.Deref();
    // Only a stream of its own: a URL or record source is no part of this host.
    if (!s.IsMissing() && !s.IsEmpty() && !(s.IsText() && s.text_value().empty())) Raise(kAdoArguments);
    open_ = true;
    data_.clear();
    pos_ = 0;
  }
  void Close() {
    Opened();
    open_ = false;
    data_.clear();
    // clear alone would keep the capacity, and a page may hold a closed stream that once had a
    // large file in it.
    data_.shrink_to_fit();
    pos_ = 0;
  }
  Long State() const { return open_ ? kStateOpen : kStateClosed; }

  Long TypeValue() const { return type_; }
  void SetType(Long type) {
    if (type != kTypeBinary && type != kTypeText) Raise(kAdoArguments);
    // An open stream changes type only at position 0. To read written bytes as text, a page first
    // sets Position to 0 and then Type.
    if (open_ && pos_ != 0) Raise(kAdoArguments);
    type_ = type;
  }
  const Text& CharsetName() const { return charset_.name(); }
  void SetCharset(const Text& name) {
    // The bytes are not converted when the charset changes, only read differently from then on, so
    // the change is held to position 0 as for Type.
    if (open_ && pos_ != 0) Raise(kAdoArguments);
    std::optional<Charset> c = Charset::Named(name);
    if (!c) Raise(kAdoArguments);
    charset_ = std::move(*c);
  }
  Long LineSeparator() const { return separator_; }
  void SetLineSeparator(Long s) {
    if (s != kCrLf && s != kLf && s != kCr) Raise(kAdoArguments);
    separator_ = s;
  }
  Long Mode() const { return mode_; }
  void SetMode(Long m) {
    if (open_) Raise(kAdoOpen);
    mode_ = m;
  }

  Variant Size() const {
    Opened();
    return SizeValue(data_.size());
  }
  Variant Position() const {
    Opened();
    return SizeValue(pos_);
  }
  void SetPosition(double p) {
    Opened();
    // The end itself is a valid position. Negative and too large values are refused before the
    // fraction test: 2.5 becomes 2 in the cast, differs from it and is refused.
    if (p < 0 || p > static_cast<double>(data_.size()) || p != static_cast<double>(static_cast<size_t>(p))) {
      Raise(kAdoArguments);
    }
    pos_ = static_cast<size_t>(p);
  }
  bool Eos() const {
    Opened();
    return pos_ >= data_.size();
  }
  void SetEos() {
    Opened();
    // Drops everything from the position on; at position 0 this empties the stream.
    data_.resize(pos_);
  }

  Variant Read(Long count) {
    Opened();
    if (type_ != kTypeBinary) Raise(kAdoNotInContext);
    if (count < kReadAll) Raise(kAdoArguments);
    size_t left = data_.size() - pos_;
    size_t n = count == kReadAll ? left : std::min(left, static_cast<size_t>(count));
    // Null tells a page that nothing was read, at the end of the stream and for a count of 0
    // alike.
    if (n == 0) return Variant::Null();
    ByteString bytes = ByteString::Copy(reinterpret_cast<const uint8_t*>(data_.data() + pos_), n);
    pos_ += n;
    return Variant(std::move(bytes));
  }
  void Write(const Variant& buffer) {
    Opened();
    if (type_ != kTypeBinary) Raise(kAdoNotInContext);
    ByteString bytes = buffer.Deref().ToBytes();
    Put(bytes.view());
  }

  Text ReadText(Long count) {
    Opened();
    if (type_ != kTypeText) Raise(kAdoNotInContext);
    if (count < kReadLine) Raise(kAdoArguments);
    // Must come before `rest` is taken, so that the mark is neither decoded nor counted among the
    // characters asked for.
    SkipMark();
    std::string_view rest(data_.data() + pos_, data_.size() - pos_);
    if (count == kReadLine) {
      // The search runs over bytes, so the separator needs the stream's own encoding: CR LF is 0D
      // 00 0A 00 in UTF-16LE.
      std::string sep = charset_.Encode(SeparatorText());
      size_t hit = FindSeparator(rest, sep);
      if (hit == std::string_view::npos) {
        // The last line may lack a separator; all that is left is then the line.
        pos_ = data_.size();
        return charset_.Decode(rest);
      }
      // The position passes the separator but the result leaves it out: for "ab", CR, LF, "cd" in
      // a single-byte charset the hit is 2, the position moves by 4 and "ab" is returned.
      pos_ += hit + sep.size();
      return charset_.Decode(rest.substr(0, hit));
    }
    size_t take = count == kReadAll ? rest.size() : charset_.BytesOfChars(rest, static_cast<size_t>(count));
    pos_ += take;
    return charset_.Decode(rest.substr(0, take));
  }
  void SkipLine() { ReadText(kReadLine); }
  void WriteText(const Text& text, Long options) {
    Opened();
    if (type_ != kTypeText) Raise(kAdoNotInContext);
    std::string bytes;
    // Only an empty stream gets the mark; writing at position 0 over existing bytes adds none. "a"
    // written to a new Unicode stream gives FF FE 61 00 and position 4.
    if (pos_ == 0 && data_.empty()) bytes = std::string(charset_.Mark());
    bytes += charset_.Encode(text);
    if (options == kWriteLine) bytes += charset_.Encode(SeparatorText());
    Put(bytes);
  }

  void CopyTo(Dispatch* destination, Long count) {
    Opened();
    // Asking for the interface proves that the object is a Stream, which is what permits the
    // static_cast below.
    Ref<StreamInterface> dest = Ref<Dispatch>(destination).As<StreamInterface>();
    if (!dest) Raise(kAdoArguments);
    Stream* to = static_cast<Stream*>(dest.get());
    to->Opened();
    if (count < kReadAll) Raise(kAdoArguments);
    std::string_view rest(data_.data() + pos_, data_.size() - pos_);
    size_t n = rest.size();
    if (count != kReadAll) {
      // The type of the source decides what the count means: characters for text, bytes for
      // binary. SkipMark is not called here, so a mark at the position is copied and counted.
      n = type_ == kTypeText ? charset_.BytesOfChars(rest, static_cast<size_t>(count))
                             : std::min(rest.size(), static_cast<size_t>(count));
    }
    // An own copy, because the destination may be this very stream, and Put could then reallocate
    // data_ under a view of it.
    std::string bytes(rest.substr(0, n));
    pos_ += n;
    to->Put(bytes);
  }

  void LoadFromFile(const Text& path) {
    Opened();
    std::string posix = AllowedPath(path);
    int fd = open(posix.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Raise(kAdoCannotOpen);
    struct stat st;
    // POSIX lets a directory be opened read-only, so the type is checked on the descriptor that
    // will be read.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      close(fd);
      Raise(kAdoCannotOpen);
    }
    std::string bytes;
    // The size only saves reallocations; the loop reads until read answers 0, so a file that grows
    // meanwhile is still taken to its end.
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[1 << 16];
    while (true) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Raise leaves the method by an exception and nothing owns the descriptor, so it is closed
        // first.
        close(fd);
        Raise(kAdoCannotOpen);
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    // Replaced only after the whole file was read: a failed load leaves the former bytes and
    // position in place.
    data_ = std::move(bytes);
    pos_ = 0;
  }
  void SaveToFile(const Text& path, Long options) {
    Opened();
    if (options != kSaveCreateNotExist && options != kSaveCreateOverWrite) Raise(kAdoArguments);
    std::string posix = AllowedPath(path);
    fs::WriteResult result;
    try {
      // All the bytes are written wherever the position stands, and the position does not move.
      result = fs::WriteFile(FromUtf8(posix), reinterpret_cast<const uint8_t*>(data_.data()), data_.size(),
                             options == kSaveCreateOverWrite);
    } catch (const Failure& f) {
      // The stream's own number, with the system's reason beside it.
      Raise(kAdoWriteFailed.number, Text(kAdoWriteFailed.text) + u" (" + f.Description + u")");
    }
    // An existing file comes back as a result and not as an exception; a page that passed no
    // option meets this, since the member table fills in kSaveCreateNotExist.
    if (result == fs::WriteResult::kExists) Raise(kAdoWriteFailed);
  }

 private:
  static Variant SizeValue(size_t n) {
    // Sizes above 2147483647 do not fit a Long and are handed out as doubles, which is also why
    // Position is set through a double.
    if (n <= static_cast<size_t>(INT32_MAX)) return Variant(static_cast<Long>(n));
    return Variant(static_cast<double>(n));
  }
  void Opened() const {
    if (!open_) Raise(kAdoClosed);
  }
  TextView SeparatorText() const { return separator_ == kCrLf ? u"\r\n" : separator_ == kLf ? u"\n" : u"\r"; }
  void SkipMark() {
    if (pos_ != 0) return;
    std::string_view mark = charset_.Mark();
    if (!mark.empty() && std::string_view(data_).substr(0, mark.size()) == mark) pos_ = mark.size();
  }
  // The separator's offset in `rest`, on a character boundary for the two-byte charsets.
  size_t FindSeparator(std::string_view rest, std::string_view sep) const {
    // A two-byte mark identifies the UTF-16 charsets. LF is 0A 00 in UTF-16LE, and those bytes
    // also occur at offset 1 of U+0A41 U+0100 (41 0A 00 01); the odd offset shows that this is no
    // separator.
    size_t step = charset_.Mark().size() == 2 ? 2 : 1;
    for (size_t at = rest.find(sep); at != std::string_view::npos; at = rest.find(sep, at + 1)) {
      if (at % step == 0) return at;
    }
    return std::string_view::npos;
  }
  // Writes over what follows the position, growing the stream as needed.
  void Put(std::string_view bytes) {
    // Growing first lets replace cover exactly the range written: "XY" put at position 2 of
    // "abcdef" gives "abXYef" and position 4. `bytes` must not be a view of data_, which may move
    // here.
    if (pos_ + bytes.size() > data_.size()) data_.resize(pos_ + bytes.size());
    data_.replace(pos_, bytes.size(), bytes);
    pos_ += bytes.size();
  }

  bool open_ = false;
  std::string data_;
  size_t pos_ = 0;
  Long type_ = kTypeText;
  Long separator_ = kCrLf;
  Long mode_ = 0;
  Charset charset_;
};

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

Stream* St(Dispatch* s) { return static_cast<Stream*>(s); }
// Turns an argument the page left out into the member's default.
Long Number(const Variant& v, Long otherwise) { return v.IsMissing() ? otherwise : v.ToLong(); }

constexpr ParamInfo kLong[] = {{u"value", V::kLong}};
constexpr ParamInfo kDouble[] = {{u"value", V::kDouble}};
constexpr ParamInfo kText[] = {{u"value", V::kString}};
constexpr ParamInfo kCount[] = {{u"NumBytes", V::kVariant, false, true}};
constexpr ParamInfo kChars[] = {{u"NumChars", V::kVariant, false, true}};
constexpr ParamInfo kBuffer[] = {{u"Buffer", V::kVariant}};
constexpr ParamInfo kWriteText[] = {{u"Data", V::kString}, {u"Options", V::kVariant, false, true}};
// All five parameters are declared so that calls which pass them are accepted; the handler reads
// only Source.
constexpr ParamInfo kOpen[] = {{u"Source", V::kVariant, false, true},
                               {u"Mode", V::kVariant, false, true},
                               {u"Options", V::kVariant, false, true},
                               {u"UserName", V::kVariant, false, true},
                               {u"Password", V::kVariant, false, true}};
constexpr ParamInfo kCopyTo[] = {{u"DestStream", V::kObject}, {u"CharNumber", V::kVariant, false, true}};
constexpr ParamInfo kFile[] = {{u"FileName", V::kString}};
constexpr ParamInfo kSave[] = {{u"FileName", V::kString}, {u"Options", V::kVariant, false, true}};

// The two rows of a property that can be read and set share one id, as Position does with 3, while
// the slot numbers run on from row to row. Flush and Cancel have nothing to do, because each call
// has finished its work when it returns.
constexpr MemberInfo kMembers[] = {
    {u"Size", 1, K::kGet, {}, V::kVariant, {}, 1, false, [](Dispatch* s, Args, Variant* r) { *r = St(s)->Size(); }},
    {u"EOS", 2, K::kGet, {}, V::kBoolean, {}, 2, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(St(s)->Eos()); }},
    {u"Position", 3, K::kGet, {}, V::kVariant, {}, 3, false,
     [](Dispatch* s, Args, Variant* r) { *r = St(s)->Position(); }},
    {u"Position", 3, K::kLet, kDouble, V::kEmpty, {}, 4, false,
     [](Dispatch* s, Args a, Variant*) { St(s)->SetPosition(a[0].double_value()); }},
    {u"Type", 4, K::kGet, {}, V::kLong, {}, 5, false, [](Dispatch* s, Args, Variant* r) { *r = St(s)->TypeValue(); }},
    {u"Type", 4, K::kLet, kLong, V::kEmpty, {}, 6, false,
     [](Dispatch* s, Args a, Variant*) { St(s)->SetType(a[0].long_value()); }},
    {u"LineSeparator", 5, K::kGet, {}, V::kLong, {}, 7, false,
     [](Dispatch* s, Args, Variant* r) { *r = St(s)->LineSeparator(); }},
    {u"LineSeparator", 5, K::kLet, kLong, V::kEmpty, {}, 8, false,
     [](Dispatch* s, Args a, Variant*) { St(s)->SetLineSeparator(a[0].long_value()); }},
    {u"State", 6, K::kGet, {}, V::kLong, {}, 9, false, [](Dispatch* s, Args, Variant* r) { *r = St(s)->State(); }},
    {u"Mode", 7, K::kGet, {}, V::kLong, {}, 10, false, [](Dispatch* s, Args, Variant* r) { *r = St(s)->Mode(); }},
    {u"Mode", 7, K::kLet, kLong, V::kEmpty, {}, 11, false,
     [](Dispatch* s, Args a, Variant*) { St(s)->SetMode(a[0].long_value()); }},
    {u"Charset", 8, K::kGet, {}, V::kString, {}, 12, false,
     [](Dispatch* s, Args, Variant* r) { *r = St(s)->CharsetName(); }},
    {u"Charset", 8, K::kLet, kText, V::kEmpty, {}, 13, false,
     [](Dispatch* s, Args a, Variant*) { St(s)->SetCharset(a[0].text_value()); }},
    {u"Read", 9, K::kMethod, kCount, V::kVariant, {}, 14, false,
     [](Dispatch* s, Args a, Variant* r) { *r = St(s)->Read(Number(a[0], kReadAll)); }},
    {u"Open", 10, K::kMethod, kOpen, V::kEmpty, {}, 15, false, [](Dispatch* s, Args a, Variant*) { St(s)->Open(a[0]); }},
    {u"Close", 11, K::kMethod, {}, V::kEmpty, {}, 16, false, [](Dispatch* s, Args, Variant*) { St(s)->Close(); }},
    {u"SkipLine", 12, K::kMethod, {}, V::kEmpty, {}, 17, false, [](Dispatch* s, Args, Variant*) { St(s)->SkipLine(); }},
    {u"Write", 13, K::kMethod, kBuffer, V::kEmpty, {}, 18, false,
     [](Dispatch* s, Args a, Variant*) { St(s)->Write(a[0]); }},
    {u"SetEOS", 14, K::kMethod, {}, V::kEmpty, {}, 19, false, [](Dispatch* s, Args, Variant*) { St(s)->SetEos(); }},
    {u"CopyTo", 15, K::kMethod, kCopyTo, V::kEmpty, {}, 20, false,
     [](Dispatch* s, Args a, Variant*) { St(s)->CopyTo(a[0].dispatch_value(), Number(a[1], kReadAll)); }},
    {u"Flush", 16, K::kMethod, {}, V::kEmpty, {}, 21, false, [](Dispatch*, Args, Variant*) {}},
    {u"SaveToFile", 17, K::kMethod, kSave, V::kEmpty, {}, 22, false,
     [](Dispatch* s, Args a, Variant*) { St(s)->SaveToFile(a[0].text_value(), Number(a[1], kSaveCreateNotExist)); }},
    {u"LoadFromFile", 18, K::kMethod, kFile, V::kEmpty, {}, 23, false,
     [](Dispatch* s, Args a, Variant*) { St(s)->LoadFromFile(a[0].text_value()); }},
    {u"ReadText", 19, K::kMethod, kChars, V::kString, {}, 24, false,
     [](Dispatch* s, Args a, Variant* r) { *r = St(s)->ReadText(Number(a[0], kReadAll)); }},
    {u"WriteText", 20, K::kMethod, kWriteText, V::kEmpty, {}, 25, false,
     [](Dispatch* s, Args a, Variant*) { St(s)->WriteText(a[0].text_value(), Number(a[1], 0)); }},
    {u"Cancel", 21, K::kMethod, {}, V::kEmpty, {}, 26, false, [](Dispatch*, Args, Variant*) {}},
};

constexpr BuiltinClass kClasses[] = {
    {u"ADODB.Stream", &MakeStream},
};

}  // namespace

const TypeInfo& Stream::Type() {
  static const TypeInfo info{u"_Stream", StreamInterface::kIid, kMembers};
  return info;
}

Ref<Dispatch> MakeStream() { return Ref<Dispatch>(MakeRef<Stream>()); }

std::span<const BuiltinClass> StreamClasses() { return kClasses; }

}  // namespace dorvak::runtime
