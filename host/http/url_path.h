// The segments of a URL or site path: "." and empty segments dropped, ".." taken back,
// "\" a separator like "/"; `leaves` tells a path that climbs above its start.
#ifndef DORVAK_HOST_HTTP_URL_PATH_H_
#define DORVAK_HOST_HTTP_URL_PATH_H_

#include <string>
#include <vector>

namespace dorvak::host {

std::vector<std::string> PathSegments(const std::string& path, bool* leaves);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_HTTP_URL_PATH_H_
