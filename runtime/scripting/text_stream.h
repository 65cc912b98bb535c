// TextStream: a text file read line by line or character by character, or written, in
// the host's ANSI code page or in Unicode (UTF-16, little-endian, with its byte-order
// mark). What a stream writes reaches the file when it is closed (or let go of), in one
// step: a new or replaced file appears whole or not at all, and an append that fails (a
// full disk) is cut back, so that a failure never leaves half a text behind.
#ifndef DORVAK_RUNTIME_SCRIPTING_TEXT_STREAM_H_
#define DORVAK_RUNTIME_SCRIPTING_TEXT_STREAM_H_

#include "platform/automation/dispatch.h"

namespace dorvak::runtime {

inline constexpr Long kForReading = 1;
inline constexpr Long kForWriting = 2;
inline constexpr Long kForAppending = 8;
inline constexpr Long kTristateTrue = -1;       // Unicode
inline constexpr Long kTristateFalse = 0;       // ASCII: the host's code page
inline constexpr Long kTristateUseDefault = -2;  // the system's default: ASCII here

inline constexpr FailureCode kBadFileMode{54, u"Bad file mode"};
inline constexpr FailureCode kInputPastEnd{62, u"Input past end of file"};

// Opens the file at `path` (a page's path; checked here): `create` makes a missing file,
// else a missing one is 53. `format` is one of the Tristate values.
Ref<Dispatch> OpenTextFile(TextView path, Long mode, bool create, Long format);
// A new file for writing; an existing one is 58 unless `overwrite`.
Ref<Dispatch> CreateTextFile(TextView path, bool overwrite, bool unicode);

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_SCRIPTING_TEXT_STREAM_H_
