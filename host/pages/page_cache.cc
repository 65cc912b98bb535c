// Compiling pages and keeping them.
#include "host/pages/page_cache.h"

#include "host/http/exchange.h"

namespace dorvak::host {

namespace {

struct timespec Stamp(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {0, 0};
  return st.st_mtim;
}

bool Unchanged(const CompiledPage& page) {
  for (const auto& [path, stamp] : page.stamps) {
    struct timespec now = Stamp(path);
    if (now.tv_sec != stamp.tv_sec || now.tv_nsec != stamp.tv_nsec) return false;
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
  // The files are looked at outside the lock: a stat can wait on the disk.
  if (cached && Unchanged(*cached)) return cached;
  auto compiled = std::make_shared<CompiledPage>();
  compiled->page = CompileTemplate(root, path, code_page, default_language);
  for (const std::string& f : compiled->page.files) compiled->stamps.emplace_back(f, Stamp(f));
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
