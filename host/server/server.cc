// The CivetWeb adapter and the routing of URL paths.
#include "host/http/server.h"

#include <civetweb.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "host/http/url_path.h"
#include "host/pages/encoding.h"

namespace dorvak::host {

namespace {

constexpr int64_t kDrainLimit = 1 << 20;
constexpr int64_t kLongLimit = 2147483647;

std::string Extension(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return AsciiLower(path.substr(dot + 1));
}

const char* MimeType(const std::string& ext) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"json", "application/json"}, {"txt", "text/plain; charset=utf-8"},
      {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"svg", "image/svg+xml"}, {"ico", "image/x-icon"}, {"webp", "image/webp"}, {"pdf", "application/pdf"},
      {"zip", "application/zip"}, {"woff2", "font/woff2"}};
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out = real;
  free(real);
  return out;
}

std::string DispositionFor(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  std::string ascii;
  for (char c : name) ascii.push_back((static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E || c == '"' || c == '\\') ? '_' : c);
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + UrlEncode(name);
}

class CivetBody final : public BodySource {
 public:
  explicit CivetBody(mg_connection* conn) : conn_(conn) {}
  size_t Read(char* buffer, size_t size) override {
    int n = mg_read(conn_, buffer, size);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  void Continue() override {
    const char* expect = mg_get_header(conn_, "Expect");
    if (expect != nullptr && strcasecmp(expect, "100-continue") == 0) mg_printf(conn_, "HTTP/1.1 100 Continue\r\n\r\n");
  }

 private:
  mg_connection* conn_;
};

class CivetExchange final : public Exchange {
 public:
  CivetExchange(mg_connection* conn, HttpRequest request) : conn_(conn), request_(std::move(request)), body_(conn) {}
  const HttpRequest& request() const override { return request_; }
  BodySource& body() override { return body_; }
  // The head is written as bytes: once a "100 Continue" has gone out, the server's own
  // header functions consider the head sent and would drop it.
  void Send(const HttpResponse& r) override {
    // One write for head and body: two small writes meet the peer's delayed ACK.
    std::string bytes = ResponseHead(r);
    if (request_.method != "HEAD") bytes += r.body;
    mg_write(conn_, bytes.data(), bytes.size());
    sent_ = r.body.size();
  }
  size_t sent() const { return sent_; }

 private:
  mg_connection* conn_;
  HttpRequest request_;
  CivetBody body_;
  size_t sent_ = 0;
};

HttpResponse Refusal(const HttpRequest& request, int status, const std::string& why) {
  HttpResponse r = ErrorResponse(request, status, why);
  r.close = true;
  return r;
}

}  // namespace

