// dorvak-regsvr: registers an in-process server library in the class registry (or
// unregisters it with -u), and prints the type information a library offers (--typelib).
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "platform/automation/class_factory.h"
#include "platform/automation/registry.h"
#include "platform/automation/type_printer.h"

namespace dorvak {
namespace {

// Loads a server library and calls the entry point it exports for registering, or under -u for
// unregistering, then lists what was registered. Main reads the flags, resolves the library's path
// and opens it before it chooses a branch. With --typelib, PrintTypeLibrary lets the library
// register into a scratch folder, then creates each class found there and asks it for its type
// information. The state folder is a setting shared with the registry code, so it must be set
// before an entry point runs. The exit code is 1 for a failure and 2 for a wrong command line.
constexpr char kVersion[] = "dorvak-regsvr 1.0.0";

constexpr char kUsage[] =
    "usage: dorvak-regsvr [--state-dir DIR] [-u] LIBRARY\n"
    "       dorvak-regsvr --version\n"
    "       dorvak-regsvr --typelib LIBRARY\n"
    "\n"
    "Registers the classes of a server library in the class registry, or removes them\n"
    "with -u. --typelib prints the library's classes and interfaces and leaves the\n"
    "registry untouched.\n"
    "\n"
    "  --state-dir DIR  where the registry lives (default $XDG_STATE_HOME/dorvak,\n"
    "                   else ~/.local/state/dorvak)\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "dorvak-regsvr: %s\n", message.c_str());
  return 1;
}

// dlsym gives null for a name the library does not export, and the cast keeps it null, so callers
// test the result before calling it. F must be the exact pointer type of the exported function, as
// dlsym knows only names.
template <class F>
F Entry(void* handle, const char* name) {
  return reinterpret_cast<F>(dlsym(handle, name));
}

int PrintTypeLibrary(const std::string& library, void* handle) {
  char pattern[] = "/tmp/dorvak-typelib-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return Fail("cannot make a scratch registry");
  std::string scratch = pattern;
  // Replaces a folder given with --state-dir, so the registration below writes to the scratch
  // folder.
  registry::SetStateDir(scratch);
  int status = 0;
  auto register_server = Entry<DllRegisterServerFunction>(handle, "DllRegisterServer");
  if (register_server == nullptr || !Succeeded(register_server())) {
    status = Fail(library + " did not register its classes");
  } else {
    for (const registry::LibraryEntry& lib : registry::Libraries()) {
      std::printf("library %s %s %s\n\n", lib.name.c_str(), lib.version.c_str(), GuidText(lib.libid).c_str());
    }
    // The set holds views, not copies, so each name must outlive the object it was read from.
    std::set<std::u16string_view> printed;
    std::string interfaces;
    for (const registry::ClassEntry& c : registry::Classes()) {
      try {
        Ref<Dispatch> object = registry::CreateObject(c.prog_id);
        const TypeInfo* info = nullptr;
        if (!Succeeded(object->GetTypeInfo(0, &info)) || info == nullptr) continue;
        std::printf("class %s %s : %s  [%s]\n", c.prog_id.c_str(), GuidText(c.clsid).c_str(),
                    ToUtf8(info->name).c_str(), c.threading.c_str());
        // Two classes with the same interface name get a line each, but the interface is printed
        // once, after all the class lines.
        if (printed.insert(info->name).second) interfaces += "\n" + PrintTypeInfo(*info);
      } catch (const Failure& f) {
        // One class that cannot be created makes the exit code 1, and the loop still goes on to
        // the others.
        status = Fail(ToUtf8(f.Description));
      }
    }
    std::fputs(interfaces.c_str(), stdout);
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return status;
}

int Main(int argc, char** argv) {
  bool unregister = false;
  bool typelib = false;
  std::string library;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-u") {
      unregister = true;
    } else if (arg == "--typelib") {
      typelib = true;
    } else if (arg == "--state-dir" && i + 1 < argc) {
      // As the last argument, --state-dir has no value to take and falls through to the usage text
      // with code 2.
      registry::SetStateDir(argv[++i]);
    } else if (arg == "--version") {
      std::puts(kVersion);
      return 0;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!arg.empty() && arg[0] != '-' && library.empty()) {
      library = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (library.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::error_code error;
  // An absolute path keeps dlopen from searching the system's library folders for a bare file
  // name.
  std::string path = std::filesystem::canonical(library, error).string();
  if (error) return Fail("cannot find " + library);
  // RTLD_NOW resolves the symbols here, so a missing one is reported by dlerror and not met in the
  // middle of a registration.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Fail(dlerror());
  if (typelib) return PrintTypeLibrary(path, handle);

  // The registry's folder, made when missing: a folder that cannot be made or written is
  // said with its reason here, where the library could only answer that it failed.
  const std::string state = registry::StateDir();
  // A folder that already exists is no error, so the error code is tested and not the returned
  // bool.
  std::filesystem::create_directories(state, error);
  if (error) return Fail("cannot make the state folder " + state + ": " + error.message());
  // Making a file in a folder takes search permission as well as write permission.
  if (access(state.c_str(), W_OK | X_OK) != 0) {
    return Fail("cannot write in the state folder " + state + ": " + std::strerror(errno));
  }

  const char* name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto entry = Entry<DllRegisterServerFunction>(handle, name);
  if (entry == nullptr) return Fail(path + " has no " + name);
  if (!Succeeded(entry())) return Fail(std::string(name) + " failed for " + path);
  std::printf("%s %s %s %s\n", unregister ? "Unregistered" : "Registered", path.c_str(),
              unregister ? "from" : "in", registry::RegistryFile().c_str());
  if (!unregister) {
    for (const registry::ClassEntry& c : registry::Classes()) {
      if (c.library == path) std::printf("  %s %s\n", c.prog_id.c_str(), GuidText(c.clsid).c_str());
    }
  }
  return 0;
}

}  // namespace
}  // namespace dorvak

int main(int argc, char** argv) { return dorvak::Main(argc, argv); }
