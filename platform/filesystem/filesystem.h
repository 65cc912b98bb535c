// The file system as the component sees it, over POSIX. Paths are DOS-style texts: "\"
// and "/" both separate, a run of separators is one, and a path whose second and third
// characters are ":" and "\" is absolute, on the drive its first character names. Only
// letters can be mapped (a path on an unmapped drive does not exist), and "." and ".."
// resolve within the drive, as they do on a real one. Other paths are taken as they are.
// Every POSIX error becomes a failure through one table.
#ifndef DORVAK_PLATFORM_FILESYSTEM_FILESYSTEM_H_
#define DORVAK_PLATFORM_FILESYSTEM_FILESYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/failures.h"

namespace dorvak::fs {

// The drive map, a process setting: empty by default.
void MapDrive(char16_t letter, std::string directory);
void ClearDrives();
// Whether `flag` is "X=DIR", as a command line gives a drive.
bool IsDriveFlag(const std::string& flag);
// The whole map at once, from such flags: a path is never resolved against half of it.
// False, changing nothing, when one of them is not of that form.
bool ReplaceDrives(const std::vector<std::string>& flags);

// The POSIX path bytes (UTF-8, every separator a "/") of a path text, or nothing when
// it lies on an unmapped drive. A path holding NUL fails with 52 "Bad file name or
// number": the operating system would cut it short.
std::optional<std::string> ToPosix(TextView path);

enum class Kind { kFile, kDirectory, kEither };
// Whether something of that kind exists at the path; any entry that is not a directory
// counts as a file (read-only and dot-named ones too).
bool Exists(TextView path, Kind kind);

void RemoveFile(TextView path);

enum class WriteResult { kWritten, kExists };
// Writes `size` bytes as the file at `path`, never leaving a partial file, even when the
// process is killed: the bytes go to an unnamed file in the same directory (O_TMPFILE),
// which is linked as the target only when nothing is there (else kExists) or, with
// `replace`, linked under a hidden temporary name (".dorvak-*.part") and renamed over the
// target in one step. Where the file system has no unnamed files, a named temporary file
// takes their place. On any failure the temporary is removed and the target left as it
// was.
WriteResult WriteFile(TextView path, const uint8_t* data, size_t size, bool replace);

// The failure of a POSIX error number; `creating` tells a missing directory (76) from a
// missing file (53).
Failure ErrnoFailure(int error, bool creating = false);

}  // namespace dorvak::fs

#endif  // DORVAK_PLATFORM_FILESYSTEM_FILESYSTEM_H_
