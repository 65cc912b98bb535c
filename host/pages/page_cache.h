// The cache of compiled pages: a page is read, cut into blocks and compiled by the engine
// of its language once, and kept until one of its files changes. Programs are shared by
// every page thread, which find them under a shared lock. A page whose files' folders the
// site index watches is looked at on disk only after a change in the site.
#ifndef DORVAK_HOST_PAGES_PAGE_CACHE_H_
#define DORVAK_HOST_PAGES_PAGE_CACHE_H_

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "host/engines/engine.h"
#include "host/pages/page_template.h"

namespace dorvak::host {

// The names under which a page run provides its objects, in the order of its Globals().
inline const std::vector<std::string> kPageGlobals = {"Response", "Request", "Server", "Session", "Application"};

// What a file's stat says of its content: its modification time, and the time of its
// inode's last change, which no one can set back (a file written anew and given its old
// modification time, as a copy that keeps times does, changes the second).
struct FileStamp {
  struct timespec modified;
  struct timespec changed;
};

struct CompiledPage {
  PageTemplate page;
  const Engine* engine = nullptr;
  std::shared_ptr<const Program> program;
  // Its globals: kPageGlobals, then the ids of its own <object> tags, then those of
  // global.asa's objects, then the procedures of its code in the other language.
  std::vector<ObjectTag> objects;  // its own, of scope Page
  // The page's <script runat="server"> code in its other language, and the names of its
  // procedures.
  const Engine* foreign_engine = nullptr;
  std::shared_ptr<const Program> foreign_program;
  std::vector<std::string> foreign_exports;
  std::vector<std::pair<std::string, FileStamp>> stamps;
  // The folders of its files, whether the site index watches all of them, and its count of
  // changes when the stamps were last found current.
  std::vector<std::string> folders;
  bool watched = false;
  // A file of it changed so shortly before it was compiled that a later change could keep
  // the same times (they move by the kernel's tick): it is compiled anew until it is not.
  bool racy = false;
  mutable std::atomic<uint64_t> checked{0};
};

class PageCache {
 public:
  // The ids of global.asa's objects, which every page reaches; set before the first Get.
  void SetSharedObjects(std::vector<std::string> ids) { shared_ids_ = std::move(ids); }

  // `path` is the page's real path inside `root`. Throws PageError for a page that cannot
  // be read, parsed or compiled, or whose language this host does not run.
  std::shared_ptr<const CompiledPage> Get(const std::string& root, const std::string& path, int code_page,
                                          const std::string& default_language);

 private:
  std::vector<std::string> shared_ids_;
  std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<const CompiledPage>> pages_;
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_PAGES_PAGE_CACHE_H_
