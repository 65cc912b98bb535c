// global.asa at the site's root: <script runat="server"> blocks, in either language or
// both, whose procedures Application_OnStart, Application_OnEnd, Session_OnStart and
// Session_OnEnd the host calls at those moments, and <object runat="server"> tags of
// Session or Application scope, which every page reaches by their ids. It is read when
// the host starts; a change takes effect at the next start.
#ifndef DORVAK_HOST_PAGES_GLOBAL_ASA_H_
#define DORVAK_HOST_PAGES_GLOBAL_ASA_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/engines/engine.h"
#include "host/pages/page_template.h"

namespace dorvak::host {

class GlobalAsa {
 public:
  // Null when the site has no global.asa; throws PageError for one that cannot be read
  // or compiled, or that declares objects of Page scope.
  static std::unique_ptr<GlobalAsa> Load(const std::string& root, int code_page, const std::string& default_language);

  bool Has(std::string_view event) const;
  // Calls the event's procedure, if there is one, with `scope`'s objects (the intrinsics,
  // then the objects' ids, as ObjectIds names them); the error that ended it, if any.
  std::optional<PageError> Run(std::string_view event, PageScope& scope) const;
  const std::vector<ObjectTag>& objects() const { return objects_; }

  // Application_OnStart runs once, for the first page; pages that come meanwhile wait.
  mutable std::once_flag started;

 private:
  struct Part {
    const Engine* engine = nullptr;
    std::shared_ptr<const Program> program;
    std::vector<std::string> exports;
  };
  std::vector<Part> parts_;
  std::vector<ObjectTag> objects_;
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_PAGES_GLOBAL_ASA_H_
