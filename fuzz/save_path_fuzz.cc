// Fuzz target: the folder and name a page gives SaveAs, and the file name from the client,
// through ResolveSaveDir and SaveAs, with the C: drive mapped to a scratch folder that
// holds the site (C:\site\) and a folder beside it. The input is three texts separated by
// NUL: the page's path, its new file name, the client's file name (as it appears in the
// body), after one byte of settings. Whatever they are, a folder that ResolveSaveDir
// names is inside the drive, a saved file is where the folder and the name say, and
// nothing appears outside the drive, however many ".." the texts hold.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/scratch.h"
#include "platform/filesystem/filesystem.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/fixtures/upload_page.h"

using dorvak::fuzzing::Check;

namespace {

bool Inside(const std::string& path, const std::string& folder) {
  std::error_code ignored;
  const std::string real = std::filesystem::weakly_canonical(path, ignored).string();
  return real == folder || real.rfind(folder + "/", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dorvak;
  namespace stdfs = std::filesystem;
  const std::string& scratch = fuzzing::Scratch();
  const std::string drive = scratch + "/drive";
  static const bool setup = [&] {
    // The drive, and a working folder beside it that must stay empty: a path that
    // escaped the drive's mapping would land there.
    stdfs::create_directories(drive);
    stdfs::create_directories(scratch + "/cwd");
    Check(chdir((scratch + "/cwd").c_str()) == 0);
    fs::MapDrive(u'C', drive);
    return true;
  }();
  (void)setup;
  stdfs::create_directories(drive + "/site/up");
  stdfs::create_directories(drive + "/other");

  std::string rest(reinterpret_cast<const char*>(data), size);
  const uint8_t knobs = rest.empty() ? 0 : static_cast<uint8_t>(rest[0]);
  if (!rest.empty()) rest.erase(0, 1);
  const Text path = FromUtf8(fuzzing::NextPiece(rest));
  const Text new_name = FromUtf8(fuzzing::NextPiece(rest));
  const std::string client_name = fuzzing::NextPiece(rest);

  testing::UploadPage page(testing::MultipartBody("b").File("f", client_name, "content").Build());
  page.up->ReadDatas();
  Variant first(1);
  Ref<upload::_File> item = page.up->get_Files()->get_Item(&first);
  if (item) {
    auto* file = static_cast<upload::File*>(item.get());
    // A folder the file system refuses to look at (a name too long, say) is a failure
    // that SaveAs reports like any other.
    Text folder;
    bool looked = true;
    try {
      folder = file->ResolveSaveDir(path);
    } catch (...) {
      looked = false;
    }
    if (!IsBlank(folder)) {
      const std::optional<std::string> posix = fs::ToPosix(folder);
      Check(posix.has_value() && Inside(*posix, drive));
    }
    const Text name = new_name.empty() ? file->get_FileName() : new_name;
    const bool saved = file->SaveAs(knobs & 1 ? kTrue : kFalse, path, new_name) != kFalse;
    Check(looked || !saved);
    if (saved) {
      const std::optional<std::string> target = fs::ToPosix(folder + name);
      Check(target.has_value() && Inside(*target, drive) && stdfs::is_regular_file(*target));
    }
  }
  page.up->OnEndPage();
  for (const std::string& entry : fuzzing::Listing()) {
    Check(entry == "drive" || entry == "cwd" || entry.rfind("drive/", 0) == 0);
  }
  std::error_code ignored;
  for (auto& entry : stdfs::directory_iterator(drive, ignored)) stdfs::remove_all(entry, ignored);
  return 0;
}
