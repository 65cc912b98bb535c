// The parser: statements and their forms (one-line If, Select Case, the loops, With),
// template blocks that a statement spans, and the compile errors with their lines.
#include <gtest/gtest.h>

#include "host/engines/vbscript/tests/vbscript_test_support.h"

namespace dorvak::host::vbscript::testing {
namespace {

// Each script runs whole, and what it wrote, or the error that ended it, is compared as one text;
// the number after @ in an error is the line it is reported at. The loop cases also pin the
// counter's value after the loop: 10 To 1 Step -3 leaves i at -2, one step past the limit, while
// Exit For leaves it where it was.
TEST(ParserTest, Statements) {
  // In a one-line If the statements joined by ":" belong to the branch: with x = 2 the Else part
  // writes "b" and "c", and If False skips both. A body may change the counter: i goes 1 to 2,
  // Next makes it 3, then 4 is written, hence "24". Exit For inside a Do leaves both loops.
  // Assigning an array copies it, so b(0) = 9 leaves a(0) at 1. In "Response.Write (1) & 2" the
  // parentheses open an expression, not an argument list.
  const Case cases[] = {
      {"x = 5\nIf x > 3 Then\n Response.Write \"big\"\nElseIf x > 1 Then\n Response.Write \"mid\"\nElse\n Response.Write \"small\"\nEnd If",
       "big"},
      {"x = 2\nIf x > 3 Then Response.Write \"a\" Else Response.Write \"b\" : Response.Write \"c\"\nResponse.Write \"d\"", "bcd"},
      {"If False Then Response.Write \"a\" : Response.Write \"b\"\nResponse.Write \"c\"", "c"},
      {"Select Case True\n Case 3 > 5: Response.Write \"no\"\n Case 3 < 5: Response.Write \"yes\"\nEnd Select", "yes"},
      {"For Each v In Array(7, 0, 12, 3, 9)\nSelect Case v\n Case 1, 2, 3: Response.Write \"low\"\n Case 4 To 8: Response.Write \"mid\"\n"
       " Case Is > 10: Response.Write \"high\"\n Case Else: Response.Write \"other\"\nEnd Select\n"
       "Response.Write \",\"\nNext",
       "mid,other,high,low,other,"},
      {"For Each v In Array(\"b\", \"x\")\nSelect Case v\n Case \"a\" To \"m\": Response.Write \"letter\"\n"
       " Case Else: Response.Write \"late\"\nEnd Select\nNext",
       "letterlate"},
      {"For i = 10 To 1 Step -3 : Response.Write i & \" \" : Next : Response.Write \"after \" & i", "10 7 4 1 after -2"},
      {"For i = 1 To 10\n If i = 3 Then Exit For\nNext\nResponse.Write i", "3"},
      {"For i = 1 To 3\n i = i + 1\n Response.Write i\nNext", "24"},
      {"For x = 0.5 To 2 Step 0.5 : Response.Write x & \";\" : Next", "0.5;1;1.5;2;"},
      {"n = 0\nDo While n < 3\n n = n + 1\nLoop\nDo\n n = n + 10\nLoop Until n > 25\nDo Until n > 40 : n = n + 5 : Loop\nResponse.Write n", "43"},
      {"n = 0\nWhile n < 5 : n = n + 2 : Wend\nDo\n n = n + 1\n If n = 9 Then Exit Do\nLoop\nResponse.Write n", "9"},
      {"For i = 1 To 2\n Do\n  Exit For\n Loop\n Response.Write \"no\"\nNext\nResponse.Write i", "1"},
      {"Dim a(2, 1)\na(2, 1) = \"x\"\nResponse.Write UBound(a) & UBound(a, 2) & a(2, 1) & IsEmpty(a(0, 0))", "21xTrue"},
      {"Dim a()\nReDim a(2)\na(2) = \"k\"\nReDim Preserve a(4)\nResponse.Write UBound(a) & a(2)\nReDim a(1)\nResponse.Write IsEmpty(a(0))",
       "4kTrue"},
      {"Dim a(1)\nReDim a(3)", "error: VBScript runtime error 10: This array is fixed or temporarily locked @2"},
      {"a = Array(1, 2)\nb = a\nb(0) = 9\nResponse.Write a(0) & b(0)\nErase b\nResponse.Write IsArray(b)", "19True"},
      {"Const Rate = 5, Name = \"n\"\nResponse.Write Rate * 2 & Name", "10n"},
      {"s = \"\"\nFor i = 1 To 5\n s = s & i & \",\"\nNext\nResponse.Write s", "1,2,3,4,5,"},
      {"s = 1\ns = s & \"x\"\nt = Null\nt = t & \"y\"\nResponse.Write s & t", "1xy"},
      {"x = 1 + _\n  2 ' a comment\nRem another\nResponse.Write x", "3"},
      {"Response.Write (1) & 2", "12"},
      {"Response.Write \"a\", \"b\"", "error: VBScript runtime error 450: Wrong number of arguments or invalid property assignment @1"},
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the script is added to the
  // message because nothing else tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

// Words that are keywords in one place only are names everywhere else.
TEST(ParserTest, ContextWordsAsNames) {
  // Position alone decides what these words mean. In "For step = 1 To 5 Step 2" the first is the
  // counter and the second the keyword; in "To n Step 4" the limit must end at n, giving 1, 5, 9.
  // With "Case default" and no variable of that name set, 4 is compared with Empty and Case Else
  // runs; reading it as a catch-all would write "d".
  const Case cases[] = {
      {"Dim property, default, error, explicit, step, get\nproperty = 1 : default = 2 : error = 3 : explicit = 4 : step = 5 : get = 6\n"
       "Response.Write property & default & error & explicit & step & get",
       "123456"},
      {"Class step\n Public default\n Function error(property)\n  error = property * 2\n End Function\n"
       " Property Get explicit\n  explicit = 7\n End Property\nEnd Class\n"
       "Set o = New step\no.default = 1\nResponse.Write o.error(3) & o.explicit & o.default & TypeName(o)",
       "671step"},
      {"For step = 1 To 5 Step 2 : Response.Write step : Next", "135"},
      {"n = 9 : For i = 1 To n Step 4 : Response.Write i : Next", "159"},
      {"Sub property(default)\n Response.Write default\nEnd Sub\nproperty 5\nCall property(6)", "56"},
      // Case default compares with a variable named default.
      {"default = 3\nSelect Case 3\n Case default: Response.Write \"d\"\n Case Else: Response.Write \"e\"\nEnd Select", "d"},
      {"Select Case 4\n Case default: Response.Write \"d\"\n Case Else: Response.Write \"e\"\nEnd Select", "e"},
      {"On Error Resume Next\nx = 1 / 0\nResponse.Write Err.Number\nOn Error GoTo 0", "11"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

TEST(ParserTest, StatementForms) {
  // An expression has to stop at End, since F = "f" End Function has no separator between them. A
  // colon after Then doesn't turn the If into a block: it still closes with its line and needs no
  // End If. In the case that gives "22", the first call stands before the second definition and
  // still gets 2, so procedures are bound before the page's code starts.
  const Case cases[] = {
      // The end of a definition may follow a statement on its line.
      {"Sub S() Response.Write \"s\" End Sub\nFunction F() F = \"f\" End Function\nS : Response.Write F()", "sf"},
      {"Class C\n Public Property Get P() P = 3 End Property\n Sub M() Response.Write \"m\" End Sub\nEnd Class\n"
       "Set o = New C : o.M : Response.Write o.P",
       "m3"},
      {"Class D : Public v : End Class\nSet d = New D : d.v = 2 : Response.Write d.v", "2"},
      // "If x Then :" is a whole one-line If.
      {"If False Then :\nResponse.Write \"after\"", "after"},
      {"If True Then : Response.Write \"a\" : Response.Write \"b\"\nResponse.Write \"c\"", "abc"},
      {"If False Then : Response.Write \"a\" Else : Response.Write \"b\"", "b"},
      // A second Function of a name replaces the first, also for the calls before it.
      {"Function F()\n F = 1\nEnd Function\nResponse.Write F()\nFunction F()\n F = 2\nEnd Function\nResponse.Write F()", "22"},
      {"Sub A\n Response.Write 1\nEnd Sub\nSub A\n Response.Write 2\nEnd Sub\nA", "2"},
      // Stop does nothing here.
      {"Stop\nResponse.Write \"after\"", "after"},
      {"Sub S\n Stop\n Response.Write \"in\"\nEnd Sub\nS", "in"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

TEST(ParserTest, BlocksOfTheTemplate) {
  // The loop opens in one block and closes in another, and the block with Next also opens the If,
  // so the blocks only make sense parsed together as one program. The literal is written on each
  // pass, with 2, 4 and 6 after it; i is then 4, which is why "done" follows.
  EXPECT_EQ(RunBlocks({{Block::kCode, "For i = 1 To 3"},
                       {Block::kLiteral, "<li>"},
                       {Block::kExpression, " i * 2 "},
                       {Block::kCode, "Next\nIf i > 3 Then"},
                       {Block::kLiteral, "done"},
                       {Block::kCode, "End If"}}),
            "<li>2<li>4<li>6done");
}

TEST(ParserTest, CompileErrorsNameTheLine) {
  const Case cases[] = {
      {"If x Then\n y = 1\n", "error: VBScript compilation error: Expected 'End If' @3"},
      {"x = (1 + \n", "error: VBScript compilation error: Expected expression @1"},
      {"x = \"open\n", "error: VBScript compilation error: Unterminated string constant @1"},
      {"Dim a\nx = 1\nDim a", "error: VBScript compilation error: Name redefined @3"},
      {"Sub S(a)\n Dim a\nEnd Sub", "error: VBScript compilation error: Name redefined @2"},
      {"Class C\n Dim f\n Dim f\nEnd Class", "error: VBScript compilation error: Name redefined @3"},
      {"Exit For", "error: VBScript compilation error: Invalid 'Exit' statement @1"},
      {"Dim a(3)\nDim b(2222222222222)", "error: VBScript compilation error: Overflow @2"},
      {"x = 1 ~ 2", "error: VBScript compilation error: Invalid character @1"},
      {"Next", "error: VBScript compilation error: Syntax error @1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
  // The parentheses balance, so depth alone makes this fail: the parser's limit lies below 500
  // levels and ends in an ordinary compile error.
  EXPECT_EQ(Code("x = " + std::string(500, '(') + "1" + std::string(500, ')')),
            "error: VBScript compilation error: Expressions nest too deeply @1");
}

}  // namespace
}  // namespace dorvak::host::vbscript::testing
