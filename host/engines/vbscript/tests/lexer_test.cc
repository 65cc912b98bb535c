// The lexer: numbers, texts and dates as written, symbols, names, comments and line
// continuations.
#include <gtest/gtest.h>

#include "host/engines/vbscript/tests/vbscript_test_support.h"

namespace dorvak::host::vbscript::testing {
namespace {

TEST(LexerTest, Literals) {
  const Case cases[] = {
      // Numbers as written.
      {"&HFF & \" \" & &HFFFF & \" \" & &HFFFFFFFF & \" \" & &H10000 & \" \" & &O17 & \" \" & TypeName(&HFFFF&)",
       "255 -1 -1 65536 15 Long"},
      {"\"a\"\"b\"", "a\"b"},
      {".5 + 1.5E1", "15.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expression(c.code), c.expected) << c.code;
}

}  // namespace
}  // namespace dorvak::host::vbscript::testing
