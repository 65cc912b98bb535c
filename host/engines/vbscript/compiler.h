// The compile step after parsing: a page's main code and its procedures to the compact
// code of the virtual machine (code.h), names already settled to slots by the parser.
#ifndef DORVAK_HOST_ENGINES_VBSCRIPT_COMPILER_H_
#define DORVAK_HOST_ENGINES_VBSCRIPT_COMPILER_H_

#include "host/engines/vbscript/ast.h"

namespace dorvak::host::vbscript {

// Gives every procedure of `script` its code, and the main code too when `main`. What
// the compiler has no instruction for (With, Select Case, For Each, ReDim, members of
// objects, built-ins, ...) becomes an instruction that hands the statement or the
// expression to the tree walker, so the two always agree. Throws nothing but what
// memory does.
void CompileCode(Script& script, bool main);

}  // namespace dorvak::host::vbscript

#endif  // DORVAK_HOST_ENGINES_VBSCRIPT_COMPILER_H_
