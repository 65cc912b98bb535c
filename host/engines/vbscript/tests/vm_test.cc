// The compiler and the virtual machine: what compiles to instructions and what is handed to
// the tree walker, and the machine's own ways (order of evaluation, arguments, loops and
// their counters, On Error inside compiled constructs, Exit from handed-off statements,
// the run control at a loop's way back). Every case also runs in the tree walker, which
// must agree (vbscript_test_support).
#include <gtest/gtest.h>

#include "host/engines/vbscript/code.h"
#include "host/engines/vbscript/compiler.h"
#include "host/engines/vbscript/lexer.h"
#include "host/engines/vbscript/parser.h"
#include "host/engines/vbscript/tests/vbscript_test_support.h"

namespace dorvak::host::vbscript::testing {
namespace {

// "exec E, eval V" for the hand-offs in `code`'s compiled form, main code and procedures.
std::string HandOffs(const std::string& code) {
  std::unique_ptr<Script> program = ParseScript(Tokenize({{host::Block::kCode, code}}), {"Response"});
  CompileCode(*program, true);
  int exec = 0, eval = 0;
  auto count = [&](const vbscript::Code& c) {
    for (const Instr& i : c.instrs) {
      exec += i.code == OpCode::kExec;
      eval += i.code == OpCode::kEval;
    }
  };
  count(*program->code);
  for (const auto& p : program->procedures) count(*p->code);
  return "exec " + std::to_string(exec) + ", eval " + std::to_string(eval);
}

TEST(CompilerTest, WhatRunsCompiledAndWhatTheTreeWalkerRuns) {
  const Case cases[] = {
      // Compiled: assignments to variables, operators, If, Do, For, Exit, calls of the
      // page's procedures whose arguments are variables or values.
      {"n = 0\nFor i = 1 To 10\n n = n + i Mod 7\nNext", "exec 0, eval 0"},
      {"Function One(x)\n One = x + 1\nEnd Function\nn = One(2) + One(n)", "exec 0, eval 0"},
      {"Do While n < 3\n n = n + 1\n If n = 2 Then Exit Do\nLoop\nDo\n n = n - 1\nLoop Until n < 0", "exec 0, eval 0"},
      {"For i = 1 To 3\n If i > 1 Then\n  Exit For\n ElseIf -i Then\n  x = Not i\n Else\n  x = i & \"\"\n End If\nNext",
       "exec 0, eval 0"},
      {"Sub S(ByVal a, b)\n b = a\nEnd Sub\nFunction F(a)\n F = a\nEnd Function\nx = F((1)) + F(2 * 3)", "exec 0, eval 0"},
      // Handed to the tree walker: other statements whole, other expressions.
      {"S\nDim a(2)\nReDim a(3)", "exec 2, eval 0"},
      {"Function F()\nEnd Function\nSelect Case x\nCase F()\nEnd Select", "exec 1, eval 0"},
      {"s = s & \"x\"", "exec 1, eval 0"},
      {"x = Len(s) + Response.Count + a(1)", "exec 0, eval 1"},
      // Handed to the tree walker: a built-in given more or fewer arguments than it takes
      // (450 before any argument runs), Eval.
      {"x = Len(s, 2) + Eval(\"1\")", "exec 0, eval 2"},
      {"Function F(a)\n F = a\nEnd Function\nx = F(y(1))", "exec 0, eval 1"},
      {"With o\nEnd With", "exec 1, eval 0"},
      // Compiled: For Each with a variable as its item, over any value (a collection
      // through its enumerator), Exit For inside it.
      {"For Each v In a\n If v Then Exit For\nNext\nFunction F()\n For Each F In Array(1)\n Next\nEnd Function", "exec 0, eval 0"},
      {"For Each v In a.Items\nNext", "exec 0, eval 0"},
      // Compiled: Set of a variable; a page's procedure called as a statement.
      {"Set o = p\nSet o = Nothing", "exec 0, eval 0"},
      // Compiled: built-ins with or without parentheses, an argument left out.
      {"x = Len(s) + Mid(s, 2, 1) + CInt(Left(s, 1))\ny = Now\nz = InStr(1, s, \"b\", )", "exec 0, eval 0"},
      // Select Case of a variable or a constant with items no call can change it by, or
      // of an operator's value.
      {"Select Case x\nCase 1, y\nCase 2 To 3\nCase Is > 4\nCase Else\nEnd Select\nFunction F()\nEnd Function\nSelect Case x + 1\nCase F()\nEnd Select",
       "exec 0, eval 0"},
      {"Sub S(a)\nEnd Sub\nS x\nCall S(1)\nS (x + 1)\nSub T\nEnd Sub\nT\nCall T()", "exec 0, eval 0"},
      // Handed to the tree walker: Set of a member or an item, a call of a built-in as a
      // statement, a call with an item of an array as an argument.
      {"Set o.p = Nothing\nSet a(1) = Nothing\nResponse.Write 1\nCall Randomize\nSub S(a)\nEnd Sub\nS y(1)",
       "exec 4, eval 0"},
      // Compiled: members of objects called and read, as statements and in expressions,
      // their arguments variables, values or left out; handed over: With's members, an
      // item of an array as an argument, an assignment to a member.
      {"Response.Write x\no.M a, (b), 1 + c, , Now\nCall o.M(1)\nx = o.P + o.F(2).G\no.N", "exec 0, eval 0"},
      {"With o\n .M\nEnd With\no.M a(1)\no.P = 1", "exec 3, eval 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(HandOffs(c.code), c.expected) << c.code;
}

TEST(VirtualMachineTest, ValuesArgumentsAndLoops) {
  const Case cases[] = {
      // The left operand is read before a call on the right changes it; a call on the
      // left runs before the right operand is read.
      {"Dim n\nFunction Bump()\n n = n + 10\n Bump = 1\nEnd Function\nn = 1\nn = n + Bump()\nResponse.Write n", "2"},
      {"Dim n\nFunction Bump()\n n = n + 10\n Bump = 1\nEnd Function\nn = 1\nm = Bump() + n\nResponse.Write m", "12"},
      // A variable goes by reference, a value or (x) by value, ByVal copies.
      {"Function Inc(x)\n x = x + 1\n Inc = x\nEnd Function\na = 1\nb = Inc(a) + Inc((a)) + Inc(a + 0)\nResponse.Write a & \" \" & b",
       "2 8"},
      {"Function IncV(ByVal x)\n x = x + 1\n IncV = x\nEnd Function\na = 5\nb = IncV(a)\nResponse.Write a & \" \" & b", "5 6"},
      {"Function F(a, b)\n F = a\nEnd Function\nx = F(1)", "error: VBScript runtime error 450: Wrong number of arguments or invalid property assignment: 'F' @4"},
      {"Function F(a, b)\n F = a\nEnd Function\nx = F(1, )", "error: VBScript runtime error 450: Wrong number of arguments or invalid property assignment: 'F' @4"},
      // A function's object result goes to the variable through the default member.
      {"Class C\n Public Default Property Get V\n  V = 7\n End Property\nEnd Class\nFunction Make()\n Set Make = New C\nEnd Function\n"
       "x = Make()\nResponse.Write TypeName(x) & x",
       "Integer7"},
      // Doubles through their kernel: a Double with a whole number is a Double; past a
      // Double's range, 6.
      {"d = 0.5\nFor i = 1 To 3\n d = d * 2 - 0.25\nNext\nResponse.Write TypeName(d) & d & TypeName(i + d)", "Double2.25Double"},
      {"d = 1E308\nd = d * 10", "error: VBScript runtime error 6: Overflow @2"},
      // A value handed on is not kept: the object goes when the callee lets it go.
      {"Class T\n Sub Class_Terminate\n  Response.Write \"bye;\"\n End Sub\nEnd Class\nFunction Count(o)\n Count = 1\nEnd Function\n"
       "n = Count(New T)\nResponse.Write \"after;\"",
       "bye;after;"},
      // The counter: an Integer while the bounds are, a Long past one, any number with a
      // fractional step; its value after the loop; a loop that does not start.
      {"For i = 1 To 3\nNext\nResponse.Write TypeName(i) & i", "Integer4"},
      {"For i = 32766 To 32767\n Response.Write TypeName(i) & \" \"\nNext\nResponse.Write TypeName(i) & i", "Integer Integer Long32768"},
      {"For i = 1 To 2 Step 0.5\n Response.Write i & \" \"\nNext\nResponse.Write TypeName(i)", "1 1.5 2 Double"},
      {"For i = 5 To 1\n Response.Write \"no\"\nNext\nResponse.Write i", "5"},
      {"For i = 3 To 1 Step -1\n Response.Write i\nNext", "321"},
      {"For i = 1 To 10\n i = i + 3\n Response.Write i & \" \"\nNext", "4 8 12 "},
      {"For i = 2147483646 To 2147483647\nNext", "error: VBScript runtime error 6: Overflow @1"},
      // Exit For and Exit Do reach the compiled loop from statements the tree walker runs
      // (With is one), each to its own loop when the two are nested.
      {"Class C\nEnd Class\nDo\n For i = 1 To 5\n  With New C\n   If i = 2 Then Exit For\n  End With\n  Response.Write i\n Next\n Response.Write \"|\"\n Exit Do\nLoop",
       "1|"},
      {"Class C\nEnd Class\nFor j = 1 To 2\n Do\n  With New C\n   Exit Do\n  End With\n Loop\n Response.Write j\nNext", "12"},
      {"For i = 1 To 5\n Select Case i\n Case 3: Exit For\n End Select\n Response.Write i\nNext\nResponse.Write \"|\" & i", "12|3"},
      {"Do\n n = n + 1\n Select Case n\n Case 2: Exit Do\n End Select\nLoop\nResponse.Write n", "2"},
      {"Do\n For i = 1 To 3\n  Do\n   Exit For\n  Loop\n Next\n Exit Do\nLoop\nResponse.Write i", "1"},
      {"Function F()\n For i = 1 To 3\n  Select Case i\n  Case 2: Exit Function\n  End Select\n  F = i\n Next\nEnd Function\nResponse.Write F()",
       "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

// Whole numbers go through assignments, copies and call results as numbers, not as
// Variants: each keeps its type (a small Long stays a Long, an Integer at its bounds stays
// an Integer) and every other value takes the general way, as written in place.
TEST(VirtualMachineTest, AssignmentsCopiesAndResultsKeepTheType) {
  const char* values[] = {"1",          "CLng(1)", "32767",  "-32768", "CLng(-32768)", "32768", "2147483647",
                          "(-2147483647 - 1)", "True", "CByte(5)", "1.5", "\"t\"", "Empty", "Null"};
  for (const char* v : values) {
    std::string shown = std::string("TypeName(") + v + ") & \" \" & " + v;
    std::string expected = Expression(shown + " & \"|\" & " + shown + " & \"|\" & " + shown + " & \"|\" & " + shown);
    std::string code = "Function Id(x)\n Id = x\nEnd Function\nSub Run\n Dim a, b, c, d\n a = " + std::string(v) +
                       "\n b = a\n c = Id(a)\n d = Id((a))\n"
                       " Response.Write TypeName(a) & \" \" & a & \"|\" & TypeName(b) & \" \" & b & \"|\" & TypeName(c) & \" \" & c"
                       " & \"|\" & TypeName(d) & \" \" & d\nEnd Sub\nRun";
    EXPECT_EQ(Code(code), expected) << v;
  }
}

// A For loop whose body is whole-number arithmetic runs over plain numbers while its
// variables hold whole numbers, and hands back to its instructions where a value stops
// being one: each gives what the same loop gives step by step (the tree walker).
TEST(VirtualMachineTest, ForLoopsOfWholeNumbers) {
  const Case cases[] = {
      {"n = 0\nFor i = 1 To 300\n n = n + 200\nNext\nResponse.Write TypeName(n) & n & TypeName(i) & i", "Long60000Integer301"},
      {"n = 2147483000\nFor i = 1 To 10\n n = n + 100\nNext\nResponse.Write TypeName(n) & n", "Double2147484000"},
      {"For i = 1 To 5\n n = n + i\nNext\nResponse.Write TypeName(n) & n", "Integer15"},
      {"For i = 32760 To 32770\n n = n + 1\nNext\nResponse.Write TypeName(i) & i & TypeName(n) & n", "Long32771Integer11"},
      {"For i = 32766 To 32768\n m = i - i\nNext\nResponse.Write TypeName(m)", "Long"},
      {"For i = 10 To 1 Step -3\n n = n + i\n m = n Mod 4\nNext\nResponse.Write n & \" \" & m & \" \" & i", "22 2 -2"},
      {"For i = 1 To 10\n i = i + 3\n n = n * 2 + i\nNext\nResponse.Write n & \" \" & i", "44 13"},
      {"n = CLng(1)\nFor i = 1 To 3\n n = n * 3\nNext\nResponse.Write TypeName(n) & n", "Long27"},
      {"n = 1.5\nFor i = 1 To 3\n n = n * 2\nNext\nResponse.Write TypeName(n) & n", "Double12"},
      // A step the kernel leaves to the general rules fails at its line, and On Error
      // goes on after it, inside the loop.
      {"For i = 1 To 5\n t = 3 - i\n n = n + 12 \\ t\nNext", "error: VBScript runtime error 11: Division by zero @3"},
      {"On Error Resume Next\nFor i = 1 To 5\n t = 3 - i\n n = n + 12 \\ t\n m = m + 1\nNext\nResponse.Write n & \" \" & m & \" \" & Err.Number", "0 5 11"},
      {"For i = 2147483640 To 2147483647 Step 5\n n = n + 1\nNext", "error: VBScript runtime error 6: Overflow @2"},
      // Two parameters by reference to one variable: each write reaches it.
      {"Sub S(x, y)\n For i = 1 To 5\n  x = x + 1\n  y = y + 10\n Next\nEnd Sub\na = 0\nS a, a\nResponse.Write a", "55"},
      {"Sub S(x)\n For i = 1 To 4\n  x = x + i\n Next\nEnd Sub\na = 10\nS a\nResponse.Write TypeName(a) & a", "Integer20"},
      // A procedure's loop over a page variable, one made by using it, and a field.
      {"Dim g\nSub S()\n For i = 1 To 4\n  g = g + i\n  h = h + 1\n Next\nEnd Sub\ng = 1\nS\nS\nResponse.Write g & \" \" & h", "21 "},
      {"Class C\n Public f\n Sub S()\n  For i = 1 To 4\n   f = f * 2 + i\n  Next\n End Sub\nEnd Class\nSet o = New C\no.f = 1\no.S\nResponse.Write o.f", "42"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

// A Function of whole-number arithmetic runs over plain numbers while its arguments are
// whole numbers, and as any other call where they are not or where the kernel leaves the
// result to the general rules: each call gives what the same arithmetic gives in place,
// value, type and error.
TEST(VirtualMachineTest, FunctionsOfWholeNumbersAsTheArithmeticInPlace) {
  const char* functions =
      "Function One(x)\n One = x + 1\nEnd Function\n"
      "Function Mix(a, b)\n Dim t\n t = a * 2\n Mix = t Mod b - a \\ b\nEnd Function\n"
      "Function Early(a)\n Early = a - 1\n Exit Function\nEnd Function\n"
      "Function Unset(a)\n Dim t\n t = a + 1\nEnd Function\n"
      "Function Unread(a)\n Dim t\n Unread = t + a\nEnd Function\n"
      "Function Wide(a)\n Wide = a \\ 65536\nEnd Function\n";
  const char* values[] = {"1",          "CLng(1)", "32767", "-32768", "2147483647", "(-2147483647 - 1)", "\"3\"",
                          "1.5",        "Empty",   "Null",  "True",   "CByte(5)",   "CLng(-3)",          "0"};
  auto shown = [](const std::string& e) { return "TypeName(" + e + ") & \" \" & (" + e + ") & \"|\""; };
  for (const char* v : values) {
    std::string x = std::string("(") + v + ")";
    for (const char* y : {"7", "CLng(-2)", "0", "x"}) {
      std::string yy = std::string(y) == "x" ? x : std::string("(") + y + ")";
      std::string calls = "On Error Resume Next\nx = " + std::string(v) + "\ny = " + yy + "\n";
      std::string in_place = calls;
      for (const auto& [call, arithmetic] :
           std::vector<std::pair<std::string, std::string>>{{"One(x)", "x + 1"},
                                                             {"Mix(x, y)", "(x * 2) Mod y - x \\ y"},
                                                             {"Early(x)", "x - 1"},
                                                             {"Unset(x)", "Empty"},
                                                             {"Unread(x)", "Empty + x"},
                                                             {"Wide(x)", "x \\ 65536"}}) {
        calls += "Err.Clear\nr = Empty\nr = " + call + "\nResponse.Write " + shown("r") + " & Err.Number & \";\"\n";
        in_place += "Err.Clear\nr = Empty\nr = " + arithmetic + "\nResponse.Write " + shown("r") + " & Err.Number & \";\"\n";
      }
      EXPECT_EQ(Code(std::string(functions) + calls), Code(std::string(functions) + in_place)) << v << ", " << y;
    }
  }
  // A failure in one is the callee's, at its line; a parameter written goes back to the
  // caller's variable, so such a Function takes the general way.
  EXPECT_EQ(Code(std::string(functions) + "r = Mix(1, 0)"),
            "error: VBScript runtime error 11: Division by zero @7");
  EXPECT_EQ(Code("Function Inc(x)\n x = x + 1\n Inc = x + 0\nEnd Function\na = 1\nb = Inc(a)\nResponse.Write a & \" \" & b"),
            "2 2");
}

// Members of objects called and read by the machine: the object is taken before the
// arguments, a variable goes by reference, a value as it is, one left out as missing.
TEST(VirtualMachineTest, MembersOfObjects) {
  const char* c =
      "Class C\n Public v\n Function Add(a, b)\n  Add = a + b + v\n End Function\n Sub Bump(x)\n  x = x + 1\n End Sub\n"
      " Property Get P\n  P = v * 2\n End Property\n Function Opt(a, b)\n  Opt = IsMissing(b)\n End Function\nEnd Class\n"
      "Set o = New C\no.v = 5\n";
  const Case cases[] = {
      {"Response.Write o.Add(1, 2) & \" \" & o.P & \" \" & (o.Add(o.P, 1) - 1)", "8 10 15"},
      {"n = 1\no.Bump n\nResponse.Write n\no.Bump (n)\nCall o.Bump(n)\nResponse.Write n\no.Add 1, 2", "23"},
      {"Function Swap()\n Set o = Nothing\n Swap = 1\nEnd Function\nResponse.Write o.Add(Swap(), 2) & TypeName(o)", "8Nothing"},
      // A page's class takes no argument left out; the run says so as the tree walker does.
      {"x = o.Opt(1, )", "error: VBScript runtime error 450: Wrong number of arguments or invalid property assignment: 'Opt' @18"},
      {"Set o = Nothing\no.Bump n", "error: VBScript runtime error 424: Object required: 'Bump' @19"},
      {"On Error Resume Next\nx = o.Nope(1)\nResponse.Write Err.Number & \" \" & IsEmpty(x)", "438 True"},
  };
  for (const Case& k : cases) EXPECT_EQ(Code(std::string(c) + k.code), k.expected) << k.code;
}

TEST(VirtualMachineTest, CallStatementsAndSet) {
  const Case cases[] = {
      // A variable goes by reference, (x) and a value by value; Call with or without
      // parentheses; a Sub without arguments by its name alone.
      {"Sub Inc(x)\n x = x + 1\nEnd Sub\na = 1\nInc a\nCall Inc(a)\nInc (a)\nInc a + 0\nResponse.Write a", "3"},
      {"Sub S\n Response.Write \"s\"\nEnd Sub\nS\nCall S\nCall S()\nS()", "ssss"},
      {"Sub S(a)\nEnd Sub\nS", "error: VBScript runtime error 450: Wrong number of arguments or invalid property assignment: 'S' @3"},
      {"Sub S(a)\nEnd Sub\nCall S(1, 2)", "error: VBScript runtime error 450: Wrong number of arguments or invalid property assignment: 'S' @3"},
      // A Function called as a statement: its value dropped at once.
      {"Class T\n Sub Class_Terminate\n  Response.Write \"bye;\"\n End Sub\nEnd Class\nFunction Make()\n Set Make = New T\nEnd Function\n"
       "Make\nResponse.Write \"after;\"\nCall Make()\nResponse.Write \"end\"",
       "bye;after;bye;end"},
      // (Also where the next statement takes no temporary that would let it go: a With.)
      {"Class T\n Sub Class_Terminate\n  Response.Write \"bye;\"\n End Sub\nEnd Class\nFunction Make()\n Set Make = New T\nEnd Function\n"
       "Make\nWith Response\n .Write \"after;\"\nEnd With\nCall Make()\nWith Response\n .Write \"end\"\nEnd With",
       "bye;after;bye;end"},
      // A failure in the callee: at its line, or on after the call under the caller's On
      // Error Resume Next.
      {"Sub F(a)\n x = 1 / a\n Response.Write \"in\"\nEnd Sub\nF 0", "error: VBScript runtime error 11: Division by zero @2"},
      {"Sub F(a)\n x = 1 / a\n Response.Write \"in\"\nEnd Sub\nOn Error Resume Next\nF 0\nResponse.Write Err.Number", "11"},
      // Set: an object, also through a ByRef parameter into the caller's variable; a value
      // that is no object is 424 and leaves the variable as it was.
      {"Class C\nEnd Class\nSet a = New C\nSet b = a\nResponse.Write (a Is b) & TypeName(b)", "TrueC"},
      {"Class C\nEnd Class\nSub Make(o)\n Set o = New C\nEnd Sub\nMake x\nResponse.Write TypeName(x)", "C"},
      {"Class T\n Sub Class_Terminate\n  Response.Write \"bye;\"\n End Sub\nEnd Class\nSet o = New T\nSet o = Nothing\n"
       "Response.Write \"after;\" & TypeName(o)",
       "bye;after;Nothing"},
      {"x = 5\nSet x = 2", "error: VBScript runtime error 424: Object required @2"},
      {"Function F()\n F = 1\nEnd Function\nOn Error Resume Next\nx = 5\nSet x = F()\nResponse.Write x & \" \" & Err.Number", "5 424"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

TEST(VirtualMachineTest, ImplicitGlobalsInProcedures) {
  const Case cases[] = {
      // A variable the page's code made by using it is the procedure's too, read and
      // written, at every use of its name; one the page has not made yet is the call's own.
      {"Sub Add(x)\n n = n + x\nEnd Sub\nn = 0\nAdd 5\nAdd 6\nResponse.Write n", "11"},
      {"Function Twice()\n m = m * 2\n Twice = m\nEnd Function\nm = 3\nx = Twice()\nResponse.Write x & m", "66"},
      {"Sub S()\n k = k + 1\n Response.Write k\nEnd Sub\nS\nS\nk = 10\nS\nResponse.Write \"|\" & k", "1111|11"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

TEST(VirtualMachineTest, BuiltinCalls) {
  const Case cases[] = {
      // Each argument's value is taken in turn: a variable before a call after it
      // changes it.
      {"Dim n\nFunction Bump()\n n = n + 10\n Bump = 1\nEnd Function\nn = 1\nx = Mid(\"abcdef\", n, Bump())\nResponse.Write x & n",
       "a11"},
      {"Response.Write Len(\"abc\") & UCase(Mid(\"abc\", 2)) & IsNull(Len(Null)) & TypeName(CInt(\"7\"))", "3BCTrueInteger"},
      // The wrong number of arguments is 450 before any argument runs.
      {"Function F()\n Response.Write \"ran\"\n F = 1\nEnd Function\nx = Len(F(), 2)",
       "error: VBScript runtime error 450: Wrong number of arguments or invalid property assignment: 'Len' @5"},
      // A failure in the function: on after it under On Error Resume Next, else at its line.
      {"On Error Resume Next\nx = 1\nx = CInt(\"x\")\nResponse.Write x & Err.Number", "113"},
      {"x = 1\nx = CInt(\"x\") + 1", "error: VBScript runtime error 13: Type mismatch @2"},
      // An argument's value is not kept after the call: the object goes at once.
      {"Class T\n Sub Class_Terminate\n  Response.Write \"bye;\"\n End Sub\nEnd Class\nn = TypeName(New T)\n"
       "Response.Write \"after;\" & n",
       "bye;after;T"},
      {"Class T\n Sub Class_Terminate\n  Response.Write \"bye;\"\n End Sub\nEnd Class\nn = TypeName(New T)\n"
       "With Response\n .Write \"after;\" & n\nEnd With",
       "bye;after;T"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

TEST(VirtualMachineTest, SelectCase) {
  const Case cases[] = {
      // Lists, ranges, Is, Else; the first Case that matches, and only it.
      {"For i = 1 To 12\n Select Case i\n Case 1, 2: Response.Write \"a\"\n Case 3 To 5: Response.Write \"b\"\n"
       " Case Is > 10: Response.Write \"c\"\n Case 2, 6: Response.Write \"x\"\n Case Else: Response.Write \"-\"\n End Select\nNext",
       "aabbbx----cc"},
      {"x = 3\nSelect Case x + 1\nCase 3: Response.Write \"three\"\nCase 4: Response.Write \"four\"\nCase Else: Response.Write \"else\"\nEnd Select",
       "four"},
      {"s = \"k\"\nSelect Case s\nCase \"a\" To \"m\": Response.Write \"in\"\nCase Else: Response.Write \"out\"\nEnd Select", "in"},
      {"n = 7\nSelect Case n\nCase 10 To 1: Response.Write \"down\"\nCase 1 To 10: Response.Write \"up\"\nEnd Select", "up"},
      {"Select Case \"10\"\nCase 9: Response.Write \"nine\"\nCase 10: Response.Write \"ten\"\nCase Else: Response.Write \"none\"\nEnd Select",
       "ten"},
      // A text beside a number written in the page compares as the number it spells;
      // beside a number held in a variable, a number is less than any text.
      {"s = \"10\"\nSelect Case s\nCase 10: Response.Write \"ten\"\nCase Else: Response.Write \"none\"\nEnd Select", "ten"},
      {"s = \"10\"\nn = 10\nSelect Case s\nCase n: Response.Write \"ten\"\nCase Else: Response.Write \"none\"\nEnd Select", "none"},
      {"s = \"10\"\nn = 10\nSelect Case n\nCase s: Response.Write \"ten\"\nCase \"10\": Response.Write \"lit\"\nEnd Select", "lit"},
      {"Select Case Null\nCase Null: Response.Write \"n\"\nCase 1 To 2: Response.Write \"r\"\nCase Else: Response.Write \"e\"\nEnd Select", "e"},
      {"x = 9\nSelect Case x\nCase 1: Response.Write \"one\"\nEnd Select\nResponse.Write \"|\"", "|"},
      // The value is taken before the items run: an item that changes the variable does
      // not change what is compared.
      {"Function F()\n x = 5\n F = 5\nEnd Function\nx = 1\nSelect Case x\nCase F(): Response.Write \"five\"\n"
       "Case Else: Response.Write \"one\" & x\nEnd Select",
       "one5"},
      // Failures: in the value, into the first Case's body; in an item, into its Case's
      // body; without On Error, at the Select's line.
      {"On Error Resume Next\nz = 0\nSelect Case 1 / z\nCase 5: Response.Write \"first\"\nCase Else: Response.Write \"else\"\nEnd Select\n"
       "Response.Write Err.Number",
       "first11"},
      {"On Error Resume Next\nx = 2\nz = 0\nSelect Case x\nCase 1: Response.Write \"one\"\nCase 1 / z: Response.Write \"bad\"\n"
       "Case 2: Response.Write \"two\"\nEnd Select",
       "bad"},
      {"x = 1\nz = 0\nSelect Case x\nCase 3\nCase 1 To 1 / z\nEnd Select", "error: VBScript runtime error 11: Division by zero @3"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

TEST(VirtualMachineTest, ForEach) {
  const Case cases[] = {
      // Arrays in order, of any values; an empty array runs nothing; the item keeps the
      // last value after the loop.
      {"For Each v In Array(3, \"a\", Null, 1.5)\n Response.Write TypeName(v) & \" \"\nNext\nResponse.Write v",
       "Integer String Null Double 1.5"},
      {"v = 7\nFor Each v In Array()\n Response.Write \"in\"\nNext\nResponse.Write v", "7"},
      {"Dim a(1, 1)\na(0, 0) = 1: a(1, 0) = 2: a(0, 1) = 3: a(1, 1) = 4\nFor Each v In a\n Response.Write v\nNext", "1234"},
      {"For Each r In Array(Array(1, 2), Array(3))\n For Each v In r\n  Response.Write v\n Next\n Response.Write \";\"\nNext",
       "12;3;"},
      // The walk is over the array as it stood: the body's writes to it are not seen.
      {"a = Array(1, 2, 3)\nFor Each v In a\n a(2) = 9\n Response.Write v\nNext\nResponse.Write a(2)", "1239"},
      // A collection through its enumerator.
      {"Set re = New RegExp\nre.Global = True\nre.Pattern = \"\\d\"\nFor Each m In re.Execute(\"a1b2c3\")\n Response.Write m.Value\nNext",
       "123"},
      // The item as a procedure's local, a field of an object, the Function's value.
      {"Function Sum(a)\n For Each x In a\n  Sum = Sum + x\n Next\nEnd Function\nResponse.Write Sum(Array(1, 2, 3))", "6"},
      {"Class C\n Private it\n Function Last(a)\n  For Each it In a\n  Next\n  Last = it\n End Function\nEnd Class\n"
       "Set o = New C\nResponse.Write o.Last(Array(4, 5))",
       "5"},
      {"Function F()\n For Each F In Array(1, 2)\n Next\nEnd Function\nResponse.Write F()", "2"},
      // Exit For from compiled code and from a statement the tree walker runs; Exit
      // Function from inside the loop.
      {"For Each v In Array(1, 2, 3)\n If v = 2 Then Exit For\n Response.Write v\nNext\nResponse.Write \"|\" & v", "1|2"},
      {"Function Two()\n Two = 2\nEnd Function\nFor Each v In Array(1, 2, 3)\n Select Case v\n Case Two(): Exit For\n End Select\n"
       " Response.Write v\nNext\nResponse.Write \"|\" & v",
       "1|2"},
      {"For Each r In Array(1, 2)\n For Each v In Array(1, 2, 3)\n  If v = 2 Then Exit For\n  Response.Write r & v & \" \"\n Next\nNext",
       "11 21 "},
      {"Function Find(a)\n For Each v In a\n  If v > 1 Then\n   Find = v\n   Exit Function\n  End If\n Next\n Find = -1\nEnd Function\n"
       "Response.Write Find(Array(1, 5, 7)) & Find(Array(0))",
       "5-1"},
      // What the walk holds goes when the loop ends, also by Exit For.
      {"Class T\n Sub Class_Terminate\n  Response.Write \"bye;\"\n End Sub\nEnd Class\nFor Each o In Array(New T)\nNext\n"
       "Set o = Nothing\nResponse.Write \"after;\"",
       "bye;after;"},
      {"Class T\n Sub Class_Terminate\n  Response.Write \"bye;\"\n End Sub\nEnd Class\nFor Each o In Array(New T, 1)\n Exit For\nNext\n"
       "Set o = Nothing\nResponse.Write \"after;\"",
       "bye;after;"},
      // A value that is no collection is 451 at the loop's line; under On Error Resume
      // Next the body runs once; a failure in the body goes on inside it.
      {"x = 1\nFor Each v In 5\n Response.Write \"in\"\nNext", "error: VBScript runtime error 451: Object not a collection @2"},
      {"On Error Resume Next\nFor Each v In 5\n Response.Write \"in\"\nNext\nResponse.Write \"|\" & Err.Number", "in|451"},
      {"On Error Resume Next\nFor Each v In 1 / 0\n Response.Write \"in\" & v\nNext\nResponse.Write \"|\" & Err.Number",
       "in|11"},
      {"On Error Resume Next\nFor Each v In Array(1, 0, 2)\n Response.Write 2 / v & \" \"\nNext\nResponse.Write Err.Number", "2 1 11"},
      {"For Each v In Array(1, 0)\n x = 1\n x = 2 / v\nNext", "error: VBScript runtime error 11: Division by zero @3"},
      // A loop that ran before and a header that fails now: the body once (the item
      // as the last run left it), not the rest of the old walk.
      {"On Error Resume Next\nFor Each a In Array(Array(1, 2), 3)\n For Each v In a\n  Response.Write v\n Next\n Response.Write \";\"\nNext",
       "12;2;"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

TEST(VirtualMachineTest, OnErrorInsideCompiledCode) {
  const Case cases[] = {
      // On at the next statement, also inside a loop, and in a procedure of its own.
      {"On Error Resume Next\nFor i = 1 To 3\n x = 1 / (i - 2)\n Response.Write i\nNext\nResponse.Write Err.Number", "12311"},
      {"Function F(a)\n On Error Resume Next\n F = 1 / a\n F = F & \"!\"\nEnd Function\nResponse.Write F(0) & F(2)", "!0.5!"},
      // A failing header goes on into its construct; a For's body then runs once.
      {"On Error Resume Next\nFor i = 1 To \"x\"\n Response.Write \"in\"\nNext\nResponse.Write \"|\" & Err.Number", "in|13"},
      {"On Error Resume Next\nn = 0\nDo While 1 / n\n n = n + 1\n If n > 2 Then Exit Do\nLoop\nResponse.Write n", "3"},
      {"On Error Resume Next\nIf 1 / 0 Then\n Response.Write \"a\"\nElse\n Response.Write \"b\"\nEnd If", "a"},
      // A failure in the loop's way back (the counter made a text) leaves the loop.
      {"On Error Resume Next\nFor i = 1 To 3\n i = \"x\"\nNext\nResponse.Write \"after\" & Err.Number", "after13"},
      // Without On Error the error ends the page at its line, after a call at the caller's;
      // one in a loop's way back, at the line of the body's last statement.
      {"For i = 1 To 3\n i = \"x\"\nNext", "error: VBScript runtime error 13: Type mismatch @2"},
      {"Do\n x = 1\n If x Then\n  y = 2\n End If\nLoop While 1 / 0", "error: VBScript runtime error 11: Division by zero @4"},
      {"n = 0\nDo While 1 / n\nLoop", "error: VBScript runtime error 11: Division by zero @2"},
      {"Function F()\n F = \"a\"\nEnd Function\nx = 1\nx = F() * 2", "error: VBScript runtime error 13: Type mismatch @5"},
      {"Function F()\n F = 1 / 0\nEnd Function\nx = 1\nx = F() * 2", "error: VBScript runtime error 11: Division by zero @2"},
      // On Error GoTo 0 inside a block takes effect at once.
      {"On Error Resume Next\nIf True Then\n On Error GoTo 0\n x = 1 / 0\n Response.Write \"on\"\nEnd If",
       "error: VBScript runtime error 11: Division by zero @4"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

TEST(VirtualMachineTest, TheRunControlEndsCompiledLoopsAndCalls) {
  // Each would end on its own (and write "done") if nothing asked the run control.
  const char* loops[] = {
      "Do\n n = n + 1\n If n > 3000000 Then Exit Do\nLoop",
      "Do While n < 3000000\n n = n + 1\nLoop",
      "Do\n n = n + 1\nLoop Until n > 3000000",
      "For i = 1 To 3000000\nNext",
      "For i = 0.5 To 3000000\nNext",
      "For i = 1 To 3000000\n n = n + i Mod 7\nNext",
      "Function F(a)\n F = a + 1\nEnd Function\nn = F(F(0))\nDo While n < 3000000\n n = F(n)\nLoop",
      // A Function of whole numbers, run over plain numbers, asks it too.
      "Function F(a)\n F = a + 1\nEnd Function\nn = F(1)",
      "Sub Inc(a)\n a = a + 1\nEnd Sub\nDo While n < 3000000\n Inc n\nLoop",
      "ReDim a(100000)\nFor Each v In a\nNext",
  };
  for (const char* code : loops) {
    EXPECT_EQ(CodeStopped(std::string(code) + "\nResponse.Write \"done\""), "error: the page has ended") << code;
  }
}

}  // namespace
}  // namespace dorvak::host::vbscript::testing
