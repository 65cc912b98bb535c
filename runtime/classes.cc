// The families' tables, joined once, and the lookup by program identifier.
#include "runtime/classes.h"

#include <vector>

#include "platform/automation/text.h"
#include "runtime/collections/array_list.h"
#include "runtime/scripting/file_system.h"
#include "runtime/stream/stream.h"
#include "runtime/http/server_xml_http.h"
#include "runtime/mail/message.h"
#include "runtime/xml/dom.h"
#include "runtime/adodb/adodb.h"

namespace dorvak::runtime {
namespace {

// Each family's table, in the order its names are looked up.
std::span<const BuiltinClass> (*const kFamilies[])() = {
    ScriptingClasses,
    StreamClasses,
    CollectionsClasses,
    XmlClasses,
    HttpClasses,
    MailClasses,
    AdodbClasses,
};

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

// The families' entries are copied into one vector on the first call, and it is not changed
// afterwards, so spans handed out by BuiltinClasses stay valid. Each prog_id is only a view, so
// the characters in the family's table must live as long.
const std::vector<BuiltinClass>& AllClasses() {
  static const std::vector<BuiltinClass> all = [] {
    std::vector<BuiltinClass> classes;
    for (auto family : kFamilies) {
      if (family == nullptr) continue;
      for (const BuiltinClass& c : family()) classes.push_back(c);
    }
    return classes;
  }();
  return all;
}

}  // namespace

std::span<const BuiltinClass> BuiltinClasses() { return AllClasses(); }

// The search is linear and the first match wins: if two families offered one name, the one listed
// earlier in kFamilies would make the object. Each match calls the maker again.
Ref<Dispatch> CreateBuiltin(std::u16string_view prog_id) {
  for (const BuiltinClass& c : AllClasses()) {
    if (SameName(c.prog_id, prog_id)) return c.make();
  }
  return nullptr;
}

}  // namespace dorvak::runtime
