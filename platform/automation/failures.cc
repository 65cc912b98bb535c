// Raising failures from the table.
#include "platform/automation/failures.h"

namespace dorvak {

// Throws failures built from the table or from a number and text, and maps the exception in flight
// back to a Failure.
void Raise(const FailureCode& code) { throw MakeFailure(code); }

Failure CurrentFailure() noexcept {
  try {
    // Rethrows the current exception to sort it by type, so this must run inside a catch block;
    // elsewhere a bare throw terminates the process.
    throw;
  } catch (const Failure& f) {
    return f;
  } catch (const std::bad_alloc&) {
    return MakeFailure(failures::kOutOfMemory);
  } catch (...) {
    return MakeFailure(failures::kInternal);
  }
}

void Raise(Long number, Text description) { throw Failure{number, std::move(description)}; }

}  // namespace dorvak
