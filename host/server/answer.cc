// Answers for --run.
#include "host/server/answer.h"

#include <sys/stat.h>

#include <fstream>

#include "host/http/error_response.h"

namespace dorvak::host {

// Turns a route into a complete response in memory: pages run, refusals and redirects go to
// NotServed, and files are read for the part FileAnswer chooses.
HttpResponse Answer(const PageEnvironment& env, Exchange& exchange, const Route& route) {
  const HttpRequest& request = exchange.request();
  switch (route.kind) {
    case Route::kPage: return RunPage(env, exchange, route.physical, route.url);
    case Route::kNotFound:
    case Route::kForbidden:
    case Route::kRedirect: return NotServed(request, route);
    case Route::kFile:
    case Route::kDownload: {
      std::ifstream in(route.physical, std::ios::binary);
      struct stat st;
      // A file removed since it was routed is answered as not found.
      if (!in || stat(route.physical.c_str(), &st) != 0) return NotServed(request, {Route::kNotFound, {}, route.url});
      const FilePart part = FileAnswer(request, st);
      HttpResponse r;
      r.status = part.status;
      r.reason = ReasonPhrase(part.status);
      r.headers = FileHeaders(route);
      for (const auto& h : part.headers) r.headers.push_back(h);
      r.body.resize(part.length);
      in.seekg(static_cast<std::streamoff>(part.offset));
      in.read(r.body.data(), static_cast<std::streamsize>(part.length));
      // If the file shrank after stat, this drops the unread zero bytes: 600 read of 1000 leaves
      // 600.
      r.body.resize(static_cast<size_t>(in.gcount()));
      return r;
    }
  }
  // Reached only by a kind outside the enumerators, as each case returns.
  return ErrorResponse(request, 500, "unroutable");
}

}  // namespace dorvak::host
