// The road every path of the file objects takes: a page's path (DOS-style on a mapped
// drive, or a POSIX path) becomes a real path through the platform's drive map, and only
// paths inside the folders the host allows (the site root, the mapped drives, the upload
// folders, --fso-roots) are let through; anything else is 70 "Permission denied". Also the
// text forms of paths that the path functions give without touching the disk.
#ifndef DORVAK_RUNTIME_SCRIPTING_FILE_ACCESS_H_
#define DORVAK_RUNTIME_SCRIPTING_FILE_ACCESS_H_

#include <string>

#include "platform/automation/failures.h"

namespace dorvak::runtime {

// The absolute form of a path: "X:\a\b" on a drive ("." and ".." resolved within it),
// else a POSIX path with "/" (a relative one taken from the current directory).
Text AbsolutePath(TextView path);

// The POSIX path of `path` for an operation on it: 76 "Path not found" on an unmapped
// drive, 70 "Permission denied" outside the allowed folders. Symbolic links are followed
// before the check, so that a link inside cannot lead outside.
std::string AllowedPath(TextView path);
// The same, answering false instead of failing (for FileExists and its kind).
bool TryAllowedPath(TextView path, std::string* posix);

// Path texts: separators are "\" and "/"; the separator a path joins with is "/" for a
// POSIX path and "\" for the others.
char16_t SeparatorOf(TextView path);
Text JoinPath(TextView folder, TextView name);
Text FileNameOf(TextView path);        // the last part, trailing separators ignored
Text ParentOf(TextView path);          // everything before the last part, or ""
Text ExtensionOf(TextView path);       // after the last "." of the last part, or ""
Text BaseNameOf(TextView path);        // the last part without its extension
Text DriveOf(TextView path);           // "C:" for "C:\...", else ""

// Whether `name` matches `pattern` with "*" and "?", letter case ignored.
bool MatchesWildcard(TextView pattern, TextView name);
bool HasWildcard(TextView path);

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_SCRIPTING_FILE_ACCESS_H_
