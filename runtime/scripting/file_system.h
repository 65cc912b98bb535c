// Scripting.FileSystemObject, and the Scripting family's table of classes.
#ifndef DORVAK_RUNTIME_SCRIPTING_FILE_SYSTEM_H_
#define DORVAK_RUNTIME_SCRIPTING_FILE_SYSTEM_H_

#include <span>

#include "runtime/classes.h"

namespace dorvak::runtime {

Ref<Dispatch> MakeFileSystemObject();

// Scripting.Dictionary and Scripting.FileSystemObject.
std::span<const BuiltinClass> ScriptingClasses();

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_SCRIPTING_FILE_SYSTEM_H_
