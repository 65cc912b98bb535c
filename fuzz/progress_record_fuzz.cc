// Fuzz target: the progress record as Progress.ID reads it from the session. The first
// byte chooses what the session holds: the rest of the input as text, or a record that
// the uploader wrote from three numbers taken from the input. Any text leaves numbers and
// an error record that a script can read (nothing else); a record the uploader wrote
// reads back as the numbers it was written from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/scratch.h"
#include "tests/fixtures/memory_host.h"
#include "upload/engine/progress_record.h"
#include "upload/frame/err_record.h"
#include "upload/progress/progress.h"

using dorvak::fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dorvak;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  testing::MemoryHost host;
  Long numbers[3] = {0, 0, 0};
  const bool written = (mode & 1) != 0 && rest.size() >= sizeof numbers;
  if (written) {
    std::memcpy(numbers, rest.data(), sizeof numbers);
    host.Values()[u"k"] = Variant(upload::ProgressRecord(numbers[0], numbers[1], numbers[2]));
  } else {
    host.Values()[u"k"] = Variant(FromUtf8(rest));
  }
  Ref<upload::Progress> p = MakeRef<upload::Progress>();
  Variant context = host.Context();
  p->OnStartPage(&context);
  p->put_ID(u"k");
  const Text& error = upload::ThreadErrRecord().Description;
  Check(error.empty() || error.rfind(u"Progress.ID: Err ", 0) == 0);
  if (written) {
    Check(error.empty());
    Check(p->get_CountByte() == numbers[0] && p->get_ReadByte() == numbers[1] && p->get_Percent() == numbers[2]);
  }
  p->OnEndPage();
  return 0;
}
