// Normalising paths into segments.
#include "host/http/url_path.h"

namespace dorvak::host {

// Walks the path once with the result as a stack: a name is pushed and ".." pops one.
std::vector<std::string> PathSegments(const std::string& path, bool* leaves) {
  std::vector<std::string> parts;
  size_t start = 0;
  *leaves = false;
  while (start <= path.size()) {
    size_t slash = path.find_first_of("/\\", start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      // Later names do not reset the flag: "/a/../../b" yields {"b"} with *leaves true.
      if (parts.empty()) {
        *leaves = true;
      } else {
        parts.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace dorvak::host
