// ADO's named constants (the ad... enumerations of its type library), for pages that import
// them with a METADATA typelib directive rather than including adovbs.inc.
#ifndef DORVAK_RUNTIME_ADODB_CONSTANTS_H_
#define DORVAK_RUNTIME_ADODB_CONSTANTS_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace dorvak::runtime {

struct NamedConstant {
  std::string_view name;
  int64_t value;
};

std::span<const NamedConstant> AdoConstants();

// Whether a METADATA directive's attributes (lower-cased) name ADO's type library: its
// file (msado15.dll and the like), its name, or one of its versions' identifiers.
bool NamesAdoTypeLibrary(std::string_view file, std::string_view name, std::string_view uuid);

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_ADODB_CONSTANTS_H_
