// RegExp: patterns, matches and their submatches, Replace, and its errors.
#include <gtest/gtest.h>

#include "host/engines/vbscript/tests/vbscript_test_support.h"

namespace dorvak::host::vbscript::testing {
namespace {

TEST(RegExpTest, Objects) {
  const Case cases[] = {
      {"Set re = New RegExp\nre.Pattern = \"(\\w+)@(\\w+)\\.com\"\nre.Global = True\nSet ms = re.Execute(\"a@b.com, cc@d.com\")\n"
       "Response.Write ms.Count & ms(1).SubMatches(0) & ms(1).FirstIndex & ms(1).Length & ms(0)\n"
       "For Each m In ms : Response.Write \"|\" & m.SubMatches(1) : Next\n"
       "Response.Write \"|\" & re.Replace(\"x@y.com z@w.com\", \"$2-$1 [$&] $$\")",
       "2cc98a@b.com|b|d|y-x [x@y.com] $ w-z [z@w.com] $"},
      {"Set re = CreateObject(\"VBScript.RegExp\")\nre.Pattern = \"^ab\"\nResponse.Write re.Test(\"ABc\")\nre.IgnoreCase = True\n"
       "Response.Write re.Test(\"ABc\") & re.Replace(\"abab\", \"x\")\nre.Pattern = \"(z)?a\"\nResponse.Write IsEmpty(re.Execute(\"a\")(0).SubMatches(0))",
       "FalseTruexabTrue"},
      {"Set re = New RegExp\nre.Pattern = \"(a+)+$\"\nx = re.Test(String(40, \"a\") & \"b\")",
       "error: VBScript runtime error 28: Out of stack space @3"},
      {"Set re = New RegExp\nre.Pattern = \"(\"\nx = re.Test(\"a\")", "error: VBScript runtime error 5017: Syntax error in regular expression @3"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

TEST(RegExpTest, ReplaceConvertsItsReplacement) {
  // A Boolean replacement becomes its number, -1 or 0, unlike with &, which writes True.
  EXPECT_EQ(Code("Set re = New RegExp\nre.Pattern = \"b\"\nResponse.Write re.Replace(\"abc\", True) & re.Replace(\"abc\", 12) & "
                 "re.Replace(\"abc\", False)"),
            "a-1ca12ca0c");
}

}  // namespace
}  // namespace dorvak::host::vbscript::testing
