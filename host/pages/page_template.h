// .asp templates: literal text, <% code %>, <%= expression %>, the <%@ Language CodePage %>
// directive and <!--#include file="..." --> (inside the root only), compiled to the body
// of one script function that keeps the template's line numbers.
#ifndef DORVAK_HOST_PAGES_PAGE_TEMPLATE_H_
#define DORVAK_HOST_PAGES_PAGE_TEMPLATE_H_

#include <stdexcept>
#include <string>
#include <vector>

namespace dorvak::host {

struct SourceLine {
  std::string file;  // relative to the root, as a URL path
  int line;
};

struct PageTemplate {
  std::string script;                 // the function body; its line k is lines[k-1]
  std::vector<std::string> literals;  // encoded in the page's code page
  int code_page = 0;
  std::vector<SourceLine> lines;
  std::vector<std::string> files;     // the page and its includes, absolute
};

struct TemplateError : std::runtime_error {
  TemplateError(SourceLine at, const std::string& message) : std::runtime_error(message), where(std::move(at)) {}
  SourceLine where;
};

// `path` is the page's absolute path inside `root` (both real paths).
PageTemplate CompileTemplate(const std::string& root, const std::string& path, int default_code_page);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_PAGES_PAGE_TEMPLATE_H_
