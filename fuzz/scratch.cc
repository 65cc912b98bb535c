// The fuzz targets' scratch folder.
#include "fuzz/scratch.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/filesystem/filesystem.h"

namespace dorvak::fuzzing {

void Check(bool holds, const char* file, int line) {
  if (holds) return;
  std::fprintf(stderr, "%s:%d: an invariant does not hold\n", file, line);
  // The abort raises SIGABRT, which the handler in smoke_main.cc catches to save the current
  // input.
  std::abort();
}

const std::string& Scratch() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "dorvak-fuzz-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a writable
    // string.
    std::string made = mkdtemp(pattern.data());
    fs::MapDrive(u'C', made);
    return made;
  }();
  // Registered after `dir` is made, so it runs before `dir` goes.
  static const bool removed_at_exit = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(Scratch(), ignored);
  }) == 0;
  (void)removed_at_exit;
  return dir;
}

std::vector<std::string> Listing() {
  std::vector<std::string> out;
  std::error_code ignored;
  for (auto& entry : std::filesystem::recursive_directory_iterator(Scratch(), ignored)) {
    out.push_back(std::filesystem::relative(entry.path(), Scratch()).string());
  }
  // Directory iteration has no set order; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

void Clear() {
  std::error_code ignored;
  // Only the entries go: the folder itself must stay, since Scratch() makes it once per process.
  for (auto& entry : std::filesystem::directory_iterator(Scratch(), ignored)) std::filesystem::remove_all(entry, ignored);
}

std::string NextPiece(std::string& rest) {
  const size_t nul = rest.find('\0');
  // Without a NUL, the npos count takes the whole text. "a\0b" gives "a", then "b", then empty
  // pieces.
  std::string piece = rest.substr(0, nul);
  rest = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  return piece;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // An existing file is truncated, and the temporary stream closes at the end of the statement,
  // flushing the bytes before the caller reads them.
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace dorvak::fuzzing
