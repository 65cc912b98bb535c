// Raising failures from the table.
#include "platform/automation/failures.h"

namespace dorvak {

void Raise(const FailureCode& code) { throw MakeFailure(code); }

void Raise(Long number, Text description) { throw Failure{number, std::move(description)}; }

}  // namespace dorvak
