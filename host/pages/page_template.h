// .asp templates: literal text, <% code %>, <%= expression %>, the <%@ Language CodePage %>
// directive and <!--#include file="..." --> (inside the root only), cut into the blocks
// that an engine compiles, with the origin of every line.
#ifndef DORVAK_HOST_PAGES_PAGE_TEMPLATE_H_
#define DORVAK_HOST_PAGES_PAGE_TEMPLATE_H_

#include <string>
#include <vector>

#include "host/engines/engine.h"

namespace dorvak::host {

// <object runat="server" id="..." progid="..." scope="...">: an object the page (or, in
// global.asa, every page) reaches by its id.
struct ObjectTag {
  std::string id;
  std::string prog_id;
  std::string scope;  // lower case: "page" (also when none is given), "session" or "application"
  SourceLine where;
};

struct PageTemplate {
  PageSource source;
  // <script runat="server"> blocks in the page's other language, line for line with the
  // merged template.
  PageSource foreign;
  std::string foreign_language;
  std::string language;               // the directive's, else the host's default
  SourceLine language_line{"", 1};  // where the directive names it
  std::vector<std::string> literals;  // encoded in the page's code page
  size_t literal_bytes = 0;           // their total: the least a run that writes them all answers
  int code_page = 0;
  bool code_page_given = false;       // by the page's directive or its byte-order mark
  bool session_state = true;          // false: EnableSessionState=False, no session, no turn
  std::vector<std::string> files;     // the page and its includes, absolute
  std::vector<ObjectTag> objects;
};

// Thrown for a template that cannot be read or parsed (PageError names its line).
using TemplateError = PageError;

// `path` is the page's absolute path inside `root` (both real paths). The language is the
// directive's, else `default_language`; whether an engine runs it is the page cache's
// concern.
PageTemplate CompileTemplate(const std::string& root, const std::string& path, int default_code_page,
                             const std::string& default_language = "VBScript");

}  // namespace dorvak::host

#endif  // DORVAK_HOST_PAGES_PAGE_TEMPLATE_H_
