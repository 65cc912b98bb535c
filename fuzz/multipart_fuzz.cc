// Fuzz target: any body through ReadDatas and the multipart parser, then SaveAs of every
// file into the site folder (C:\site\, with the C: drive mapped to a scratch folder).
// Nothing may crash or hang, and what a script relies on holds: every File's data lies
// inside the body and its FileSize is the data's length less one, the counts agree with
// what a for-each visits, and every file that SaveAs reports saved is in the site folder
// under its FileName, with nothing else anywhere on the drive: the name from the client
// is what could lead a save elsewhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/scratch.h"
#include "platform/automation/enum_variant.h"
#include "tests/fixtures/upload_page.h"

using dorvak::fuzzing::Check;

namespace {

// How many items a for-each over the collection visits.
template <class Collection>
long Visited(Collection& collection) {
  using namespace dorvak;
  Ref<EnumVariant> e = Ref<Unknown>(collection.get_NewEnum()).template As<EnumVariant>();
  Check(static_cast<bool>(e));
  long n = 0;
  Variant item;
  uint32_t fetched = 0;
  while (e->Next(1, &item, &fetched) == 0 && fetched == 1) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dorvak;
  // The first byte picks the settings; the rest is the body.
  uint8_t knobs = size > 0 ? data[0] : 0;
  std::string body(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
  // The in-memory host's application path is C:\site\.
  const std::filesystem::path site = std::filesystem::path(fuzzing::Scratch()) / "site";
  std::filesystem::create_directory(site);
  testing::UploadPage page(body);
  if (knobs & 1) page.up->put_AllowExtName(u"txt,,bin");
  if (knobs & 2) page.up->put_FileMaxSize(static_cast<Long>(knobs) - 128);
  if (knobs & 4) page.host.SetDeliveries({static_cast<size_t>(knobs) * 13});
  page.up->put_ID(u"fuzz");
  const bool read = page.up->ReadDatas() != kFalse;
  const ByteString datas = page.up->Datas();
  Ref<upload::_Files> files = page.up->get_Files();
  Ref<upload::_Forms> forms = page.up->get_Forms();
  Check(Visited(*files) == files->get_Count());
  Check(Visited(*forms) == forms->get_Count());
  if (!read) Check(files->get_Count() == 0 && forms->get_Count() == 0);
  for (Long i = 1; i <= files->get_Count(); ++i) {
    Variant at(i);
    Ref<upload::_File> item = files->get_Item(&at);
    Check(static_cast<bool>(item));
    auto* file = static_cast<upload::File*>(item.get());
    const ByteString bytes = file->Data().Deref().ToBytes();
    Check(file->get_FileSize() == static_cast<Long>(bytes.size()) - 1);  // -1 for a part cut before its CR
    Check(bytes.data() >= datas.data() && bytes.data() + bytes.size() <= datas.data() + datas.size());
    if (i > 8 || file->SaveAs(knobs & 8 ? kTrue : kFalse, u"", u"") == kFalse) continue;
    const Text name = file->get_FileName();
    Check(name.find_first_of(u"\\/") == Text::npos && std::filesystem::is_regular_file(site / ToUtf8(name)));
    Check(static_cast<uintmax_t>(file->get_FileSize()) == std::filesystem::file_size(site / ToUtf8(name)));
  }
  page.up->OnEndPage();
  for (const std::string& path : fuzzing::Listing()) {
    Check(path == "site" || (path.rfind("site/", 0) == 0 && path.find('/', 5) == std::string::npos));
  }
  fuzzing::Clear();
  return 0;
}
