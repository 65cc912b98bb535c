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

TEST(LexerTest, TokensInCode) {
  const Case cases[] = {
      // "&H" is a number only with a hexadecimal digit after it.
      {"hi = \"!\" : x = \"x\" &hi : Response.Write x", "x!"},
      {"ho = \"?\" : x = \"y\" &ho : Response.Write x & &H1F & &O17", "y?3115"},
      // The other spellings of the comparison operators.
      {"Response.Write (3 => 2) & (2 =< 2) & (1 >< 2) & (2 >< 2)", "TrueTrueTrueFalse"},
      // A trailing "&" reads the digits as 32 bits; what fits 16 stays an Integer.
      {"Response.Write TypeName(&h10&) & &h10& & TypeName(&hFFFF&) & &hFFFF& & TypeName(&hFFFF) & &hFFFF",
       "Integer16Long65535Integer-1"},
      {"Response.Write TypeName(&h8000&) & &h8000& & TypeName(&hFFFFFFFF&) & &hFFFFFFFF& & TypeName(10&)",
       "Long32768Integer-1Long"},
      // Any bracketed text is a name, reserved word or not.
      {"[end] = 1 : [Dim] = 2 : [error] = 3 : [two words] = 4\nResponse.Write [end] + [Dim] + [error] + [two words]", "10"},
      {"x = 1 Rem a comment\ny = 2 ' another\nResponse.Write x + y", "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

}  // namespace
}  // namespace dorvak::host::vbscript::testing
