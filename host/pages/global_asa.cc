// Reading global.asa and calling its events.
#include "host/pages/global_asa.h"

#include "host/http/exchange.h"
#include "host/pages/page_cache.h"
#include "host/pages/site_index.h"

namespace dorvak::host {

namespace {

// Ignores ASCII case, so a script's application_onstart answers the host's Application_OnStart.
// The views are copied into strings because AsciiLower is given one.
bool SameName(std::string_view a, std::string_view b) { return AsciiLower(std::string(a)) == AsciiLower(std::string(b)); }

}  // namespace

std::unique_ptr<GlobalAsa> GlobalAsa::Load(const std::string& root, int code_page, const std::string& default_language) {
  const SiteIndex::Found found = SiteIndex::Of(root).Find({"global.asa"});
  if (found.kind != SiteIndex::kFile) return nullptr;
  const std::string& path = found.real;
  PageTemplate t = CompileTemplate(root, path, code_page, default_language);
  auto global = std::make_unique<GlobalAsa>();
  // The order counts: the intrinsics first, then the objects' ids in tag order. The scope handed
  // to Run must supply its objects in this same order.
  std::vector<std::string> globals = kPageGlobals;
  for (const ObjectTag& o : t.objects) {
    if (o.scope == "page") throw PageError(o.where, "an <object> of global.asa has the scope Session or Application");
    globals.push_back(o.id);
  }
  global->objects_ = t.objects;
  // Both languages' blocks are modules: their top-level code runs before each event, and
  // their text between blocks is never output.
  for (Block& b : t.source.blocks) {
    if (b.kind == Block::kLiteral) b.kind = Block::kDirective;
  }
  t.source.module = true;
  struct Source {
    PageSource* source;
    const std::string& language;
  } sources[] = {{&t.source, t.language}, {&t.foreign, t.foreign_language}};
  // A language without blocks gets no Part, so a global.asa that holds just <object> tags has an
  // empty parts_: Has answers false and Run returns nothing.
  for (const Source& s : sources) {
    if (s.source->blocks.empty()) continue;
    Part part;
    part.engine = EngineFor(s.language);
    if (part.engine == nullptr) {
      throw PageError(t.language_line, "global.asa's <script> blocks are VBScript or JScript, not " + s.language);
    }
    // Must come before Compile, which is handed the source alone and so learns the names through
    // it.
    s.source->globals = globals;
    part.program = part.engine->Compile(*s.source);
    part.exports = part.engine->Exports(*part.program);
    global->parts_.push_back(std::move(part));
  }
  return global;
}

bool GlobalAsa::Has(std::string_view event) const {
  for (const Part& part : parts_) {
    for (const std::string& name : part.exports) {
      if (SameName(name, event)) return true;
    }
  }
  return false;
}

// Parts are tried in the order Load added them, the main language before the other, and the first
// match ends the search. A procedure defined in both languages therefore runs once, from the main
// one, and the other part's top-level code does not run for that event.
std::optional<PageError> GlobalAsa::Run(std::string_view event, PageScope& scope) const {
  for (const Part& part : parts_) {
    for (const std::string& name : part.exports) {
      if (!SameName(name, event)) continue;
      std::unique_ptr<Module> module;
      try {
        module = part.engine->Open(*part.program, scope);
      } catch (const PageError& e) {
        return e;
      } catch (...) {
        // Not the script's error (out of memory): the event fails all the same.
        return PageError(SourceLine{"/global.asa", 1}, ToUtf8(CurrentFailure().Description));
      }
      // Passes the name as the script spells it, not the host's spelling in `event`.
      return module->Call(name);
    }
  }
  return std::nullopt;
}

}  // namespace dorvak::host
