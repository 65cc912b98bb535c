// What the host does with a URL path under the root (a page, a file, a download from the
// no-exec folder, a redirect or a refusal), the types of files, and the answers that need
// no page: how the site is read, for the server, --run and Server.Execute alike.
#ifndef DORVAK_HOST_PAGES_ROUTE_H_
#define DORVAK_HOST_PAGES_ROUTE_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "host/http/exchange.h"
#include "host/ops/settings.h"

namespace dorvak::host {

struct Route {
  enum Kind { kPage, kFile, kDownload, kNotFound, kForbidden, kRedirect } kind;
  std::string physical;  // real path
  std::string url;       // normalised URL path; of kRedirect, where to
};
Route RouteFor(const Settings& settings, const std::string& root, const std::string& url_path);

// The type of a file, and for a download of the no-exec folder its disposition.
Headers FileHeaders(const Route& route);

// How a static file answers a request: 200 whole, 206 one byte range, 304 when the
// client's copy is current, 416 for a range past its end; with its validators
// (Last-Modified, a strong ETag) and Accept-Ranges, and the part of the file to send.
struct FilePart {
  int status = 200;
  Headers headers;
  uint64_t offset = 0;
  uint64_t length = 0;
};
FilePart FileAnswer(const HttpRequest& request, const struct stat& file);

// The answer for a path that is not served (not found, forbidden) or served elsewhere (a
// folder without its trailing "/").
HttpResponse NotServed(const HttpRequest& request, const Route& route);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_PAGES_ROUTE_H_
