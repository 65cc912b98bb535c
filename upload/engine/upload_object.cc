// UpLoad's page hooks and properties. None of them treats failures: a failure ends the
// member with the steps before it done and reaches the caller.
#include "upload/engine/upload_object.h"

#include "upload/engine/progress_record.h"
#include "upload/frame/page_host.h"

namespace dorvak::upload {

namespace {
constexpr TextView kAppPathVariable = u"APPL_PHYSICAL_PATH";
}

void UpLoad::OnStartPage(Variant* PassedScriptingContext) {
  Files_ = MakeRef<Files>();
  Forms_ = MakeRef<Forms>();
  ID_.clear();
  ScriptingContext_ = page_host::Context(PassedScriptingContext);
  Request_ = page_host::RequestOf(ScriptingContext_.get());
  Session_ = page_host::SessionOf(ScriptingContext_.get());
  AppPath_ = page_host::ServerVariable(Request_.get(), kAppPathVariable).ToText();
}

void UpLoad::OnEndPage() {
  Datas_ = std::make_shared<ByteBuffer>(1, uint8_t{0});
  // The record goes while the session is still held.
  if (!IsBlank(ID_)) page_host::RemoveValue(Session_.get(), ID_);
  ScriptingContext_.Reset();
  Request_.Reset();
  Session_.Reset();
  Files_.Reset();
  Forms_.Reset();
}

Text UpLoad::get_ErrDescription() { return ThreadErrRecord().Description; }

Ref<_Forms> UpLoad::get_Forms() {
  if (!Forms_) Forms_ = MakeRef<Forms>();
  return Forms_;
}

Ref<_Files> UpLoad::get_Files() {
  if (!Files_) Files_ = MakeRef<Files>();
  return Files_;
}

void UpLoad::put_ID(const Text& value) {
  ID_ = value;
  if (IsBlank(ID_)) return;
  ProgressText_ = Text(kUploaderPlaceholder);
  page_host::StoreValue(Session_.get(), ID_, ProgressText_);
}

}  // namespace dorvak::upload
