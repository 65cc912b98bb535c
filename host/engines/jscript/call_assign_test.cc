// Assignments to calls, rewritten into property puts; everything else left as written.
#include "host/engines/jscript/call_assign.h"

#include <gtest/gtest.h>

namespace dorvak::host::jscript {
namespace {

// Runs the rewriter over a table of scripts with their exact expected output, then checks the
// tokenizer on its own. The rows pair code that must change, such as nested calls, chained
// assignments and values running over several lines, with lookalikes that must come back
// untouched, such as comparisons, strings, comments and a callee in brackets.
TEST(CallAssignTest, Table) {
  struct Case {
    const char* code;
    const char* rewritten;
  };
  const Case cases[] = {
      {"Session(\"k\") = v;", "__let(Session, \"\", [\"k\"], v);"},
      {"Session(\"k\") = 1 + 2", "__let(Session, \"\", [\"k\"], 1 + 2)"},
      {"obj.Item(1) = v;", "__let(obj, \"Item\", [1], v);"},
      {"a.b.c(x, y) = f(z);", "__let(a.b, \"c\", [x, y], f(z));"},
      {"Session(\"a\") = 1\nSession(\"b\") = 2", "__let(Session, \"\", [\"a\"], 1)\n__let(Session, \"\", [\"b\"], 2)"},
      {"S(\"a\") = \"x\" +\n  \"y\"\nz()", "__let(S, \"\", [\"a\"], \"x\" +\n  \"y\")\nz()"},
      {"if (S(\"a\") == 1) x = 2;", "if (S(\"a\") == 1) x = 2;"},
      {"f(a) === b; g(c) => d", "f(a) === b; g(c) => d"},
      {"x = \"S(1) = 2\";", "x = \"S(1) = 2\";"},
      {"// S(1) = 2\ny = 1;", "// S(1) = 2\ny = 1;"},
      {"/* S(1) = 2 */", "/* S(1) = 2 */"},
      {"r = /S\\(1\\) = 2/g; t = a / b; u = (c) / 2", "r = /S\\(1\\) = 2/g; t = a / b; u = (c) / 2"},
      {"if (ok) S(\"k\") = 1;", "if (ok) __let(S, \"\", [\"k\"], 1);"},
      {"{ S(\"k\") = [1, 2] }", "{ __let(S, \"\", [\"k\"], [1, 2]) }"},
      {"S(\"k\") = T(\"j\") = 3;", "__let(S, \"\", [\"k\"], __let(T, \"\", [\"j\"], 3));"},
      {"var x = y;", "var x = y;"},
      {"Response.Cookies(\"c\")(\"k\") = v;", "__let(Response.Cookies(\"c\"), \"\", [\"k\"], v);"},
      {"f(a)(b) == c;", "f(a)(b) == c;"},
      {"(g)(b) = c;", "(g)(b) = c;"},
  };
  // The script is printed on failure because all rows share this one check.
  for (const Case& c : cases) EXPECT_EQ(RewriteCallAssignments(c.code), c.rewritten) << c.code;
}

TEST(CallAssignTest, TheTokenizerKnowsRegularExpressionsFromDivisions) {
  // The first slash follows a name and divides; the one after "=" opens a literal that takes in
  // its flag, so three slashes give one literal.
  std::vector<Token> t = Tokenize("a = b / c; d = /e/i.test(f)");
  int regexps = 0;
  for (const Token& token : t) regexps += token.kind == Token::kRegExp;
  EXPECT_EQ(regexps, 1);
  // return looks like a name, but a slash after it must open a literal.
  t = Tokenize("return /x/");
  EXPECT_EQ(t.back().kind, Token::kRegExp);
}

}  // namespace
}  // namespace dorvak::host::jscript
