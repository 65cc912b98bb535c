// Progress: its page hooks and the ID setter, which carries on past every failing step.
#include "upload/progress/progress.h"

#include "upload/engine/progress_record.h"
#include "upload/frame/err_record.h"
#include "upload/frame/page_host.h"

namespace dorvak::upload {

namespace {

// Turns a stored progress text into three numbers. OnStartPage obtains the session, put_ID reads
// and splits the text, and each piece is converted in a step of its own.
constexpr TextView kProgressIdText = u"Progress.ID: Err ";

const Text& Piece(const std::vector<Text>& pieces, size_t index) {
  if (index >= pieces.size()) Raise(failures::kSubscript);
  return pieces[index];
}

}  // namespace

void Progress::OnStartPage(Variant* PassedScriptingContext) {
  ScriptingContext_ = page_host::Context(PassedScriptingContext);
  Session_ = page_host::SessionOf(ScriptingContext_.get());
}

void Progress::OnEndPage() {
  ScriptingContext_.Reset();
  Session_.Reset();
}

void Progress::put_ID(const Text& value) {
  CarryOn way(kProgressIdText);
  way.Step([&] { ID_ = value; });
  // An empty ID leaves the numbers as they were, with a cleared record.
  if (!ID_.empty()) {
    Variant stored;
    way.Step([&] { stored = page_host::ReadValue(Session_.get(), ID_); });
    std::vector<Text> pieces;
    way.Step([&] {
      Text record = stored.ToText();
      // After a failed read `stored` is still empty, so the placeholder's numbers are taken while
      // the failure stays recorded.
      if (IsBlank(record)) record = Text(kReaderPlaceholder);
      pieces = SplitRecord(record);
    });
    // Separate steps: "x,2,3" keeps the old count but still updates the other two.
    way.Step([&] { CountByte_ = Variant(Piece(pieces, 0)).ToLong(); });
    way.Step([&] { ReadByte_ = Variant(Piece(pieces, 1)).ToLong(); });
    way.Step([&] { Percent_ = Variant(Piece(pieces, 2)).ToLong(); });
  }
  way.Describe();
}

}  // namespace dorvak::upload
