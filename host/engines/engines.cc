// Choosing an engine by a page's language.
#include "host/engines/engine.h"

#include "host/engines/jscript/jscript_engine.h"
#include "host/engines/vbscript/vbscript_engine.h"

namespace dorvak::host {

// Picks the engine for a language name, folding only ASCII letters, so "JScript" and "ECMAScript"
// reach the same one; an empty or unknown name gives null, which the caller must expect.
const Engine* EngineFor(std::string_view language) {
  std::string l(language);
  for (char& c : l) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  if (l == "jscript" || l == "javascript" || l == "ecmascript") return &jscript::TheEngine();
  if (l == "vbscript" || l == "vbs") return &vbscript::TheEngine();
  return nullptr;
}

void PrepareEnginesForNextPage() { jscript::PrepareNextRun(); }

}  // namespace dorvak::host
