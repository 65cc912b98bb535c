// The class registry file and loading in-process servers from it.
#include "platform/automation/registry.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/automation/class_factory.h"
#include "platform/automation/text.h"

namespace dorvak::registry {

namespace {

// Keeps libraries, names and classes in a tab-separated text file and turns a name into a live
// object through it. Writers edit the lines under a file lock and rename a new copy into place;
// readers take no file lock, since they open a whole file, old or new. Creating an object goes
// from the cached classes to a loaded library, its factory and the object. State folder, parsed
// classes and loaded libraries are process-wide, each behind its own mutex.
constexpr char kFileName[] = "classes";
constexpr char kHeader[] = "# Class registry: library, progid and class entries, one per line, tab-separated.";

std::mutex& SettingMutex() {
  static std::mutex m;
  return m;
}
std::string& StateDirSetting() {
  static std::string dir;
  return dir;
}

// Empty fields between tabs are kept, but nothing is added after a final tab: a class line with an
// empty library path has three fields, not four, and ParseClasses passes over it.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

// A file that does not exist reads as no lines, so the first Register starts from nothing. Comment
// lines are dropped, so a rewrite keeps only the header it writes itself.
std::vector<std::string> ReadLines() {
  std::vector<std::string> lines;
  std::ifstream in(RegistryFile());
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

Failure IoFailure(const std::string& what) {
  return Failure{75, FromUtf8("Path/File access error: " + what + " " + RegistryFile())};
}

// Rewrites the file under an exclusive lock: `edit` gets the current lines.
template <class Edit>
void Rewrite(Edit&& edit) {
  std::filesystem::create_directories(StateDir());
  // The lock is on a file of its own: the rename replaces the registry file, and a lock on that
  // would stay with the old inode, where the next writer would not meet it.
  std::string lock_path = RegistryFile() + ".lock";
  int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) throw IoFailure("cannot lock");
  flock(lock, LOCK_EX);
  try {
    // Read after the flock call, so that lines another writer has just renamed into place are
    // kept.
    std::vector<std::string> lines = ReadLines();
    edit(lines);
    std::string temporary = RegistryFile() + ".new";
    {
      std::ofstream out(temporary, std::ios::trunc);
      out << kHeader << "\n";
      for (const std::string& l : lines) out << l << "\n";
      // Checked before the rename, so a failed write leaves the old registry as it was.
      if (!out.flush()) throw IoFailure("cannot write");
    }
    if (rename(temporary.c_str(), RegistryFile().c_str()) != 0) throw IoFailure("cannot replace");
  } catch (...) {
    // Closing the descriptor gives up the lock, here and on the normal way out.
    close(lock);
    throw;
  }
  close(lock);
}

bool Matches(const std::vector<std::string>& f, const char* kind, size_t field, const std::string& value) {
  return f.size() > field && f[0] == kind && f[field] == value;
}

[[noreturn]] void CannotCreate(const std::string& prog_id, const std::string& why) {
  Raise(failures::kCannotCreateObject.number,
        Text(failures::kCannotCreateObject.text) + u": " + FromUtf8(prog_id) + u" (" + FromUtf8(why) + u")");
}

struct Loaded {
  std::mutex mutex;
  std::map<std::string, DllGetClassObjectFunction> servers;
};

DllGetClassObjectFunction LoadServer(const std::string& library, const std::string& prog_id) {
  static Loaded loaded;
  // Held through dlopen, so two threads asking for one library load it once. A failure throws
  // before the emplace, so the next call tries again.
  std::lock_guard<std::mutex> lock(loaded.mutex);
  auto hit = loaded.servers.find(library);
  if (hit != loaded.servers.end()) return hit->second;
  // Loaded once per process and kept: objects of it may live as long as the process.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) CannotCreate(prog_id, dlerror());
  auto entry = reinterpret_cast<DllGetClassObjectFunction>(dlsym(handle, "DllGetClassObject"));
  if (entry == nullptr) CannotCreate(prog_id, library + " is not a server library");
  loaded.servers.emplace(library, entry);
  return entry;
}

}  // namespace

void SetStateDir(std::string dir) {
  std::lock_guard<std::mutex> lock(SettingMutex());
  StateDirSetting() = std::move(dir);
}

// An empty setting counts as none. XDG_STATE_HOME counts only as an absolute path: /var/s gives
// /var/s/dorvak, while var/s is passed over for HOME.
std::string StateDir() {
  {
    std::lock_guard<std::mutex> lock(SettingMutex());
    if (!StateDirSetting().empty()) return StateDirSetting();
  }
  if (const char* xdg = getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/dorvak";
  const char* home = getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.local/state/dorvak";
}

std::string RegistryFile() { return StateDir() + "/" + kFileName; }

Status Register(const LibraryEntry& library, std::span<const ClassEntry> classes) noexcept {
  return Capture([&] {
    Rewrite([&](std::vector<std::string>& lines) {
      std::erase_if(lines, [&](const std::string& line) {
        std::vector<std::string> f = Fields(line);
        if (Matches(f, "library", 1, GuidText(library.libid))) return true;
        for (const ClassEntry& c : classes) {
          if (Matches(f, "progid", 1, c.prog_id) || Matches(f, "class", 1, GuidText(c.clsid))) return true;
        }
        return false;
      });
      lines.push_back("library\t" + GuidText(library.libid) + "\t" + library.name + "\t" + library.version + "\t" +
                      library.library);
      for (const ClassEntry& c : classes) {
        lines.push_back("progid\t" + c.prog_id + "\t" + GuidText(c.clsid));
        lines.push_back("class\t" + GuidText(c.clsid) + "\t" + c.threading + "\t" + c.library);
      }
    });
  });
}

Status Unregister(const Guid& libid, std::span<const Guid> clsids) noexcept {
  return Capture([&] {
    Rewrite([&](std::vector<std::string>& lines) {
      std::erase_if(lines, [&](const std::string& line) {
        std::vector<std::string> f = Fields(line);
        if (Matches(f, "library", 1, GuidText(libid))) return true;
        for (const Guid& clsid : clsids) {
          // No names are given here, so progid lines are found by the class identifier in their
          // third field; every name of a class goes with it.
          if (Matches(f, "progid", 2, GuidText(clsid)) || Matches(f, "class", 1, GuidText(clsid))) return true;
        }
        return false;
      });
    });
  });
}

namespace {

// Two passes, because Register writes a progid line before its class line. Of repeated class lines
// the last wins; a name whose class has no line is left out, and two names of one class give two
// entries.
std::vector<ClassEntry> ParseClasses(const std::vector<std::string>& lines) {
  std::map<std::string, std::pair<std::string, std::string>> servers;  // clsid → threading, library
  for (const std::string& line : lines) {
    std::vector<std::string> f = Fields(line);
    if (f.size() == 4 && f[0] == "class") servers[f[1]] = {f[2], f[3]};
  }
  std::vector<ClassEntry> entries;
  for (const std::string& line : lines) {
    std::vector<std::string> f = Fields(line);
    if (f.size() != 3 || f[0] != "progid") continue;
    auto server = servers.find(f[2]);
    ClassEntry e;
    if (server == servers.end() || !ParseGuid(f[2], &e.clsid)) continue;
    e.prog_id = f[1];
    e.threading = server->second.first;
    e.library = server->second.second;
    entries.push_back(std::move(e));
  }
  return entries;
}

// Every page's CreateObject reads the registry: the parsed classes are kept until the
// file is replaced (writers rename a new file into place, so its inode changes).
struct ClassCache {
  std::mutex mutex;
  std::string file;
  ino_t inode = 0;
  struct timespec modified = {0, 0};
  off_t size = -1;
  std::vector<ClassEntry> classes;
};

}  // namespace

std::vector<ClassEntry> Classes() {
  static ClassCache cache;
  std::string file = RegistryFile();
  struct stat st;
  // Taken before the read: if a writer replaces the file in between, the newer classes are kept
  // under the older stamp, and the next call sees the difference and parses again.
  if (stat(file.c_str(), &st) != 0) return {};
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.file != file || cache.inode != st.st_ino || cache.size != st.st_size ||
      cache.modified.tv_sec != st.st_mtim.tv_sec || cache.modified.tv_nsec != st.st_mtim.tv_nsec) {
    cache.classes = ParseClasses(ReadLines());
    cache.file = file;
    cache.inode = st.st_ino;
    cache.size = st.st_size;
    cache.modified = st.st_mtim;
  }
  return cache.classes;
}

std::vector<LibraryEntry> Libraries() {
  std::vector<LibraryEntry> entries;
  for (const std::string& line : ReadLines()) {
    std::vector<std::string> f = Fields(line);
    LibraryEntry e;
    if (f.size() == 5 && f[0] == "library" && ParseGuid(f[1], &e.libid)) {
      e.name = f[2];
      e.version = f[3];
      e.library = f[4];
      entries.push_back(std::move(e));
    }
  }
  return entries;
}

bool FindClass(const std::string& prog_id, ClassEntry* out) {
  CaseFoldEqual equal;
  // The first match in file order wins. The loop works on the copy that Classes returned, so
  // moving an entry out leaves the cache intact.
  for (ClassEntry& e : Classes()) {
    if (equal(FromUtf8(e.prog_id), FromUtf8(prog_id))) {
      *out = std::move(e);
      return true;
    }
  }
  return false;
}

Ref<Dispatch> CreateObject(const std::string& prog_id) {
  ClassEntry entry;
  if (!FindClass(prog_id, &entry)) {
    CannotCreate(prog_id, "no class is registered under that name in " + RegistryFile() +
                              "; register its library with: dorvak-regsvr --state-dir " + StateDir() + " LIBRARY");
  }
  DllGetClassObjectFunction get_class = LoadServer(entry.library, prog_id);
  void* raw = nullptr;
  HResult hr = get_class(&entry.clsid, &ClassFactory::kIid, &raw);
  if (!Succeeded(hr) || raw == nullptr) CannotCreate(prog_id, "its library has no factory for it");
  // Adopt takes over the reference that came with the pointer; the factory is released when this
  // function ends, by return or by throw.
  Ref<ClassFactory> factory = Ref<ClassFactory>::Adopt(static_cast<ClassFactory*>(raw));
  void* object = nullptr;
  hr = factory->CreateInstance(nullptr, Dispatch::kIid, &object);
  if (!Succeeded(hr) || object == nullptr) CannotCreate(prog_id, "its factory made no object");
  return Ref<Dispatch>::Adopt(static_cast<Dispatch*>(object));
}

// Gives the full path of the file that contains `address`, with symbolic links resolved, or the
// loader's own name for it where that fails; empty where no loaded file contains the address.
std::string LibraryPathOf(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  char* real = realpath(info.dli_fname, nullptr);
  if (real == nullptr) return info.dli_fname;
  std::string path = real;
  free(real);
  return path;
}

}  // namespace dorvak::registry
