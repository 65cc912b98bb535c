// The registry of classes, kept in one file in the state folder: program identifier →
// class identifier → library path and threading model, plus the libraries' own entries.
// The folder is a process setting: --state-dir, else $XDG_STATE_HOME/dorvak, else
// ~/.local/state/dorvak. Writers take a lock and replace the file in one step.
#ifndef DORVAK_PLATFORM_AUTOMATION_REGISTRY_H_
#define DORVAK_PLATFORM_AUTOMATION_REGISTRY_H_

#include <span>
#include <string>
#include <vector>

#include "platform/automation/dispatch.h"

namespace dorvak::registry {

void SetStateDir(std::string dir);
std::string StateDir();
std::string RegistryFile();

struct ClassEntry {
  std::string prog_id;
  Guid clsid;
  std::string threading;  // "Apartment", "Free", "Both"
  std::string library;    // absolute path of the server library
};

struct LibraryEntry {
  Guid libid;
  std::string name;
  std::string version;
  std::string library;
};

// Adds or replaces the entries of one library. noexcept: servers call these from their
// entry points.
Status Register(const LibraryEntry& library, std::span<const ClassEntry> classes) noexcept;
// Removes exactly the entries that Register wrote for this library and these classes.
Status Unregister(const Guid& libid, std::span<const Guid> clsids) noexcept;

// Reading: every class entry, and one by program identifier (letter case ignored).
std::vector<ClassEntry> Classes();
std::vector<LibraryEntry> Libraries();
bool FindClass(const std::string& prog_id, ClassEntry* out);

// Creates an object of the class registered under `prog_id`: its library is loaded once
// per process, its factory asked for a Dispatch. An unknown name fails with 429 and a text
// that names it.
Ref<Dispatch> CreateObject(const std::string& prog_id);

// The directory of a loaded library's file, for a server that registers itself.
std::string LibraryPathOf(const void* address);

}  // namespace dorvak::registry

#endif  // DORVAK_PLATFORM_AUTOMATION_REGISTRY_H_
