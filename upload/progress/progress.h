// Progress, the object another page of the same session creates to watch an upload: each
// assignment of ID reads the progress record once and keeps its three numbers.
#ifndef DORVAK_UPLOAD_PROGRESS_PROGRESS_H_
#define DORVAK_UPLOAD_PROGRESS_PROGRESS_H_

#include "platform/asp/intrinsics.h"
#include "upload/frame/automation.h"
#include "upload/frame/component_object.h"

namespace dorvak::upload {

class Progress final : public ComponentObject<Progress, _Progress> {
 public:
  void OnStartPage(Variant* PassedScriptingContext) override;
  void OnEndPage() override;
  // The getters return what the last ID assignment left; they never read the session.
  Long get_Percent() override { return Percent_; }
  Long get_ReadByte() override { return ReadByte_; }
  Long get_CountByte() override { return CountByte_; }
  void put_ID(const Text& value) override;

 private:
  Text ID_;
  Long CountByte_ = 0;
  Long ReadByte_ = 0;
  Long Percent_ = 0;
  Ref<asp::ScriptingContext> ScriptingContext_;
  Ref<asp::Session> Session_;
};

}  // namespace dorvak::upload

#endif  // DORVAK_UPLOAD_PROGRESS_PROGRESS_H_
