// The operators' rules: arithmetic and the type of its result, + and & on texts, numbers,
// Empty and Null, comparisons, logic; every path that evaluates an operator gives the same.
#include <gtest/gtest.h>

#include "host/engines/vbscript/tests/vbscript_test_support.h"

namespace dorvak::host::vbscript::testing {
namespace {

TEST(OperatorsTest, Expressions) {
  const Case cases[] = {
      // Arithmetic, precedence and the result's type.
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"2 * 3 Mod 4", "2"},
      {"10 \\ 3 * 2", "1"},
      {"5 Mod 3 \\ 2", "0"},
      {"-2 ^ 2", "4"},
      // Negation binds tighter than ^, as the language reference's precedence table has it.
      {"-3 ^ 2 & \" \" & 2 ^ -1 & \" \" & -2 ^ -1 & \" \" & 10 - 3 ^ 2", "9 0.5 -0.5 1"},
      {"2 ^ -1", "0.5"},
      {"2 ^ 3 ^ 2", "64"},
      {"10 / 4", "2.5"},
      {"7 \\ 2 & \" \" & -7 \\ 2 & \" \" & 7 Mod 3 & \" \" & -7 Mod 3 & \" \" & 7.5 Mod 2", "3 -3 1 -1 0"},
      {"TypeName(1 + 2) & TypeName(32767 + 1) & TypeName(2147483647 + 1) & TypeName(10 / 2)", "IntegerLongDoubleDouble"},
      {"TypeName(CByte(200) + CByte(100)) & TypeName(CByte(1) + CByte(2))", "IntegerByte"},
      {"1 / 0", "error: VBScript runtime error 11: Division by zero @1"},
      {"0 / 0", "error: VBScript runtime error 6: Overflow @1"},
      {"5 \\ 0", "error: VBScript runtime error 11: Division by zero @1"},
      {"CStr(1 / 3)", "0.333333333333333"},
      {"1E+20 * 10", "1E+21"},
      // + and & on texts, numbers, Empty and Null.
      {"1 + 2 & 3", "33"},
      {"\"a\" & 1 + 2", "a3"},
      {"\"1\" + 2 & TypeName(\"1\" + 2)", "3Double"},
      {"\"a\" + \"b\"", "ab"},
      {"\"a\" + 1", "error: VBScript runtime error 13: Type mismatch @1"},
      {"IsNull(Null + 1) & IsNull(Null & Null) & (Null & \"x\")", "TrueTruex"},
      {"Empty + 1 & \"|\" & True + True", "1|-2"},
      // Comparisons.
      {"(1 < 2) & (\"a\" < \"b\") & (\"B\" < \"a\") & (1 = \"1\") & (\"10\" > 9)", "TrueTrueTrueTrueTrue"},
      {"IsNull(1 = Null) & (Empty = 0) & (Empty = \"\")", "TrueTrueTrue"},
      {"(2 <= 2) & (2 >= 3) & (\"b\" <= \"b\") & (\"ab\" >= \"b\") & (\"a\" <> \"a\") & (\"a\" & \"b\")", "TrueFalseTrueFalseFalseab"},
      {"Not 1 = 2", "True"},
      {"Nothing Is Nothing", "True"},
      {"1 Is 2", "error: VBScript runtime error 424: Object required @1"},
      // Logic: Boolean on Booleans, bitwise on numbers, Null as unknown.
      {"(True And False) & (5 And 3) & (5 Or 3) & (5 Xor 3) & (Not 0) & (Not True)", "False176-1False"},
      {"TypeName(Not 5) & (True Eqv False) & (False Imp True) & (12 Imp 10)", "IntegerFalseTrue-5"},
      {"IsNull(Null And True) & (Null And False) & (Null Or True) & IsNull(Null Or False)", "TrueFalseTrueTrue"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expression(c.code), c.expected) << c.code;
}

// Whole-number arithmetic on variables takes a path of its own: every case gives the same
// value and type as the same expression on constants (folded by the general rules).
TEST(OperatorsTest, WholeNumbersOnVariablesAsOnConstants) {
  const std::pair<const char*, const char*> operands[] = {
      {"7", "2"},      {"-7", "2"},          {"7", "-1"},          {"-2147483647 - 1", "-1"}, {"32767", "1"},
      {"-32768", "-1"}, {"2147483647", "1"}, {"65536", "65536"},   {"7", "0"},               {"100000", "3"}};
  for (const auto& [x, y] : operands) {
    for (const char* op : {"+", "-", "*", "Mod", "\\"}) {
      std::string expr = std::string("(") + x + ") " + op + " (" + y + ")";
      std::string on_constants = Code("On Error Resume Next\nr = " + expr +
                                      "\nResponse.Write r & \" \" & TypeName(r) & \" \" & Err.Number");
      std::string on_variables = Code(std::string("On Error Resume Next\na = ") + x + "\nb = " + y + "\nr = (a) " + op +
                                      " (b)\nResponse.Write r & \" \" & TypeName(r) & \" \" & Err.Number");
      EXPECT_EQ(on_variables, on_constants) << expr;
    }
  }
  EXPECT_EQ(Code("a = 7 : b = -1\nResponse.Write (a Mod b) & \" \" & (a \\ b) & \" \" & TypeName(a * b)"), "0 -7 Integer");
}

// Every path that evaluates an operator gives the same value and type: operands written in
// place (folded where they are constants), variables of the page (in a procedure and in
// the page's own code), a procedure's locals, call results, array items, and a mix. A
// fault between two of them (an Integer where the language makes a Long, texts compared
// or joined the other way round) shows as one path that differs.
TEST(OperatorsTest, EveryPathGivesTheSameValueAndType) {
  const char* operands[] = {"7",       "-7",          "2",     "-1",        "0",          "32767",
                            "CLng(1)", "CInt(2)",     "CByte(200)", "True", "Empty", "2147483647",
                            "(-2147483647 - 1)", "1.5", "CSng(0.5)", "\"3\"", "Null", "CCur(2.5)",
                            "\"ab\"",  "-32768",      "2"};
  const char* ops[] = {"+", "-", "*", "\\", "Mod", "/", "^", "&", "=", "<", "<=", ">", "<>", "And", "Or"};
  // A number compared with a text is the one place the language tells written values from
  // others (see ComparisonsOfTextWithOtherTypes); those pairs leave the comparisons out.
  bool with_text = false;
  enum Where { kLocals, kPageInProcedure, kPageCode };
  auto page = [&](const std::string& setup, const std::string& x, const std::string& y, Where where) {
    std::string code = "Function Id(v)\n Id = v\nEnd Function\n";
    if (where != kPageCode) code += "Sub Run\n";
    if (where == kLocals) code += " Dim a, b, c\n";
    code += " On Error Resume Next\n" + setup;
    for (const char* op : ops) {
      std::string o = op;
      if (with_text && (o == "=" || o == "<" || o == "<=" || o == ">" || o == "<>")) continue;
      code += " Err.Clear\n r = Empty\n r = " + x + " " + op + " " + y +
              "\n Response.Write \"|\" & r & \" \" & TypeName(r) & \" \" & Err.Number\n";
    }
    if (where == kPageCode) return Code(code);
    code += "End Sub\n";
    if (where == kPageInProcedure) code += "Dim a, b, c\n";
    return Code(code + "Run");
  };
  auto is_text = [](const std::string& v) { return v.front() == '"'; };
  for (const char* x : operands) {
    for (const char* y : operands) {
      std::string sx = x, sy = y;
      // Two texts compare as texts whoever wrote them.
      with_text = is_text(sx) != is_text(sy);
      std::string constants = page("", "(" + sx + ")", "(" + sy + ")", kLocals);
      std::string assign = " a = " + sx + "\n b = " + sy + "\n c = Array(a, b)\n";
      EXPECT_EQ(page(assign, "a", "b", kLocals), constants) << x << " op " << y << " on locals";
      EXPECT_EQ(page(assign, "a", "b", kPageInProcedure), constants) << x << " op " << y << " on the page's variables";
      EXPECT_EQ(page(assign, "a", "b", kPageCode), constants) << x << " op " << y << " in the page's code";
      EXPECT_EQ(page("", "Id(" + sx + ")", "Id(" + sy + ")", kLocals), constants) << x << " op " << y << " on call results";
      EXPECT_EQ(page(assign, "c(0)", "c(1)", kLocals), constants) << x << " op " << y << " on array items";
      EXPECT_EQ(page(assign, "a", "Id(" + sy + ")", kLocals), constants) << x << " op " << y << " on a mix";
    }
  }
  EXPECT_EQ(Expression("TypeName(CLng(1) + 2) & TypeName(CInt(1) + 2) & TypeName(CLng(1) * CInt(2)) & TypeName(CByte(1) + 2)"),
            "LongIntegerLongInteger");
}

TEST(OperatorsTest, ComparisonsOfTextWithOtherTypes) {
  const Case cases[] = {
      {"(\"true\" <> True) & (\"\" = True) & (\"True\" = True) & (\"1\" = 1) & (1 = \"1\")", "TrueFalseFalseTrueTrue"},
      {"(3 = \"test\") & (3 < \"test\") & (\"test\" > 3)", "FalseTrueTrue"},
      {"(CSng(0.1) = 0.1) & (CSng(0.1) = CDbl(CSng(0.1))) & (0.1 = CDbl(0.1))", "TrueTrueTrue"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expression(c.code), c.expected) << c.code;
  EXPECT_EQ(Code("Select Case 3\n Case \"test\": Response.Write \"t\"\n Case 3: Response.Write \"3\"\nEnd Select"), "3");
  EXPECT_EQ(Code("x = \"abc\" : Select Case x\n Case 1: Response.Write \"1\"\n Case Else: Response.Write \"e\"\nEnd Select"), "e");
}

TEST(OperatorsTest, TextsThatSpellBooleans) {
  EXPECT_EQ(Expression("CBool(\"#TRUE#\") & CBool(\"#false#\") & CBool(\"True\") & (\"#TRUE#\" And True) & (Not \"#FALSE#\")"),
            "TrueFalseTrueTrueTrue");
  EXPECT_EQ(Code("If \"#TRUE#\" Then Response.Write \"y\" Else Response.Write \"n\""), "y");
  EXPECT_EQ(Expression("CInt(\"#TRUE#\")"), "error: VBScript runtime error 13: Type mismatch @1");
}

}  // namespace
}  // namespace dorvak::host::vbscript::testing
