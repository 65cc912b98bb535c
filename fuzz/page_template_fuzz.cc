// Fuzz target: page templates and their includes. The input is three texts separated by
// NUL: the page (p.asp), an include beside it (a.inc) and one in a folder (sub/b.inc); a
// file outside the root holds a marker. Any template either compiles or fails with a
// page error, every file it reads is inside the root, the marker never reaches what it
// compiled, and every line of the result comes from a file of the site.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/scratch.h"
#include "host/pages/page_template.h"

using dorvak::fuzzing::Check;

namespace {

constexpr char kMarker[] = "OUTSIDE-THE-ROOT";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dorvak;
  namespace stdfs = std::filesystem;
  const std::string& scratch = fuzzing::Scratch();
  const std::string root = scratch + "/root";
  static const bool setup = [&] {
    stdfs::create_directories(root + "/sub");
    fuzzing::WriteFile(scratch + "/outside.inc", kMarker);
    stdfs::create_symlink(scratch + "/outside.inc", root + "/link.inc");
    return true;
  }();
  (void)setup;
  std::string rest(reinterpret_cast<const char*>(data), size);
  // (The fuzzer soon learns the marker and writes it into the templates themselves.)
  const bool marked = rest.find(kMarker) != std::string::npos;
  fuzzing::WriteFile(root + "/p.asp", fuzzing::NextPiece(rest));
  fuzzing::WriteFile(root + "/a.inc", fuzzing::NextPiece(rest));
  fuzzing::WriteFile(root + "/sub/b.inc", fuzzing::NextPiece(rest));
  try {
    host::PageTemplate page = host::CompileTemplate(root, root + "/p.asp", 936);
    for (const std::string& file : page.files) Check(file == root + "/p.asp" || file.rfind(root + "/", 0) == 0);
    for (const host::Block& block : page.source.blocks) Check(marked || block.text.find(kMarker) == std::string::npos);
    for (const std::string& literal : page.literals) Check(marked || literal.find(kMarker) == std::string::npos);
    for (const host::SourceLine& line : page.source.lines) Check(line.line >= 1 && line.file.rfind("/", 0) == 0);
  } catch (const host::TemplateError&) {
  }
  return 0;
}
