// Fuzz target: request heads, as bytes off the wire, through Beast's parser with the
// host's limits and then the host's reading of them (fields, framing, the field count).
// Whatever the bytes: a head is either refused or read, a refusal is one of the host's
// statuses, and the answer's status line and header lines are the host's own: no byte of
// the request reaches them, so no client can split or forge an answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/scratch.h"
#include "host/http/error_response.h"
#include "host/http/request_head.h"

using dorvak::fuzzing::Check;

namespace {

// The head of an answer holds only printable ASCII lines with the host's own status.
void CheckAnswer(const dorvak::host::HttpResponse& response) {
  using dorvak::host::ReasonPhrase;
  const std::string head = dorvak::host::ResponseHead(response);
  const std::string status_line = "HTTP/1.1 " + std::to_string(response.status) + " " + ReasonPhrase(response.status);
  Check(head.rfind(status_line + "\r\n", 0) == 0);
  Check(head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0);
  for (size_t at = 0; at + 2 < head.size();) {
    const size_t end = head.find("\r\n", at);
    Check(end != std::string::npos);
    for (size_t i = at; i < end; ++i) Check(head[i] >= 0x20 && head[i] < 0x7f);
    at = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace beast = boost::beast;
  using namespace dorvak::host;
  HeadParser parser;
  parser.header_limit(8192);
  parser.body_limit(boost::none);
  beast::error_code ec;
  size_t used = 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  while (!ec && used < size && !parser.is_header_done()) {
    used += parser.put(boost::asio::buffer(bytes + used, size - used), ec);
    if (ec == beast::http::error::need_more) break;
  }
  HttpRequest bare;
  bare.remote_addr = "127.0.0.1";  // a local client sees the details: they must be escaped too
  if (ec && ec != beast::http::error::need_more) {
    CheckAnswer(ErrorResponse(bare, ec == beast::http::error::header_limit ? 431 : 400, ec.message()));
    return 0;
  }
  if (!parser.is_header_done()) return 0;
  RequestHead head = InterpretHead(parser, "127.0.0.1", 100);
  Check(head.refusal == 0 || head.refusal == 400 || head.refusal == 411 || head.refusal == 431);
  HttpResponse answer = ErrorResponse(head.request, head.refusal == 0 ? 404 : head.refusal,
                                      "no such file: " + head.request.path);
  CheckAnswer(answer);
  Check(answer.body.find('<', answer.body.find("<pre>") + 5) == answer.body.find("</pre>"));
  return 0;
}
