// Routing URL paths, file types and the answers for --run.
#include "host/pages/route.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <cctype>
#include <cstring>
#include <iterator>
#include <vector>

#include "host/http/encoding.h"
#include "host/http/error_response.h"
#include "host/http/url_path.h"
#include "host/pages/site_index.h"

namespace dorvak::host {

namespace {

std::string Extension(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return AsciiLower(path.substr(dot + 1));
}

const char* TypeOfExtension(const std::string& ext) {
  // The web's common types by extension; text in UTF-8, as the site's files are written.
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"xhtml", "application/xhtml+xml"}, {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"}, {"map", "application/json"}, {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain; charset=utf-8"}, {"csv", "text/csv; charset=utf-8"}, {"md", "text/markdown; charset=utf-8"},
      {"xml", "application/xml"}, {"xsl", "application/xml"}, {"xslt", "application/xslt+xml"},
      {"rss", "application/rss+xml"}, {"atom", "application/atom+xml"}, {"vtt", "text/vtt; charset=utf-8"},
      {"ics", "text/calendar; charset=utf-8"}, {"rtf", "application/rtf"},
      {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"svg", "image/svg+xml"}, {"ico", "image/x-icon"}, {"webp", "image/webp"}, {"avif", "image/avif"},
      {"bmp", "image/bmp"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"},
      {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"}, {"otf", "font/otf"},
      {"eot", "application/vnd.ms-fontobject"},
      {"mp3", "audio/mpeg"}, {"wav", "audio/wav"}, {"ogg", "audio/ogg"}, {"oga", "audio/ogg"}, {"m4a", "audio/mp4"},
      {"aac", "audio/aac"}, {"flac", "audio/flac"}, {"weba", "audio/webm"},
      {"mp4", "video/mp4"}, {"m4v", "video/mp4"}, {"webm", "video/webm"}, {"ogv", "video/ogg"},
      {"mov", "video/quicktime"}, {"avi", "video/x-msvideo"}, {"mpeg", "video/mpeg"}, {"mpg", "video/mpeg"},
      {"wasm", "application/wasm"}, {"pdf", "application/pdf"}, {"zip", "application/zip"},
      {"gz", "application/gzip"}, {"tar", "application/x-tar"}, {"7z", "application/x-7z-compressed"},
      {"rar", "application/vnd.rar"}, {"jar", "application/java-archive"},
      {"doc", "application/msword"}, {"xls", "application/vnd.ms-excel"}, {"ppt", "application/vnd.ms-powerpoint"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"odt", "application/vnd.oasis.opendocument.text"}, {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"odp", "application/vnd.oasis.opendocument.presentation"}, {"swf", "application/x-shockwave-flash"}};
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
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

// A decoded URL path as a header carries it: every byte but the unreserved ones, "/" and
// the sub-delimiters percent-encoded (a "?" or a line break in a name included).
std::string PathForHeader(const std::string& path) {
  static constexpr char kKept[] = "-._~!$&'()*+,;=:@/";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || (b != 0 && std::strchr(kKept, c) != nullptr)) {
      out.push_back(c);
    } else {
      out += {'%', kHex[b >> 4], kHex[b & 15]};
    }
  }
  return out;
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
  // No file's path holds a NUL byte (a client can send one as %00): such a path names nothing.
  if (url_path.find('\0') != std::string::npos) return {Route::kNotFound, {}, url_path};
  std::vector<std::string> parts = PathSegments(url_path, &leaves);
  if (leaves) return {Route::kForbidden, {}, url_path};
  std::string url;
  for (const std::string& p : parts) url += "/" + p;
  if (url.empty()) url = "/";
  SiteIndex& index = SiteIndex::Of(root);
  SiteIndex::Found found = index.Find(parts);
  if (found.kind == SiteIndex::kNone) return {Route::kNotFound, {}, url};
  if (found.kind == SiteIndex::kOutside || found.kind == SiteIndex::kOther) return {Route::kForbidden, {}, url};
  if (found.kind == SiteIndex::kFolder) {
    // A folder's URL ends with "/", so that the links of its default document resolve
    // inside it.
    if (url != "/" && url_path.back() != '/') return {Route::kRedirect, {}, url + "/"};
    for (const std::string& document : settings.default_documents) {
      parts.push_back(document);
      const SiteIndex::Found candidate = index.Find(parts);
      parts.pop_back();
      if (candidate.kind == SiteIndex::kFile) return RouteFor(settings, root, (url == "/" ? "" : url) + "/" + document);
    }
    return {Route::kForbidden, {}, url};  // no directory listings
  }
  const std::string& physical = found.real;
  // The upload folder: its files are served as downloads and never run, whatever their
  // names, matched without regard to letter case after decoding and normalising.
  bool no_exec_leaves = false;
  std::vector<std::string> no_exec = PathSegments(settings.no_exec, &no_exec_leaves);
  std::string relative = physical.substr(root.size());
  std::vector<std::string> real_parts = PathSegments(relative, &leaves);
  if (!no_exec.empty() && real_parts.size() > no_exec.size() &&
      std::equal(no_exec.begin(), no_exec.end(), real_parts.begin(),
                 [](const std::string& a, const std::string& b) { return FoldName(a) == FoldName(b); })) {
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

namespace {

std::string Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Whether an If-None-Match list names `etag` (compared weakly, as that header is) or is "*".
bool NoneMatchNames(const std::string& list, const std::string& etag) {
  std::string_view rest = list;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string tag = Trimmed(rest.substr(0, comma));
    if (tag == "*") return true;
    if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
    if (tag == etag) return true;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

std::optional<uint64_t> Digits(const std::string& s) {
  if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoull(s);
}

}  // namespace

FilePart FileAnswer(const HttpRequest& request, const struct stat& file) {
  FilePart part;
  const auto size = static_cast<uint64_t>(file.st_size);
  char tag[96];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(file.st_ino),
                static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(file.st_mtim.tv_sec) * 1000000000ull +
                    static_cast<unsigned long long>(file.st_mtim.tv_nsec));
  const std::string etag = tag;
  const std::string modified = HttpDate(file.st_mtim.tv_sec);
  part.headers = {{"Last-Modified", modified}, {"ETag", etag}, {"Accept-Ranges", "bytes"}};
  part.length = size;
  if (request.method != "GET" && request.method != "HEAD") return part;
  // If-None-Match decides when given; If-Modified-Since only without it.
  const std::string none_match = HeaderValue(request.headers, "If-None-Match");
  bool current = false;
  if (!none_match.empty()) {
    current = NoneMatchNames(none_match, etag);
  } else if (auto since = ParseHttpDate(HeaderValue(request.headers, "If-Modified-Since"))) {
    current = file.st_mtim.tv_sec <= *since;
  }
  if (current) {
    part.status = 304;
    part.length = 0;
    return part;
  }
  const std::string range = HeaderValue(request.headers, "Range");
  if (request.method != "GET" || range.empty()) return part;
  // A range of an older copy than the client's is the whole file instead.
  const std::string if_range = Trimmed(HeaderValue(request.headers, "If-Range"));
  if (!if_range.empty() && if_range != etag && if_range != modified) return part;
  // One range of bytes; a list of several, or what is not a range, gets the whole file.
  if (AsciiLower(range.substr(0, 6)) != "bytes=" || range.find(',') != std::string::npos) return part;
  const std::string spec = Trimmed(std::string_view(range).substr(6));
  const size_t dash = spec.find('-');
  if (dash == std::string::npos) return part;
  const std::optional<uint64_t> first = Digits(Trimmed(std::string_view(spec).substr(0, dash)));
  const std::optional<uint64_t> last = Digits(Trimmed(std::string_view(spec).substr(dash + 1)));
  uint64_t from = 0;
  uint64_t to = 0;
  if (first) {
    if (last && *last < *first) return part;
    from = *first;
    to = last ? std::min(*last, size - 1) : size - 1;
  } else if (last) {
    if (*last == 0) from = size;  // an empty suffix: nothing of the file satisfies it
    else from = *last >= size ? 0 : size - *last;
    to = size - 1;
  } else {
    return part;
  }
  if (from >= size) {
    part.status = 416;
    part.length = 0;
    part.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return part;
  }
  part.status = 206;
  part.offset = from;
  part.length = to - from + 1;
  part.headers.emplace_back("Content-Range",
                            "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size));
  return part;
}

HttpResponse NotServed(const HttpRequest& request, const Route& route) {
  if (route.kind == Route::kRedirect) {
    HttpResponse r = ErrorResponse(request, 301, "moved to " + route.url);
    std::string location = PathForHeader(route.url);
    if (!request.query.empty()) location += "?" + request.query;
    r.headers.emplace_back("Location", location);
    return r;
  }
  if (route.kind == Route::kForbidden) return ErrorResponse(request, 403, "not served: " + route.url);
  return ErrorResponse(request, 404, "no such file: " + route.url);
}

}  // namespace dorvak::host
