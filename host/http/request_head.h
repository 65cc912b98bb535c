// What the host makes of a request head that Beast has parsed: the request as pages see
// it, or the refusal it gets for framing that could be read two ways or for too many
// fields. Shared by the server and the head's fuzz target.
#ifndef DORVAK_HOST_HTTP_REQUEST_HEAD_H_
#define DORVAK_HOST_HTTP_REQUEST_HEAD_H_

#include <string>

// GCC's flow analysis misreads the boost::optional that Beast's parser returns for a
// length once it is inlined (an optimised, sanitized build warns that its value may be
// used uninitialised), so the warning is off for the parser's code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "host/http/exchange.h"

namespace dorvak::host {

using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

struct RequestHead {
  HttpRequest request;
  bool keep_alive = false;
  int refusal = 0;  // 0, or the status the request is refused with (the connection closes)
  std::string why;  // for a refusal
};

// `parser` has read a whole head.
RequestHead InterpretHead(const HeadParser& parser, const std::string& remote_addr, size_t max_fields);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_HTTP_REQUEST_HEAD_H_
