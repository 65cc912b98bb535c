// VBScript pages: a page's blocks are tokenized and parsed into one program (literal text
// and <%= %> as statements of their own), its names settled once and compiled to the
// virtual machine's code; each run runs that program with fresh variables.
#ifndef DORVAK_HOST_ENGINES_VBSCRIPT_VBSCRIPT_ENGINE_H_
#define DORVAK_HOST_ENGINES_VBSCRIPT_VBSCRIPT_ENGINE_H_

#include "host/engines/engine.h"

namespace dorvak::host::vbscript {

const Engine& TheEngine();

// For tests and the benchmark: the runs that this thread starts walk the tree alone,
// without the compiled code (the two must agree on everything).
void SetTreeWalkOnly(bool on);

}  // namespace dorvak::host::vbscript

#endif  // DORVAK_HOST_ENGINES_VBSCRIPT_VBSCRIPT_ENGINE_H_
