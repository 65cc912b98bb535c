// What the engine's unit tests share: a page scope in memory whose Response writes into a
// text, and helpers that compile and run code through the engine's public seam, giving
// the output or the error with its line.
#ifndef DORVAK_HOST_ENGINES_VBSCRIPT_TESTS_VBSCRIPT_TEST_SUPPORT_H_
#define DORVAK_HOST_ENGINES_VBSCRIPT_TESTS_VBSCRIPT_TEST_SUPPORT_H_

#include <string>
#include <vector>

#include "host/engines/engine.h"

namespace dorvak::host::vbscript::testing {

// Runs blocks, compiled and in the tree walker alone (a difference is the result, both
// given); the output, or the output so far, "error: ", the error's message and
// " @" and its line.
std::string RunBlocks(std::vector<Block> blocks);
// <%= expr %> alone.
std::string Expression(const std::string& expr);
// One code block.
std::string Code(const std::string& code);
// One code block run with the run control stopped from the start: what it wrote and how
// the page ended, without the line.
std::string CodeStopped(const std::string& code);

struct Case {
  const char* code;
  const char* expected;
};

}  // namespace dorvak::host::vbscript::testing

#endif  // DORVAK_HOST_ENGINES_VBSCRIPT_TESTS_VBSCRIPT_TEST_SUPPORT_H_
