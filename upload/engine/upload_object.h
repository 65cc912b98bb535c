// UpLoad, the object a page creates to receive a multipart/form-data upload: its settings,
// the host objects it holds between its page hooks, the body buffer, the progress counters
// and the two collections that receive the parsed body. Reading the body is in
// body_reader.cc, parsing it in multipart_parser.cc.
#ifndef DORVAK_UPLOAD_ENGINE_UPLOAD_OBJECT_H_
#define DORVAK_UPLOAD_ENGINE_UPLOAD_OBJECT_H_

#include <memory>

#include "platform/asp/intrinsics.h"
#include "upload/results/collections.h"

namespace dorvak::upload {

namespace multipart {
class Searcher;
}

class UpLoad final : public ComponentObject<UpLoad, _UpLoad> {
 public:
  // The read count that every chunk asks the host for.
  static constexpr Long kChunkSize = 3096;

  void OnStartPage(Variant* PassedScriptingContext) override;
  void OnEndPage() override;
  Text get_ErrDescription() override;
  Long get_ProgressPercent() override { return ProgressPercent_; }
  Long get_Progress() override { return Progress_; }
  Ref<_Forms> get_Forms() override;
  Ref<_Files> get_Files() override;
  Text get_AllowExtName() override { return AllowExtName_; }
  void put_AllowExtName(const Text& value) override { AllowExtName_ = value; }
  Long get_FileMaxSize() override { return FileMaxSize_; }
  void put_FileMaxSize(Long value) override { FileMaxSize_ = value; }
  Boolean ReadDatas() override;
  void put_ID(const Text& value) override;

  // The parser and its helpers; internal to the component.
  void ReadForm();
  Text BytesToText(const ByteString& bytes) const;
  static Text GetFileName(const Text& path);
  static Text GetExtName(const Text& name);
  Boolean IsAllowedExt(const Text& ext) const;

  // The body buffer (its last byte is the trailing zero) and the last record stored.
  ByteString Datas() const { return Datas_ ? ByteString(Datas_) : ByteString(); }
  // A body already in memory as Datas, for ReadForm alone (a benchmark of the parser).
  void TakeDatas(std::shared_ptr<ByteBuffer> datas) { Datas_ = std::move(datas); }
  const Text& ProgressText() const { return ProgressText_; }

 private:
  void ReadPart(const ByteString& datas, Long start, Long length, const multipart::Searcher& blank_line);

  Text ProgressText_;
  Text ID_;
  // Filled only by ReadDatas before the parser slices it; every read makes a new one, so
  // the Files that hold slices of an earlier body keep theirs.
  std::shared_ptr<ByteBuffer> Datas_;
  Text AllowExtName_;
  Long FileMaxSize_ = 0;
  Text AppPath_;
  Ref<Files> Files_;
  Ref<Forms> Forms_;
  Long Progress_ = 0;
  Long ProgressPercent_ = 0;
  Ref<asp::ScriptingContext> ScriptingContext_;
  Ref<asp::Request> Request_;
  Ref<asp::Session> Session_;
};

}  // namespace dorvak::upload

#endif  // DORVAK_UPLOAD_ENGINE_UPLOAD_OBJECT_H_
