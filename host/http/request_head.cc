// Request heads: the request's fields, and the framing rules.
#include "host/http/request_head.h"

#include <strings.h>

#include "host/http/encoding.h"

namespace dorvak::host {

RequestHead InterpretHead(const HeadParser& parser, const std::string& remote_addr, size_t max_fields) {
  RequestHead out;
  HttpRequest& r = out.request;
  r.remote_addr = remote_addr;
  const auto& head = parser.get();
  r.method = std::string(head.method_string());
  std::string_view target = head.target();
  size_t q = target.find('?');
  r.path = UrlDecode(target.substr(0, q), false);
  if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
  r.http_version = head.version() == 10 ? "1.0" : "1.1";
  for (const auto& field : head) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  const auto length = parser.content_length();
  if (length) r.content_length = *length > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(*length);
  out.keep_alive = parser.keep_alive();
  auto refuse = [&](int status, std::string why) {
    out.refusal = status;
    out.why = std::move(why);
    return out;
  };
  if (r.headers.size() > max_fields) return refuse(431, "the request has too many header fields");
  // Bodies come with a Content-Length only: a chunked body, or a POST or PUT that says
  // nothing of its length, would leave its bytes to be read as further requests.
  if (parser.chunked()) return refuse(411, "a body needs a Content-Length");
  // Any other coding leaves the body's end unknown to this host while a proxy before it
  // may read one: the connection cannot be trusted past this head.
  for (const auto& field : r.headers) {
    if (strcasecmp(field.first.c_str(), "Transfer-Encoding") == 0) return refuse(400, "a Transfer-Encoding other than chunked");
  }
  if ((r.method == "POST" || r.method == "PUT") && !length) {
    return refuse(411, "a " + r.method + " needs a Content-Length");
  }
  return out;
}

}  // namespace dorvak::host
