// The HTTP server on CivetWeb: static files from the root (no listings; .asp and .inc
// never served as source; paths that leave the root refused), pages on worker threads,
// the upload folder served as downloads and never run, limits on bodies, one log line per
// request, and a stop that lets running pages finish.
#ifndef DORVAK_HOST_HTTP_SERVER_H_
#define DORVAK_HOST_HTTP_SERVER_H_

#include <atomic>
#include <string>

#include "host/pages/page_runner.h"
#include "host/session/session_store.h"
#include "host/settings.h"

struct mg_context;
struct mg_connection;

namespace dorvak::host {

// What to do with a URL path under the root.
struct Route {
  enum Kind { kPage, kFile, kDownload, kNotFound, kForbidden } kind;
  std::string physical;  // real path
  std::string url;       // normalised URL path
};
Route RouteFor(const Settings& settings, const std::string& root, const std::string& url_path);

// Answers one exchange: a page, a file or a refusal. Shared by the server and --run.
HttpResponse Answer(const PageEnvironment& env, Exchange& exchange, const Route& route);

class Server {
 public:
  Server(const Settings& settings, const std::string& root);
  ~Server();

  bool Start(std::string* error);
  int port() const { return port_; }
  // Refuses new requests, waits for running pages up to the deadline, then stops.
  void Stop();

 private:
  static int Handle(mg_connection* conn, void* self);
  int HandleRequest(mg_connection* conn);

  Settings settings_;
  std::string root_;
  SessionStore sessions_;
  PageEnvironment env_;
  mg_context* ctx_ = nullptr;
  int port_ = 0;
  std::atomic<bool> draining_{false};
  std::atomic<int> running_{0};
  std::atomic<int64_t> inflight_{0};
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_HTTP_SERVER_H_
