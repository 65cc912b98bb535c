// Running one .asp page: its compiled form from the cache (compiled once, kept until one
// of its files changes), a fresh global environment in the worker thread's heap, the
// intrinsics, the page hooks of the objects it creates, and the response it built.
#ifndef DORVAK_HOST_PAGES_PAGE_RUNNER_H_
#define DORVAK_HOST_PAGES_PAGE_RUNNER_H_

#include <string>

#include "host/http/exchange.h"
#include "host/session/session_store.h"
#include "host/settings.h"

namespace dorvak::host {

struct PageEnvironment {
  const Settings* settings;
  SessionStore* sessions;
  std::string root;  // real path, no trailing "/"
};

// `physical_path` is the page's real path inside the root; `url_path` its URL path.
HttpResponse RunPage(const PageEnvironment& env, Exchange& exchange, const std::string& physical_path,
                     const std::string& url_path);

// An error answer; the details reach only a client on this machine.
HttpResponse ErrorResponse(const HttpRequest& request, int status, const std::string& details);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_PAGES_PAGE_RUNNER_H_
