// ADODB.Stream: bytes in memory, read and written as binary data or as text in a
// character set, loaded from and saved to files.
#ifndef DORVAK_RUNTIME_STREAM_STREAM_H_
#define DORVAK_RUNTIME_STREAM_STREAM_H_

#include <span>

#include "runtime/classes.h"

namespace dorvak::runtime {

inline constexpr FailureCode kAdoArguments{
    3001, u"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another."};
inline constexpr FailureCode kAdoCannotOpen{3002, u"File could not be opened."};
inline constexpr FailureCode kAdoWriteFailed{3004, u"Write to file failed."};
inline constexpr FailureCode kAdoNotInContext{3219, u"Operation is not allowed in this context."};
inline constexpr FailureCode kAdoClosed{3704, u"Operation is not allowed when the object is closed."};
inline constexpr FailureCode kAdoOpen{3705, u"Operation is not allowed when the object is open."};

Ref<Dispatch> MakeStream();

// ADODB.Stream.
std::span<const BuiltinClass> StreamClasses();

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_STREAM_STREAM_H_
