// The exchange: one easy handle per hop, the answer's head and body collected in memory.
#include "runtime/http/transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "runtime/http/outbound.h"

namespace dorvak::runtime {
namespace {

// Deleters for unique_ptr, so that each libcurl object is released on every way out of a scope.
struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Both entry points, HttpUrlHost and Perform, come through here first; call_once makes concurrent
// first calls wait until the one initialization is done.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An answer's body is kept in memory and given to pages as one byte array, whose length
// is a Long: past this, the transfer stops.
constexpr size_t kMaxBody = size_t{1} << 30;

// libcurl's write callback, run once per piece of the body. Returning less than was offered makes
// libcurl stop with CURLE_WRITE_ERROR, which RaiseTransfer reports as kTooLarge. A body of exactly
// kMaxBody bytes still passes.
size_t KeepBody(char* data, size_t size, size_t count, void* out) {
  auto* body = static_cast<std::string*>(out);
  if (body->size() + size * count > kMaxBody) return 0;
  body->append(data, size * count);
  return size * count;
}

// Every head line of every answer arrives here; a status line starts a new answer, so
// that what is kept is the head of the last one (after a 100 Continue, say).
size_t KeepHead(char* data, size_t size, size_t count, void* out) {
  auto* answer = static_cast<HttpAnswer*>(out);
  // The data has no terminating zero, so the length must come from the arguments.
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    answer->headers.clear();
    answer->raw_headers.clear();
    // "HTTP/1.1 404 Not Found" has its spaces at 8 and 12, which leaves "Not Found". A status line
    // without a second space gives an empty text.
    size_t first = line.find(' ');
    size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    answer->status_text = second == std::string::npos ? std::string() : line.substr(second + 1);
  } else if (size_t colon = line.find(':'); colon != std::string::npos) {
    // Blanks before the value are skipped in the pair but stay in raw_headers. The blank line that
    // ends a head has no colon and is dropped.
    size_t value = line.find_first_not_of(" \t", colon + 1);
    answer->headers.emplace_back(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
    answer->raw_headers += line + "\r\n";
  }
  // Any other count would make libcurl abort the transfer.
  return size * count;
}

// Turns a failed transfer into a page's failure. The refusal is tested first because it must win
// over whatever code libcurl ended with; codes that the switch does not name are raised as kReset.
[[noreturn]] void RaiseTransfer(CURLcode code, const char* detail, bool refused) {
  if (refused) Raise(http_failures::kRefused);
  if (code == CURLE_WRITE_ERROR) Raise(http_failures::kTooLarge);
  const FailureCode* f = &http_failures::kReset;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: f = &http_failures::kTimeout; break;
    case CURLE_UNSUPPORTED_PROTOCOL: f = &http_failures::kProtocol; break;
    case CURLE_URL_MALFORMAT: f = &http_failures::kBadUrl; break;
    case CURLE_COULDNT_RESOLVE_HOST: f = &http_failures::kResolve; break;
    case CURLE_COULDNT_CONNECT: f = &http_failures::kConnect; break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      f = &http_failures::kCertificate;
      break;
    default: break;
  }
  // The failure's text, with libcurl's own message in brackets when there is one; the number alone
  // depends on the code.
  Text text = f->text;
  if (detail != nullptr && *detail != '\0') text += u" (" + FromUtf8(detail) + u")";
  Raise(f->number, std::move(text));
}

// Other 3xx answers, such as 304, go back to the caller as they are.
bool IsRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

bool HttpUrlHost(const std::string& url, std::string* host) {
  GlobalInit();
  std::unique_ptr<CURLU, UrlFree> parts(curl_url());
  // With no flags libcurl guesses no scheme, so "example/x" is not a URL here, and a scheme that
  // libcurl does not know fails too.
  if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* name = nullptr;
  bool ok = curl_url_get(parts.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parts.get(), CURLUPART_HOST, &name, 0) == CURLUE_OK;
  if (ok) {
    // libcurl gives the scheme in lower case, so the page may write it in either case. `host` may
    // be null, and it is written only on success.
    std::string s = scheme;
    ok = (s == "http" || s == "https") && *name != '\0';
    if (ok && host != nullptr) *host = name;
  }
  // Both strings belong to the caller once curl_url_get has filled them. curl_free accepts null,
  // which covers a failure halfway.
  curl_free(scheme);
  curl_free(name);
  return ok;
}

HttpAnswer Perform(const HttpExchange& exchange) {
  GlobalInit();
  std::string url = exchange.url;
  std::string method = exchange.method;
  bool send_body = true;
  std::string first_host;
  // `hop` is the number of redirects followed so far. Each turn checks the host anew and starts
  // with a fresh handle and an empty answer, so nothing of an earlier hop leaks into the result.
  for (int hop = 0;; ++hop) {
    std::string host;
    if (!HttpUrlHost(url, &host)) {
      std::string scheme = url.substr(0, url.find(':'));
      if (scheme != "http" && scheme != "https" && url.find("://") != std::string::npos) Raise(http_failures::kProtocol);
      Raise(http_failures::kBadUrl);
    }
    if (hop == 0) first_host = host;
    // Credentials go to the host the page named and to no other that it redirects to.
    const bool same_host = curl_strequal(host.c_str(), first_host.c_str()) != 0;
    OutboundCheck check(host);
    std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    if (!curl) Raise(failures::kOutOfMemory);
    CURL* c = curl.get();
    // Starts out empty because libcurl does not fill it for every failure; RaiseTransfer tests for
    // that.
    char error[CURL_ERROR_SIZE] = {};
    HttpAnswer answer;
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // An empty string, unlike an option left unset, also overrides the proxy variables of the
    // environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its timeouts, which would not suit a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The loop must see each redirect itself; if libcurl followed them, the check of the new host
    // would be skipped.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Offers every encoding libcurl was built with and decodes the answer, so KeepBody counts
    // decoded bytes.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, exchange.verify_tls ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, exchange.verify_tls ? 2L : 0L);
    if (exchange.connect_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, exchange.connect_timeout_ms);
    if (exchange.total_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, exchange.total_timeout_ms);
    if (exchange.idle_timeout_ms > 0) {
      // Under one byte a second for that many whole seconds: libcurl's nearest to "nothing
      // arrived".
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
      // Rounds up to whole seconds: 1 ms gives 1, 1500 ms gives 2 and 30000 ms gives 30.
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, (exchange.idle_timeout_ms + 999) / 1000));
    }
    if (!exchange.user.empty() && same_host) {
      curl_easy_setopt(c, CURLOPT_USERNAME, exchange.user.c_str());
      curl_easy_setopt(c, CURLOPT_PASSWORD, exchange.password.c_str());
    }
    check.Guard(c);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &KeepBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &KeepHead);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &answer);

    std::unique_ptr<curl_slist, ListFree> headers;
    auto add = [&](const std::string& line) {
      // For a list that is not empty, libcurl returns the same first node. The pointer must
      // therefore be released before the reset, which would otherwise free the list just grown. On
      // failure the old list is still owned.
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown == nullptr) Raise(failures::kOutOfMemory);
      (void)headers.release();
      headers.reset(grown);
    };
    bool has_type = false;
    for (const auto& [name, value] : exchange.headers) {
      if (!same_host && (curl_strequal(name.c_str(), "Authorization") || curl_strequal(name.c_str(), "Cookie"))) continue;
      // "Name;" is how libcurl is told to send a header with an empty value.
      add(value.empty() ? name + ";" : name + ": " + value);
      has_type = has_type || curl_strequal(name.c_str(), "Content-Type");
    }
    // Without this, libcurl would label any body as a form.
    if (send_body && !exchange.body.empty() && !has_type) add("Content-Type:");
    // A name with nothing after the colon removes libcurl's own header. Otherwise a larger body
    // could wait for a 100 Continue before it is sent.
    add("Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    if (method == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      // A custom "HEAD" would change only the word sent, and libcurl would still wait for a body.
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (send_body && (method != "GET" && method != "HEAD")) {
      // libcurl keeps the pointer without copying, so exchange.body must stay unchanged until the
      // transfer ends. The explicit size lets the body hold zero bytes.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, exchange.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
    }

    CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) RaiseTransfer(code, error, check.refused());
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    // Already absolute, even when the Location header was relative. The string belongs to the
    // handle, so it is copied into `url` before this turn ends.
    char* next = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    // With max_redirects 0 the redirect itself is the answer, not a failure.
    if (!IsRedirect(answer.status) || next == nullptr || exchange.max_redirects == 0) return answer;
    // With a limit of 10, ten redirects are followed, and an eleventh raises.
    if (hop >= exchange.max_redirects) Raise(http_failures::kRedirects);
    url = next;
    // A 303, and a 301 or 302 after a POST, go on as a GET without the body, as browsers do.
    if (answer.status == 303 || ((answer.status == 301 || answer.status == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      // Holds for all later hops as well. A 307 or 308 does not come here and repeats the method
      // with its body.
      send_body = false;
    }
  }
}

}  // namespace dorvak::runtime
