// Fuzz target: any body through ReadDatas and the multipart parser, then SaveAs of every
// file into a scratch folder. Nothing may crash, hang or write outside that folder.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/fixtures/upload_page.h"

namespace {

std::string& Scratch() {
  static std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "dorvak-fuzz-XXXXXX").string();
    return std::string(mkdtemp(pattern.data()));
  }();
  // Registered after `dir` is made, so it runs before `dir` goes.
  static const bool removed_at_exit = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(Scratch(), ignored);
  }) == 0;
  (void)removed_at_exit;
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dorvak;
  // The first byte picks the settings; the rest is the body.
  uint8_t knobs = size > 0 ? data[0] : 0;
  std::string body(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
  testing::UploadPage page(body);
  page.host.SetServerVariable(u"APPL_PHYSICAL_PATH", FromUtf8(Scratch()) + u"/");
  if (knobs & 1) page.up->put_AllowExtName(u"txt,,bin");
  if (knobs & 2) page.up->put_FileMaxSize(static_cast<Long>(knobs) - 128);
  if (knobs & 4) page.host.SetDeliveries({static_cast<size_t>(knobs) * 13});
  page.up->put_ID(u"fuzz");
  page.up->ReadDatas();
  Ref<upload::_Files> files = page.up->get_Files();
  for (Long i = 1; i <= files->get_Count() && i <= 8; ++i) {
    Variant at(i);
    Ref<upload::_File> file = files->get_Item(&at);
    if (file) file->SaveAs(knobs & 8 ? kTrue : kFalse, u"", u"");
  }
  page.up->OnEndPage();
  std::error_code ignored;
  for (auto& entry : std::filesystem::directory_iterator(Scratch(), ignored)) std::filesystem::remove_all(entry, ignored);
  return 0;
}
