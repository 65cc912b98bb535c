// Fuzz target: a request target's path, URL-decoded as the server decodes it, through the
// routing and the no-exec check, over a site with pages, files, a no-exec folder (with a
// page, a hidden file and a link out of the root in it) and a link out of the root. The
// input is the raw path. Whatever it is: what is served or run is inside the root; a page
// is an .asp file outside the no-exec folder; nothing inside the no-exec folder runs or is
// served unless it is a download, and no hidden name there is served at all; includes are
// never served; and neither the download headers nor a folder's redirect carry a line
// break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/scratch.h"
#include "host/http/encoding.h"
#include "host/pages/route.h"

using dorvak::fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dorvak;
  namespace stdfs = std::filesystem;
  static const std::string root = [] {
    const std::string& scratch = fuzzing::Scratch();
    const std::string r = stdfs::canonical(scratch).string() + "/site";
    stdfs::create_directories(r + "/Upload/deeper");
    stdfs::create_directories(r + "/pages");
    stdfs::create_directories(r + "/a\r\nb");
    fuzzing::WriteFile(r + "/index.asp", "<%= 1 %>");
    fuzzing::WriteFile(r + "/pages/a.asp", "<%= 2 %>");
    fuzzing::WriteFile(r + "/pages/lib.inc", "secret");
    fuzzing::WriteFile(r + "/global.asa", "secret");
    fuzzing::WriteFile(r + "/style.css", "x");
    fuzzing::WriteFile(r + "/Upload/run.asp", "<%= 3 %>");
    fuzzing::WriteFile(r + "/Upload/deeper/run.ASP", "<%= 4 %>");
    fuzzing::WriteFile(r + "/Upload/.dorvak-1.part", "half");
    fuzzing::WriteFile(r + "/Upload/name\r\nX-Injected: 1.txt", "odd");
    fuzzing::WriteFile(scratch + "/outside.txt", "outside");
    stdfs::create_symlink(scratch + "/outside.txt", r + "/out.txt");
    stdfs::create_symlink(scratch + "/outside.txt", r + "/Upload/out.txt");
    stdfs::create_symlink(r + "/pages/a.asp", r + "/Upload/alias.asp");
    return r;
  }();
  static const host::Settings settings = [] {
    host::Settings s;
    s.no_exec = "upload";
    return s;
  }();
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string path = host::UrlDecode(raw.substr(0, raw.find('?')), false);
  const host::Route route = host::RouteFor(settings, root, path);
  if (route.kind == host::Route::kNotFound || route.kind == host::Route::kForbidden) {
    Check(route.physical.empty());
    return 0;
  }
  if (route.kind == host::Route::kRedirect) {
    // A folder's URL with its "/": inside the site, and a Location without a line break.
    Check(route.physical.empty() && route.url.size() > 1 && route.url.back() == '/' && route.url[1] != '/');
    host::HttpRequest request;
    request.path = path;
    for (const auto& [name, value] : host::NotServed(request, route).headers) {
      Check(value.find_first_of("\r\n") == std::string::npos);
    }
    return 0;
  }
  Check(route.physical.rfind(root + "/", 0) == 0);
  Check(stdfs::is_regular_file(route.physical));
  const std::string relative = host::AsciiLower(route.physical.substr(root.size()));
  const bool in_no_exec = relative.rfind("/upload/", 0) == 0;
  Check(in_no_exec == (route.kind == host::Route::kDownload));
  if (in_no_exec) Check(stdfs::path(route.physical).filename().string().front() != '.');
  const std::string ext = host::AsciiLower(stdfs::path(route.physical).extension().string());
  Check(ext != ".inc" && ext != ".asa");
  if (route.kind == host::Route::kPage) Check(ext == ".asp");
  if (route.kind == host::Route::kFile) Check(ext != ".asp");
  for (const auto& [name, value] : host::FileHeaders(route)) {
    Check(name.find_first_of("\r\n") == std::string::npos && value.find_first_of("\r\n") == std::string::npos);
  }
  return 0;
}
