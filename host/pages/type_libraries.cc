// Finding METADATA directives and declaring the constants they import.
#include "host/pages/type_libraries.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "runtime/adodb/constants.h"

namespace dorvak::host {
namespace {

std::string Lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The value of attribute `key` (lower case) in a directive already lower-cased, quoted or not.
std::string Attribute(const std::string& directive, const std::string& key) {
  size_t at = 0;
  while ((at = directive.find(key, at)) != std::string::npos) {
    bool starts_word = at == 0 || std::isspace(static_cast<unsigned char>(directive[at - 1]));
    size_t eq = directive.find_first_not_of(" \t\r\n", at + key.size());
    if (!starts_word || eq == std::string::npos || directive[eq] != '=') {
      at += key.size();
      continue;
    }
    size_t start = directive.find_first_not_of(" \t\r\n", eq + 1);
    if (start == std::string::npos) return "";
    if (directive[start] == '"' || directive[start] == '\'') {
      size_t end = directive.find(directive[start], start + 1);
      return directive.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    }
    size_t end = directive.find_first_of(" \t\r\n", start);
    return directive.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return "";
}

bool ImportsAdo(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text = Lowered(std::string(std::istreambuf_iterator<char>(in), {}));
  size_t at = 0;
  while ((at = text.find("<!--", at)) != std::string::npos) {
    size_t body = text.find_first_not_of(" \t\r\n", at + 4);
    size_t end = text.find("-->", at);
    if (end == std::string::npos) break;
    if (body != std::string::npos && text.compare(body, 8, "metadata") == 0) {
      std::string directive = text.substr(body + 8, end - body - 8);
      if (Attribute(directive, "type") == "typelib" &&
          runtime::NamesAdoTypeLibrary(Attribute(directive, "file"), Attribute(directive, "name"),
                                       Attribute(directive, "uuid"))) {
        return true;
      }
    }
    at = end + 3;
  }
  return false;
}

// Cuts METADATA directives out of a literal text: they are the host's, not the client's.
// (Their bytes are ASCII, which no double-byte code page uses as a trailing byte for "<".)
void DropDirectives(std::string* literal) {
  std::string lowered = Lowered(*literal);
  size_t at = lowered.size();
  while (at > 0 && (at = lowered.rfind("<!--", at - 1)) != std::string::npos) {
    size_t body = lowered.find_first_not_of(" \t\r\n", at + 4);
    size_t end = lowered.find("-->", at);
    if (body != std::string::npos && end != std::string::npos && lowered.compare(body, 8, "metadata") == 0) {
      literal->erase(at, end + 3 - at);
    }
    if (at == 0) break;
  }
}

}  // namespace

PageTemplate ImportTypeLibraries(PageTemplate page) {
  for (std::string& literal : page.literals) DropDirectives(&literal);
  bool ado = false;
  for (const std::string& file : page.files) {
    std::string name = Lowered(file.substr(file.rfind('/') + 1));
    if (name == "adovbs.inc" || name == "adojavas.inc") return page;
    ado = ado || ImportsAdo(file);
  }
  if (!ado) return page;
  const bool jscript = Lowered(page.language).find("script") != std::string::npos &&
                       Lowered(page.language) != "vbscript";
  // On one line, so that the page's own lines keep their numbers.
  std::string code;
  for (const runtime::NamedConstant& c : runtime::AdoConstants()) {
    std::string value = std::to_string(c.value);
    if (jscript) {
      code += "var " + std::string(c.name) + " = " + value + "; ";
    } else {
      code += (code.empty() ? "Const " : " : Const ") + std::string(c.name) + " = " + value;
    }
  }
  // VBScript's Const reaches the whole page from its end (after Option Explicit); JScript's
  // var must be assigned before the code runs.
  if (jscript) {
    page.source.blocks.insert(page.source.blocks.begin(), {Block::kCode, code, 0});
  } else {
    page.source.blocks.push_back({Block::kCode, code, 0});
  }
  return page;
}

}  // namespace dorvak::host
