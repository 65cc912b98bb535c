// Routing URL paths, file types and the answers for --run.
#include "host/server/route.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/http/encoding.h"
#include "host/http/error_response.h"
#include "host/http/url_path.h"

namespace dorvak::host {

namespace {

std::string Extension(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return AsciiLower(path.substr(dot + 1));
}

const char* TypeOfExtension(const std::string& ext) {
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

// No file's path holds a NUL byte (a client can send one as %00): such a path names nothing.
std::string RealPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return {};
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out = real;
  free(real);
  return out;
}

// The saved name as a download's name: in RFC 5987 form for browsers that read it, and
// as plain ASCII for those that do not, a "_" for each character that is not.
std::string DispositionFor(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  std::string ascii;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) == 0x80) continue;  // the rest of a UTF-8 sequence
    ascii.push_back(b < 0x20 || b > 0x7E || c == '"' || c == '\\' ? '_' : c);
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + Rfc5987Encode(name);
}

}  // namespace

Headers FileHeaders(const Route& route) {
  if (route.kind == Route::kDownload) {
    return {{"Content-Type", "application/octet-stream"},
            {"Content-Disposition", DispositionFor(route.physical)},
            {"X-Content-Type-Options", "nosniff"}};
  }
  return {{"Content-Type", TypeOfExtension(Extension(route.physical))}};
}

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
    // Names that begin with "." there are the saves' temporary files and the like: a
    // half-written upload is never handed out.
    if (real_parts.back().front() == '.') return {Route::kNotFound, {}, url};
    return {Route::kDownload, physical, url};
  }
  std::string ext = Extension(physical);
  if (ext == "asp") return {Route::kPage, physical, url};
  if (ext == "inc" || ext == "asa") return {Route::kNotFound, {}, url};
  return {Route::kFile, physical, url};
}

HttpResponse NotServed(const HttpRequest& request, const Route& route) {
  if (route.kind == Route::kForbidden) return ErrorResponse(request, 403, "not served: " + route.url);
  return ErrorResponse(request, 404, "no such file: " + route.url);
}

HttpResponse Answer(const PageEnvironment& env, Exchange& exchange, const Route& route) {
  const HttpRequest& request = exchange.request();
  switch (route.kind) {
    case Route::kPage: return RunPage(env, exchange, route.physical, route.url);
    case Route::kNotFound:
    case Route::kForbidden: return NotServed(request, route);
    case Route::kFile:
    case Route::kDownload: {
      HttpResponse r;
      std::ifstream in(route.physical, std::ios::binary);
      r.body.assign(std::istreambuf_iterator<char>(in), {});
      r.headers = FileHeaders(route);
      return r;
    }
  }
  return ErrorResponse(request, 500, "unroutable");
}

}  // namespace dorvak::host
