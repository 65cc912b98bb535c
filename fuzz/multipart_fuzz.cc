// Fuzz target: any body through ReadDatas and the multipart parser, then SaveAs of every
// file into the site folder (C:\site\, with the C: drive mapped to a scratch folder).
// Nothing may crash or hang; every file that SaveAs reports saved must be in the site
// folder under its FileName, and nothing else may appear anywhere on the drive: the name
// from the client is what could lead a save elsewhere.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/filesystem/filesystem.h"
#include "tests/fixtures/upload_page.h"

namespace {

std::string& Scratch() {
  static std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "dorvak-fuzz-XXXXXX").string();
    std::string made = mkdtemp(pattern.data());
    dorvak::fs::MapDrive(u'C', made);
    return made;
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
  // The in-memory host's application path is C:\site\.
  const std::filesystem::path site = std::filesystem::path(Scratch()) / "site";
  std::filesystem::create_directory(site);
  testing::UploadPage page(body);
  if (knobs & 1) page.up->put_AllowExtName(u"txt,,bin");
  if (knobs & 2) page.up->put_FileMaxSize(static_cast<Long>(knobs) - 128);
  if (knobs & 4) page.host.SetDeliveries({static_cast<size_t>(knobs) * 13});
  page.up->put_ID(u"fuzz");
  page.up->ReadDatas();
  Ref<upload::_Files> files = page.up->get_Files();
  for (Long i = 1; i <= files->get_Count() && i <= 8; ++i) {
    Variant at(i);
    Ref<upload::_File> file = files->get_Item(&at);
    if (!file || file->SaveAs(knobs & 8 ? kTrue : kFalse, u"", u"") == kFalse) continue;
    const Text name = file->get_FileName();
    if (name.find_first_of(u"\\/") != Text::npos || !std::filesystem::is_regular_file(site / ToUtf8(name))) {
      std::abort();
    }
  }
  page.up->OnEndPage();
  std::error_code ignored;
  for (auto& entry : std::filesystem::recursive_directory_iterator(Scratch(), ignored)) {
    const bool file_in_site = entry.path().parent_path() == site && !entry.is_directory();
    if (entry.path() != site && !file_in_site) std::abort();
  }
  for (auto& entry : std::filesystem::directory_iterator(Scratch(), ignored)) std::filesystem::remove_all(entry, ignored);
  return 0;
}
