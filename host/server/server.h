// The HTTP server on Boost.Beast. A small I/O pool accepts connections and reads request
// heads asynchronously, so that an idle or slow client holds no page thread; it answers
// refusals, files and downloads itself, and hands a page's request to a page thread,
// which reads the body straight from the socket and writes the answer; while it waits for
// the client it holds none of the --threads slots that run pages. One peer address holds
// at most --max-connections-per-client connections open. A stop refuses new
// requests, waits for running pages up to its deadline, then ends them.
#ifndef DORVAK_HOST_SERVER_SERVER_H_
#define DORVAK_HOST_SERVER_SERVER_H_

#include <memory>
#include <string>

#include "host/ops/settings.h"
#include "host/ops/result.h"
#include "host/session/session_store.h"

namespace dorvak::host {

class Server {
 public:
  Server(const Settings& settings, std::string root, SessionStore& sessions);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens and starts the threads; failed, with the reason, when it cannot listen or the
  // site's global.asa does not compile.
  Result Start();
  int port() const;
  // Returns false when pages were still running a second after the deadline.
  bool Stop();
  // Requests from now on use these settings; the address, the threads and their stacks
  // stay as the server started.
  void Reload(const Settings& settings);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_SERVER_SERVER_H_
