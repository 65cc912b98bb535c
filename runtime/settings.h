// What the host tells the runtime classes about the site they run in: process settings,
// set once at start before any page runs and read by the objects afterwards.
#ifndef DORVAK_RUNTIME_SETTINGS_H_
#define DORVAK_RUNTIME_SETTINGS_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorvak::runtime {

struct Settings {
  // The folders that file objects may touch: the site root, the mapped drives, the upload
  // folders and any more the host's --fso-roots names. Configure makes them real paths;
  // with none, no path is allowed.
  std::vector<std::string> file_roots;
  // Where pages may connect (XML over HTTP, mail): host names and address ranges
  // ("10.0.0.0/8", "::1/128", a bare address); empty: anywhere.
  std::vector<std::string> outbound_allow;
  // The mail server of pages that name none: "host" or "host:port"; empty: none.
  std::string smtp_server;
  // A path with each name as it is on disk where the page wrote it in another letter case
  // (the host's index of its site); unset: paths are taken as written.
  std::function<std::string(const std::string& posix_path)> on_disk;
};

// The host may configure again while pages run (a reload): a reader keeps the settings it
// took for as long as it needs them.
void Configure(Settings settings);
std::shared_ptr<const Settings> Current();

// The real path of `posix_path` (links followed as far as it exists, the rest as written)
// when it lies inside one of file_roots; nullopt otherwise, also when none is listed.
std::optional<std::string> AllowedRealPath(const std::string& posix_path);

// Whether the XML and mail objects may read or write the file at `posix_path`: when no
// roots are listed (a process that sets none), always; else when its real folder (a new
// file's folder) lies inside one of file_roots.
bool MayTouchFile(const std::string& posix_path);

// `posix_path` with its names as on disk (Settings::on_disk), or as given.
std::string OnDisk(const std::string& posix_path);

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_SETTINGS_H_
