// The functions the language provides (Len, Mid, CStr, Now, ...), looked up by name
// when a page is compiled.
#ifndef DORVAK_HOST_ENGINES_VBSCRIPT_BUILTINS_H_
#define DORVAK_HOST_ENGINES_VBSCRIPT_BUILTINS_H_

#include <span>
#include <string>

#include "platform/automation/variant.h"

namespace dorvak::host::vbscript {

class Interpreter;

struct Builtin {
  const char* name;
  int min_args;
  int max_args;
  // Arguments arrive as values (references followed); an omitted one is Missing.
  Variant (*call)(Interpreter& run, std::span<Variant> args);
  bool runs_code = false;  // Eval, Execute: may run the page's code and change its variables
  bool conversion = false;  // CInt and the others: called as a statement, error 458
};

const Builtin* FindBuiltin(const std::string& key);
// The language's named constants (vbCrLf, vbTextCompare, vbObjectError, ...).
const Variant* FindConstant(const std::string& key);

}  // namespace dorvak::host::vbscript

#endif  // DORVAK_HOST_ENGINES_VBSCRIPT_BUILTINS_H_
