// File.SaveAs and ResolveSaveDir: the content test, the directory, the two verdicts, the
// existence test and the write, each with its outcome code, in this order.
#include "platform/asp/intrinsics.h"
#include "platform/filesystem/filesystem.h"
#include "upload/frame/err_record.h"
#include "upload/results/items.h"

namespace dorvak::upload {

namespace {

constexpr TextView kSaveAsText = u"SaveAs: Err ";
constexpr TextView kSaved = u"0";
constexpr TextView kNoDirectory = u"1 ";  // followed by BasePath and one blank
constexpr TextView kExists = u"2";
constexpr TextView kExtensionRefused = u"3";
constexpr TextView kTooLarge = u"4";
constexpr TextView kNoContent = u"5";

void WriteOutcome(TextView code) { ThreadErrRecord().Description = Text(code); }

ByteString ContentOf(const Variant& data) {
  const Variant& v = data.Deref();
  return v.IsEmpty() ? ByteString() : v.ToBytes();
}

}  // namespace

Boolean File::SaveAs(Boolean OverWrite, const Text& Path, const Text& NewFileName) {
  Boolean result = kFalse;
  StopAtFirstFailure(kSaveAsText, [&] {
    const Text& name = NewFileName.empty() ? FileName_ : NewFileName;
    const ByteString content = ContentOf(Data_);
    if (content.size() == 0) return WriteOutcome(kNoContent);
    const Text directory = ResolveSaveDir(Path);
    if (IsBlank(directory)) return WriteOutcome(Text(kNoDirectory) + BasePath_ + u" ");
    const Text target = directory + name;
    if (SizeAllowed_ == kFalse) return WriteOutcome(kTooLarge);
    if (ExtAllowed_ == kFalse) return WriteOutcome(kExtensionRefused);
    // With OverWrite the write replaces an existing file (read-only ones too) in one
    // step, so nothing is deleted first; without it, a file that appears between this
    // test and the write is still reported and never replaced.
    if (OverWrite == kFalse && fs::Exists(target, fs::Kind::kFile)) return WriteOutcome(kExists);
    // Every byte but the trailing one.
    if (fs::WriteFile(target, content.data(), content.size() - 1, OverWrite != kFalse) == fs::WriteResult::kExists) {
      return WriteOutcome(kExists);
    }
    result = kTrue;
    WriteOutcome(kSaved);
  });
  const Text& outcome = ThreadErrRecord().Description;
  const bool coded = !outcome.empty() && outcome[0] >= u'0' && outcome[0] <= u'5' &&
                     (outcome.size() == 1 || outcome[1] == u' ');
  asp::NoteSave(coded ? std::string(1, static_cast<char>(outcome[0])) : std::string("error"));
  return result;
}

Text File::ResolveSaveDir(const Text& Path) const {
  const Text trimmed = Trim(Path);
  Text candidate;
  if (trimmed.empty()) {
    candidate = BasePath_;
  } else if (trimmed.find(u":\\") == 1) {  // the first ":\" begins at the second character
    candidate = trimmed;
  } else {
    // Three single passes, in this order; a pass does not repeat.
    const Text base = ReplaceAll(BasePath_ + u"\\", u"\\\\", u"\\");
    const Text joined = ReplaceAll(base + trimmed, u"\\\\", u"\\");
    candidate = ReplaceAll(joined, u"/", u"\\");
  }
  return fs::Exists(candidate, fs::Kind::kEither) ? candidate : Text();
}

}  // namespace dorvak::upload
