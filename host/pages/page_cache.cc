// Compiling pages and keeping them.
#include "host/pages/page_cache.h"

#include <time.h>

#include <algorithm>
#include <cstdint>

#include "host/http/exchange.h"
#include "host/pages/site_index.h"

namespace dorvak::host {

namespace {

FileStamp Stamp(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {{0, 0}, {0, 0}};
  return {st.st_mtim, st.st_ctim};
}

// How long after a change a file's times may still be those of the next change.
constexpr int64_t kRacyNs = 50'000'000;

bool Recent(const struct timespec& t, const struct timespec& now) {
  return (static_cast<int64_t>(now.tv_sec) - t.tv_sec) * 1'000'000'000 + (now.tv_nsec - t.tv_nsec) < kRacyNs;
}

bool Same(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool Unchanged(const CompiledPage& page) {
  for (const auto& [path, stamp] : page.stamps) {
    const FileStamp now = Stamp(path);
    if (!Same(now.modified, stamp.modified) || !Same(now.changed, stamp.changed)) return false;
  }
  return true;
}

// Whether the index watches every folder of the page's files (again, after a folder was
// moved or removed and made anew).
bool WatchAll(SiteIndex& index, const CompiledPage& page) {
  for (const std::string& folder : page.folders) {
    if (!index.Watch(folder)) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<const CompiledPage> PageCache::Get(const std::string& root, const std::string& path, int code_page,
                                                   const std::string& default_language) {
  std::shared_ptr<const CompiledPage> cached;
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto hit = pages_.find(path);
    if (hit != pages_.end()) cached = hit->second;
  }
  SiteIndex& index = SiteIndex::Of(root);
  // No change in the site since its files were last found as they were: the lookup of the
  // request's path took the events that came before it.
  if (cached && cached->watched && !cached->racy &&
      cached->checked.load(std::memory_order_acquire) == index.Changes()) {
    return cached;
  }
  // The files are looked at outside the lock: a stat can wait on the disk. The count is
  // taken after the watches are in place and before the files are looked at, so that a
  // change after the look moves it on.
  if (cached && !cached->racy) {
    const bool watched = cached->watched && WatchAll(index, *cached);
    const uint64_t changes = index.Changes();
    if (Unchanged(*cached)) {
      if (watched) cached->checked.store(changes, std::memory_order_release);
      return cached;
    }
  }
  auto compiled = std::make_shared<CompiledPage>();
  compiled->page = CompileTemplate(root, path, code_page, default_language);
  for (const std::string& f : compiled->page.files) {
    const std::string folder = f.substr(0, f.rfind('/'));
    if (std::find(compiled->folders.begin(), compiled->folders.end(), folder) == compiled->folders.end()) {
      compiled->folders.push_back(folder);
    }
  }
  compiled->watched = WatchAll(index, *compiled);
  compiled->checked.store(index.Changes(), std::memory_order_relaxed);
  for (const std::string& f : compiled->page.files) compiled->stamps.emplace_back(f, Stamp(f));
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  for (const auto& [f, stamp] : compiled->stamps) {
    compiled->racy = compiled->racy || Recent(stamp.modified, now) || Recent(stamp.changed, now);
  }
  compiled->engine = EngineFor(compiled->page.language);
  if (compiled->engine == nullptr) {
    throw PageError(compiled->page.language_line,
                    "this host runs pages written in VBScript or JScript; the page asks for " + compiled->page.language);
  }
  std::vector<std::string> globals = kPageGlobals;
  for (const ObjectTag& o : compiled->page.objects) {
    if (o.scope != "page") {
      throw PageError(o.where, "only global.asa declares objects of Session or Application scope");
    }
    compiled->objects.push_back(o);
    globals.push_back(o.id);
  }
  for (const std::string& id : shared_ids_) globals.push_back(id);
  compiled->page.source.globals = globals;
  if (!compiled->page.foreign.blocks.empty()) {
    compiled->foreign_engine = EngineFor(compiled->page.foreign_language);
    if (compiled->foreign_engine == nullptr) {
      throw PageError(compiled->page.language_line, "this host runs pages written in VBScript or JScript; a "
                                                    "<script runat=\"server\"> block asks for " +
                                                        compiled->page.foreign_language);
    }
    compiled->page.foreign.globals = globals;
    compiled->foreign_program = compiled->foreign_engine->Compile(compiled->page.foreign);
    for (const std::string& name : compiled->foreign_engine->Exports(*compiled->foreign_program)) {
      bool taken = false;
      for (const std::string& g : compiled->page.source.globals) taken = taken || AsciiLower(g) == AsciiLower(name);
      if (taken) continue;
      compiled->foreign_exports.push_back(name);
      compiled->page.source.globals.push_back(name);
    }
  }
  compiled->program = compiled->engine->Compile(compiled->page.source);
  std::unique_lock<std::shared_mutex> lock(mutex_);
  pages_[path] = compiled;
  return compiled;
}

}  // namespace dorvak::host
