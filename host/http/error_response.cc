// Error answers.
#include "host/http/error_response.h"

#include "host/http/encoding.h"

namespace dorvak::host {

// Builds a whole HTML page for an error status and chooses its text by the client's address.
// IsLoopback compares the address as text, including the IPv4-mapped form; a match gets the
// details, any other client a fixed sentence.
bool IsLoopback(const std::string& addr) {
  return addr.rfind("127.", 0) == 0 || addr == "::1" || addr.rfind("::ffff:127.", 0) == 0;
}

HttpResponse ErrorResponse(const HttpRequest& request, int status, const std::string& details) {
  HttpResponse r;
  r.status = status;
  r.reason = ReasonPhrase(status);
  r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  r.headers.emplace_back("Cache-Control", "no-store");
  std::string title = std::to_string(status) + " " + r.reason;
  r.body = "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><h1>" + title + "</h1>";
  if (IsLoopback(request.remote_addr)) {
    // Escaping works on Text, so the UTF-8 details are converted there and back.
    r.body += "<pre>" + ToUtf8(HtmlEncode(FromUtf8(details))) + "</pre>";
  } else {
    r.body += "<p>An error occurred on the server when processing the URL.</p>";
  }
  r.body += "</body></html>\n";
  return r;
}

}  // namespace dorvak::host
