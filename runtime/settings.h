// What the host tells the runtime classes about the site they run in: process settings,
// set once at start before any page runs and read by the objects afterwards.
#ifndef DORVAK_RUNTIME_SETTINGS_H_
#define DORVAK_RUNTIME_SETTINGS_H_

#include <string>
#include <vector>

namespace dorvak::runtime {

struct Settings {
  // Real paths of the folders that file objects may touch besides the site root, the
  // mapped drives and the upload folders (which the host lists here too).
  std::vector<std::string> file_roots;
};

void Configure(Settings settings);
const Settings& Current();

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_SETTINGS_H_
