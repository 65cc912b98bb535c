// Printing type information.
#include "platform/automation/type_printer.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace dorvak {

namespace {

// Builds a readable listing of one interface: a header line with name and identifier, then a line
// for each member in slot order. PrintTypeInfo assembles the lines, while the small helpers turn
// names, ids and types into UTF-8 text.
std::string Utf8(std::u16string_view t) { return ToUtf8(t); }

// Zero and negative ids print in decimal (-4 as "-4"), positive ones as eight hex digits, such as
// 0x60030007.
std::string IdText(DispId id) {
  if (id <= 0) return std::to_string(id);
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(id));
  return buf;
}

// An interface name wins over the plain type; without one, kEmpty prints as "void".
std::string TypeName(VarType t, std::u16string_view interface_name) {
  if (!interface_name.empty()) return Utf8(interface_name);
  if (t == VarType::kEmpty) return "void";
  return Utf8(VarTypeName(t));
}

}  // namespace

std::string PrintTypeInfo(const TypeInfo& info) {
  std::string out = "interface " + Utf8(info.name) + " " + GuidText(info.iid) +
                    " : Dispatch  [dual, hidden, nonextensible, automation]\n";
  // Pointers are sorted, so the members of `info` stay where they are.
  std::vector<const MemberInfo*> members;
  for (const MemberInfo& m : info.members) members.push_back(&m);
  // Stable, so members with the same slot keep their order in `info`.
  std::stable_sort(members.begin(), members.end(),
                   [](const MemberInfo* a, const MemberInfo* b) { return a->slot < b->slot; });
  for (const MemberInfo* m : members) {
    std::string attributes = "id(" + IdText(m->id) + ")";
    if (m->kind == MemberKind::kGet) attributes += ", propget";
    if (m->kind == MemberKind::kLet) attributes += ", propput";
    if (m->id == kDispIdValue) attributes += ", default";
    if (m->hidden) attributes += ", hidden";
    std::string params;
    for (const ParamInfo& p : m->params) {
      if (!params.empty()) params += ", ";
      params += p.in_out ? "[in, out" : "[in";
      params += p.optional ? ", optional] " : "] ";
      params += TypeName(p.type, {}) + " " + Utf8(p.name);
    }
    out += "  " + std::to_string(m->slot) + ": [" + attributes + "] " + TypeName(m->result, m->result_interface) +
           " " + Utf8(m->name) + "(" + params + ")\n";
  }
  return out;
}

}  // namespace dorvak
