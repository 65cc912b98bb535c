// File.SaveAs and ResolveSaveDir: the content test, the directory, the two verdicts, the
// existence test and the write, each with its outcome code, in this order.
#include "platform/asp/intrinsics.h"
#include "platform/filesystem/filesystem.h"
#include "upload/frame/err_record.h"
#include "upload/results/items.h"

namespace dorvak::upload {

namespace {

constexpr TextView kSaveAsText = u"SaveAs: Err ";
// Each outcome's code, as ErrDescription says it, and as the host's count of saves has it.
struct Outcome {
  TextView code;
  asp::SaveOutcome noted;
};
constexpr Outcome kSaved{u"0", asp::SaveOutcome::kSaved};
constexpr Outcome kNoDirectory{u"1 ", asp::SaveOutcome::kNoDirectory};  // followed by BasePath and one blank
constexpr Outcome kExists{u"2", asp::SaveOutcome::kExists};
constexpr Outcome kExtensionRefused{u"3", asp::SaveOutcome::kExtensionRefused};
constexpr Outcome kTooLarge{u"4", asp::SaveOutcome::kTooLarge};
constexpr Outcome kNoContent{u"5", asp::SaveOutcome::kNoContent};

ByteString ContentOf(const Variant& data) {
  const Variant& v = data.Deref();
  return v.IsEmpty() ? ByteString() : v.ToBytes();
}

}  // namespace

Boolean File::SaveAs(Boolean OverWrite, const Text& Path, const Text& NewFileName) {
  Boolean result = kFalse;
  // A failure (the write's) leaves it as it is.
  asp::SaveOutcome noted = asp::SaveOutcome::kFailed;
  auto write_outcome = [&noted](const Outcome& outcome, TextView after = u"") {
    ThreadErrRecord().Description = Text(outcome.code) + Text(after);
    noted = outcome.noted;
  };
  StopAtFirstFailure(kSaveAsText, [&] {
    const Text& name = NewFileName.empty() ? FileName_ : NewFileName;
    const ByteString content = ContentOf(Data_);
    if (content.size() == 0) return write_outcome(kNoContent);
    const Text directory = ResolveSaveDir(Path);
    if (IsBlank(directory)) return write_outcome(kNoDirectory, BasePath_ + u" ");
    const Text target = directory + name;
    if (SizeAllowed_ == kFalse) return write_outcome(kTooLarge);
    if (ExtAllowed_ == kFalse) return write_outcome(kExtensionRefused);
    // With OverWrite the write replaces an existing file (read-only ones too) in one
    // step, so nothing is deleted first; without it, a file that appears between this
    // test and the write is still reported and never replaced.
    if (OverWrite == kFalse && fs::Exists(target, fs::Kind::kFile)) return write_outcome(kExists);
    // Every byte but the trailing one.
    if (fs::WriteFile(target, content.data(), content.size() - 1, OverWrite != kFalse) == fs::WriteResult::kExists) {
      return write_outcome(kExists);
    }
    result = kTrue;
    write_outcome(kSaved);
  });
  asp::NoteSave(noted);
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
