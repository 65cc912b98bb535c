// Fuzz target: VBScript pages. The input is a page's code; it either compiles or fails
// with a page error, and a page that compiles runs to its end or to an error of its own,
// whatever it does: no crash, no hang (the run control stops it at once), and no more
// memory than the engine's limits on one text and one array allow.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/scratch.h"
#include "host/engines/engine.h"

using dorvak::fuzzing::Check;

namespace {

using namespace dorvak;

class Scope final : public host::PageScope {
 public:
  const std::vector<std::pair<std::string, Ref<Dispatch>>>& Globals() override { return globals_; }
  void WriteLiteral(size_t) override {}
  void WriteValue(const Variant&) override {}
  // A timeout of zero: the first check of a loop or a call after a few iterations stops it.
  host::RunControl& control() override { return control_; }

 private:
  std::vector<std::pair<std::string, Ref<Dispatch>>> globals_;
  host::RunControl control_{std::chrono::seconds(0)};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const host::Engine* engine = host::EngineFor("VBScript");
  host::PageSource source;
  source.blocks = {{host::Block::kCode, std::string(reinterpret_cast<const char*>(data), size)}};
  source.name = "fuzz.asp";
  for (int line = 1; line <= 1 + static_cast<int>(size); ++line) source.lines.push_back({"fuzz.asp", line});
  std::shared_ptr<const host::Program> program;
  try {
    program = engine->Compile(source);
  } catch (const host::PageError& e) {
    Check(e.where.file == "fuzz.asp");
    return 0;
  }
  Scope scope;
  scope.control().Start();
  std::optional<host::PageError> error = engine->Run(*program, scope);
  if (error) Check(error->where.file == "fuzz.asp");
  return 0;
}