Route RouteFor(const Settings& settings, const std::string& root, const std::string& url_path) {
  bool leaves = false;
  std::vector<std::string> parts = PathSegments(url_path, &leaves);
  if (leaves) return {Route::kForbidden, {}, url_path};
  std::string url;
  for (const std::string& p : parts) url += "/" + p;
  if (url.empty()) url = "/";
  std::string physical = RealPath(root + url);
  if (physical.empty()) return {Route::kNotFound, {}, url};
  if (physical != root && physical.compare(0, root.size() + 1, root + "/") != 0) return {Route::kForbidden, {}, url};
  struct stat st;
  if (stat(physical.c_str(), &st) != 0) return {Route::kNotFound, {}, url};
  if (S_ISDIR(st.st_mode)) {
    std::string index = physical + "/index.asp";
    if (stat(index.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      return RouteFor(settings, root, (url == "/" ? "" : url) + "/index.asp");
    }
    return {Route::kForbidden, {}, url};  // no directory listings
  }
  if (!S_ISREG(st.st_mode)) return {Route::kForbidden, {}, url};
  // The upload folder: its files are served as downloads and never run, whatever their
  // names, matched without regard to letter case after decoding and normalising.
  bool no_exec_leaves = false;
  std::vector<std::string> no_exec = PathSegments(settings.no_exec, &no_exec_leaves);
  std::string relative = physical.substr(root.size());
  std::vector<std::string> real_parts = PathSegments(relative, &leaves);
  if (!no_exec.empty() && real_parts.size() > no_exec.size() &&
      std::equal(no_exec.begin(), no_exec.end(), real_parts.begin(),
                 [](const std::string& a, const std::string& b) { return AsciiLower(a) == AsciiLower(b); })) {
    return {Route::kDownload, physical, url};
  }
  std::string ext = Extension(physical);
  if (ext == "asp") return {Route::kPage, physical, url};
  if (ext == "inc" || ext == "asa") return {Route::kNotFound, {}, url};
  return {Route::kFile, physical, url};
}

HttpResponse Answer(const PageEnvironment& env, Exchange& exchange, const Route& route) {
  const HttpRequest& request = exchange.request();
  switch (route.kind) {
    case Route::kPage: return RunPage(env, exchange, route.physical, route.url);
    case Route::kNotFound: return ErrorResponse(request, 404, "no such file: " + route.url);
    case Route::kForbidden: return ErrorResponse(request, 403, "not served: " + route.url);
    case Route::kFile:
    case Route::kDownload: {
      HttpResponse r;
      std::ifstream in(route.physical, std::ios::binary);
      r.body.assign(std::istreambuf_iterator<char>(in), {});
      if (route.kind == Route::kDownload) {
        r.headers.emplace_back("Content-Type", "application/octet-stream");
        r.headers.emplace_back("Content-Disposition", DispositionFor(route.physical));
        r.headers.emplace_back("X-Content-Type-Options", "nosniff");
      } else {
        r.headers.emplace_back("Content-Type", MimeType(Extension(route.physical)));
      }
      return r;
    }
  }
  return ErrorResponse(request, 500, "unroutable");
}

Server::Server(const Settings& settings, const std::string& root)
    : settings_(settings), root_(root),
      sessions_(std::chrono::milliseconds(static_cast<int64_t>(settings.session_timeout_minutes * 60000))),
      env_{&settings_, &sessions_, root_} {}

Server::~Server() {
  if (ctx_ != nullptr) mg_stop(ctx_);
}

bool Server::Start(std::string* error) {
  mg_init_library(0);
  std::string ports = settings_.bind + ":" + std::to_string(settings_.port);
  std::string threads = std::to_string(settings_.threads);
  std::string timeout = std::to_string(settings_.read_timeout_seconds * 1000);
  std::string keep_alive = std::to_string(settings_.keep_alive_ms);
  const char* options[] = {"listening_ports", ports.c_str(), "num_threads", threads.c_str(), "request_timeout_ms",
                           timeout.c_str(), "enable_keep_alive", "yes", "keep_alive_timeout_ms", keep_alive.c_str(),
                           "tcp_nodelay", "1", nullptr};
  mg_callbacks callbacks;
  std::memset(&callbacks, 0, sizeof callbacks);
  callbacks.log_message = [](const mg_connection*, const char* message) {
    std::fprintf(stderr, "dorvak-host: %s\n", message);
    return 1;
  };
  ctx_ = mg_start(&callbacks, this, options);
  if (ctx_ == nullptr) {
    *error = "cannot listen on " + ports;
    return false;
  }
  mg_set_request_handler(ctx_, "/", &Server::Handle, this);
  mg_server_port port_info[4];
  int n = mg_get_server_ports(ctx_, 4, port_info);
  port_ = n > 0 ? port_info[0].port : settings_.port;
  return true;
}

void Server::Stop() {
  draining_ = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(settings_.stop_deadline_seconds);
  while (running_.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (running_.load() > 0) std::fprintf(stderr, "dorvak-host: %d pages still running at the deadline\n", running_.load());
  mg_stop(ctx_);
  ctx_ = nullptr;
}

int Server::Handle(mg_connection* conn, void* self) {
  try {
    return static_cast<Server*>(self)->HandleRequest(conn);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dorvak-host: request failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "dorvak-host: request failed\n");
  }
  mg_send_http_error(conn, 500, "%s", "Internal Server Error");
  return 500;
}

int Server::HandleRequest(mg_connection* conn) {
  auto start = std::chrono::steady_clock::now();
  const mg_request_info* info = mg_get_request_info(conn);
  HttpRequest request;
  request.method = info->request_method ? info->request_method : "GET";
  request.path = info->local_uri ? info->local_uri : "/";
  request.query = info->query_string ? info->query_string : "";
  request.remote_addr = info->remote_addr;
  request.http_version = info->http_version ? info->http_version : "1.1";
  request.content_length = info->content_length;
  for (int i = 0; i < info->num_headers; ++i) {
    request.headers.emplace_back(info->http_headers[i].name, info->http_headers[i].value ? info->http_headers[i].value : "");
  }
  CivetExchange exchange(conn, request);
  int status = 0;
  size_t bytes = 0;

  auto send = [&](const HttpResponse& r) {
    exchange.Send(r);
    status = r.status;
    bytes = r.body.size();
  };

  Route route = RouteFor(settings_, root_, request.path);
  if (draining_) {
    HttpResponse r = Refusal(request, 503, "the server is stopping");
    r.headers.emplace_back("Retry-After", "5");
    send(r);
  } else if (route.kind == Route::kFile || route.kind == Route::kDownload) {
    std::string headers;
    if (route.kind == Route::kDownload) {
      headers = "Content-Disposition: " + DispositionFor(route.physical) + "\r\nX-Content-Type-Options: nosniff";
    }
    struct stat st;
    stat(route.physical.c_str(), &st);
    mg_send_mime_file2(conn, route.physical.c_str(),
                       route.kind == Route::kDownload ? "application/octet-stream" : MimeType(Extension(route.physical)),
                       headers.empty() ? nullptr : headers.c_str());
    status = 200;
    bytes = static_cast<size_t>(st.st_size);
  } else if (route.kind != Route::kPage) {
    send(Answer(env_, exchange, route));
  } else {
    const std::string chunked = AsciiLower(HeaderValue(request.headers, "Transfer-Encoding"));
    const bool expects = !HeaderValue(request.headers, "Expect").empty();
    if (chunked.find("chunked") != std::string::npos && request.content_length < 0) {
      send(Refusal(request, 411, "a body needs a Content-Length"));
    } else if (request.content_length > settings_.max_body || request.content_length > kLongLimit) {
      send(Refusal(request, 413, "the body is larger than this server accepts (" + std::to_string(settings_.max_body) +
                                     " bytes)"));
      // Then read a bounded amount before closing, so that a browser still sending sees
      // the answer rather than a reset connection.
      if (!expects) {
        char sink[16384];
        int64_t drained = 0;
        int n;
        while (drained < kDrainLimit && (n = mg_read(conn, sink, sizeof sink)) > 0) drained += n;
      }
    } else {
      int64_t reserved = std::max<int64_t>(request.content_length, 0);
      if (inflight_.fetch_add(reserved) + reserved > settings_.max_inflight) {
        inflight_.fetch_sub(reserved);
        HttpResponse r = Refusal(request, 503, "too many uploads are in flight; try again shortly");
        r.headers.emplace_back("Retry-After", "5");
        send(r);
      } else {
        // Counted as running, and its body in flight, until the page is over, however it ends.
        struct Running {
          Server& server;
          int64_t reserved;
          ~Running() {
            --server.running_;
            server.inflight_.fetch_sub(reserved);
          }
        } running{*this, reserved};
        ++running_;
        HttpResponse r = RunPage(env_, exchange, route.physical, route.url);
        send(r);
      }
    }
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "%s %s %s %d %zu %lldms\n", request.remote_addr.c_str(), request.method.c_str(),
               request.path.c_str(), status, bytes, static_cast<long long>(ms));
  return status > 0 ? status : 200;
}

}  // namespace dorvak::host
