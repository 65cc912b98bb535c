// JScript pages on Duktape: a page's blocks become the body of one function (literals and
// <%= %> through two native writers, assignments to calls rewritten), compiled once to
// bytecode; each run loads it into a fresh global environment of the thread's heap, from
// which everything that reaches the engine's internals has been taken away.
#ifndef DORVAK_HOST_ENGINES_JSCRIPT_JSCRIPT_ENGINE_H_
#define DORVAK_HOST_ENGINES_JSCRIPT_JSCRIPT_ENGINE_H_

#include <string>

#include "host/engines/engine.h"

namespace dorvak::host::jscript {

// The function body for a page's blocks, line for line with the template.
std::string BuildScript(const PageSource& source);

const Engine& TheEngine();

// On a page thread about to wait for its next page: the next run's fresh environment is
// made now, off the next request's time, if this thread has run JScript before.
void PrepareNextRun();

}  // namespace dorvak::host::jscript

#endif  // DORVAK_HOST_ENGINES_JSCRIPT_JSCRIPT_ENGINE_H_
