// File, Folder and Drive, the Files, Folders and Drives collections, and the file
// operations that FileSystemObject and the items share (copy, move and delete, with
// wildcards in the last part of a source). Every path goes through file_access first.
#ifndef DORVAK_RUNTIME_SCRIPTING_FILE_OBJECTS_H_
#define DORVAK_RUNTIME_SCRIPTING_FILE_OBJECTS_H_

#include "platform/automation/dispatch.h"

namespace dorvak::runtime {

inline constexpr FailureCode kDeviceUnavailable{68, u"Device unavailable"};

// The item at a page's path: 53 (a file) or 76 (a folder) when there is none.
Ref<Dispatch> GetFileAt(TextView path);
Ref<Dispatch> GetFolderAt(TextView path);
// A drive by "C", "C:" or "C:\...": 68 when the letter is not mapped.
Ref<Dispatch> GetDriveAt(TextView drive);
Ref<Dispatch> MakeDrives();

// A new folder: 58 when something is there, 76 when its parent is missing.
Ref<Dispatch> CreateFolderAt(TextView path);

void CopyFiles(TextView source, TextView destination, bool overwrite);
void MoveFiles(TextView source, TextView destination);
void DeleteFiles(TextView pattern, bool force);
void CopyFolders(TextView source, TextView destination, bool overwrite);
void MoveFolders(TextView source, TextView destination);
void DeleteFolders(TextView pattern, bool force);

// A file time (seconds since 1970) as a local date serial.
double LocalSerial(int64_t seconds);

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_SCRIPTING_FILE_OBJECTS_H_
