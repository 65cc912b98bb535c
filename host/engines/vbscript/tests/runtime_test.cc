// The run: procedures and their arguments, classes, Err and On Error, Execute and Eval,
// the limits a page meets.
#include <gtest/gtest.h>

#include "host/engines/vbscript/tests/vbscript_test_support.h"

namespace dorvak::host::vbscript::testing {
namespace {

// These cases fix who owns a variable: a procedure that assigns an undeclared name changes the
// page's variable if there is one ("local" becomes 3), and otherwise makes one of its own ("inner"
// stays Empty outside).
TEST(RuntimeTest, Statements) {
  const Case cases[] = {
      {"Sub Inc(x)\n x = x + 1\nEnd Sub\nSub IncV(ByVal x)\n x = x + 1\nEnd Sub\na = 1\nInc a\nInc (a)\nCall Inc(a)\nIncV a\nResponse.Write a", "3"},
      {"Function Fact(n)\n If n <= 1 Then\n  Fact = 1\n  Exit Function\n End If\n Fact = n * Fact(n - 1)\nEnd Function\nResponse.Write Fact(10)",
       "3628800"},
      {"Function F()\nEnd Function\nResponse.Write IsEmpty(F()) & IsEmpty(F)", "TrueTrue"},
      {"n = 4 : Response.Twice n : Response.Twice (n) : Response.Write n", "8"},
      {"Sub Fill(arr)\n arr(0) = \"f\"\nEnd Sub\na = Array(1)\nFill a\nResponse.Write a(0)", "f"},
      {"Function Grow()\n s = s & \"!\"\n Grow = \"g\"\nEnd Function\ns = \"a\"\ns = s & Grow()\nResponse.Write s", "ag"},
      {"s = \"a\"\ns = s & Execute(\"s = \"\"zz\"\"\")\nt = \"b\"\nt = t & Eval(\"Len(t)\")\nResponse.Write s & t", "ab1"},
      {"Class Counter\n Private n\n Public Default Property Get Value\n  Value = n\n End Property\n Property Let Value(v)\n  n = v\n End Property\n"
       " Sub Add(k)\n  n = n + k\n End Sub\n Private Sub Class_Initialize\n  n = 10\n End Sub\nEnd Class\n"
       "Set c = New Counter\nc.Add 5\nResponse.Write c & \",\" & c.Value & \",\" & TypeName(c)\nc.Value = 1\nResponse.Write \",\" & c",
       "15,15,Counter,1"},
      {"Class T\n Public Name\n Sub Class_Terminate\n  Response.Write \"bye \" & Name & \";\"\n End Sub\nEnd Class\n"
       "Set a = New T : a.Name = \"a\"\nSet b = a\nSet a = Nothing\nResponse.Write \"held;\"\nSet b = Nothing\nResponse.Write \"end;\"\n"
       "Set c = New T : c.Name = \"c\"",
       "held;bye a;end;bye c;"},
      {"Class P\n Private secret\nEnd Class\nSet p = New P\np.secret = 1",
       "error: VBScript runtime error 438: Object doesn't support this property or method: 'secret' @5"},
      {"Class Node\n Public Child\nEnd Class\nSet a = New Node\nSet a.Child = New Node\nWith a.Child\n .Child = 5\n Response.Write .Child\nEnd With",
       "5"},
      {"Set x = 5", "error: VBScript runtime error 424: Object required @1"},
      {"On Error Resume Next\nx = 1 / 0\nResponse.Write Err.Number & \" \" & Err.Description & \";\"\nErr.Clear\nResponse.Write Err.Number & \";\"\n"
       "Err.Raise 1234, \"me\", \"custom\"\nResponse.Write Err.Number & Err.Source & Err.Description & \";\"\nOn Error GoTo 0\nResponse.Write Err.Number",
       "11 Division by zero;0;1234mecustom;0"},
      {"Sub Fails\n x = CInt(\"no\")\n Response.Write \"not here\"\nEnd Sub\nOn Error Resume Next\nFails\nResponse.Write \"after \" & Err.Number",
       "after 13"},
      {"Err.Raise vbObjectError + 7", "error: VBScript runtime error -2147221497: Unknown runtime error @1"},
      {"Option Explicit\nDim a\na = 1\nb = 2", "error: VBScript runtime error 500: Variable is undefined: 'b' @4"},
      {"Sub S\n local = 3\nEnd Sub\nlocal = 1\nS\nResponse.Write local", "3"},
      {"Sub S\n inner = 3\nEnd Sub\nS\nResponse.Write IsEmpty(inner)", "True"},
      {"f = 1\nFunction G(n)\n G = n + f\nEnd Function\nResponse.Write G(2)", "3"},
      {"x = 2\nResponse.Write Eval(\"x * 3 + 1\") & Eval(\"Len(\"\"abc\"\")\")\nExecute \"y = x + 5\"\nResponse.Write y", "737"},
      {"ExecuteGlobal \"Function Twice(n)\" & vbCrLf & \"Twice = n * 2\" & vbCrLf & \"End Function\"\nResponse.Write Twice(4) & Eval(\"Twice(5)\")",
       "810"},
      {"Sub S\n Dim loc\n loc = 1\n Execute \"loc = loc + 10 : fresh = 2\"\n Response.Write loc & Eval(\"fresh\")\nEnd Sub\nS\nResponse.Write IsEmpty(Eval(\"fresh\"))",
       "112True"},
      {"ExecuteGlobal \"Class K : Public V : End Class : Dim counter : counter = 4\"\nSet k = New K\nk.V = 3\nResponse.Write k.V & Eval(\"counter\")",
       "34"},
      {"x = Eval(\"1 +\")", "error: VBScript runtime error 1002: Expected expression @1"},
      {"s = Space(70000000)\ns = s & s", "error: VBScript runtime error 7: Out of memory @2"},
      {"s = Space(200000000)", "error: VBScript runtime error 7: Out of memory @1"},
      {"ReDim a(100000, 100000)", "error: VBScript runtime error 7: Out of memory @1"},
      {"Function Deep(n)\n Deep = Deep(n + 1)\nEnd Function\nDeep 0", "error: VBScript runtime error 28: Out of stack space @2"},
  };
  // The final "bye c;" of the Class_Terminate case appears only if the page's remaining objects
  // are released before Code returns the text. The same case shows that Set a = Nothing doesn't
  // end an object that b still holds.
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

TEST(RuntimeTest, ObjectsAndCalls) {
  const Case cases[] = {
      {"Class C\n Public Default Function Item(n)\n  Item = n * 2\n End Function\nEnd Class\nx = (New C)(21)\nResponse.Write x & (New C)(1)", "422"},
      {"Class C\n Public Default Property Get V\n  V = \"dv\"\n End Property\nEnd Class\nSet o = New C\nResponse.Write o() & \"|\" & o",
       "dv|dv"},
      // The language's RegExp, whatever class of that name the page has.
      {"Class RegExp\n Public Pattern\nEnd Class\nSet r = New RegExp\nr.Pattern = \"a+\"\nResponse.Write r.Test(\"caab\")", "True"},
      {"Set o = Nothing\no.Go", "error: VBScript runtime error 424: Object required: 'Go' @2"},
      {"On Error Resume Next\nSet o = Nothing\nx = o.Value\nResponse.Write Err.Number", "424"},
      // An item of an array passed by reference is written back.
      {"Sub C(v)\n v = 2\nEnd Sub\nDim x(1)\nC x(0)\nCall C(x(1))\nResponse.Write x(0) & x(1)", "22"},
      {"Sub C(v)\n v(1) = \"in\"\nEnd Sub\nDim x(0)\nx(0) = Array(1, 2)\nC x(0)\nResponse.Write x(0)(1)", "in"},
      {"Sub C(ByVal v)\n v = 2\nEnd Sub\nDim x(0)\nx(0) = 1\nC x(0)\nC (x(0))\nResponse.Write x(0)", "1"},
      {"Dim y()\nSub C(v)\n v = 7\n ReDim y(0)\nEnd Sub\nReDim y(3)\nC y(2)\nResponse.Write UBound(y) & IsEmpty(y(0))", "0True"},
      {"n = Array(3)\nResponse.Twice n(0)\nResponse.Write n(0)", "6"},
      // A runtime error after a call is at the caller's line.
      {"Function F()\n F = \"a\"\nEnd Function\nx = 1\nx = F() + 1", "error: VBScript runtime error 13: Type mismatch @5"},
      {"Function F()\n F = 1 / 0\nEnd Function\nx = F()", "error: VBScript runtime error 11: Division by zero @2"},
      // GetRef: a callable reference to a procedure.
      {"Function Twice(n)\n Twice = n * 2\nEnd Function\nSub Say(t)\n Response.Write t\nEnd Sub\n"
       "Set f = GetRef(\"Twice\")\nSet s = GetRef(\"say\")\nResponse.Write f(4)\ns \"!\"\nCall s(\"?\")",
       "8!?"},
      {"x = GetRef(\"Nowhere\")", "error: VBScript runtime error 5: Invalid procedure call or argument @1"},
  };
  // Cases reuse names such as C, x and F with different definitions, so they count on every Code
  // call starting a new page.
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

TEST(RuntimeTest, OnErrorGoesIntoTheConstruct) {
  // Resuming at the next statement means the first one inside the construct, as if the failed test
  // had let control in. Once raises on its first call, so Do While runs its body once, and the
  // second call returns False: "body2". After Loop Until a failed test goes round again, giving
  // "bb2". A For with a bad limit, or a For Each over a number, runs its body once and stops. A
  // failed Select value enters the first Case, and a failed Case value enters that Case, so "two"
  // is never reached.
  const Case cases[] = {
      {"On Error Resume Next\nIf 1 / 0 Then\n Response.Write \"then\"\nElse\n Response.Write \"else\"\nEnd If\nResponse.Write Err.Number",
       "then11"},
      {"On Error Resume Next\nIf False Then\nElseIf CInt(\"x\") Then\n Response.Write \"elseif\"\nEnd If", "elseif"},
      {"Dim n\nFunction Once()\n n = n + 1\n If n = 1 Then Err.Raise 5\n Once = False\nEnd Function\n"
       "On Error Resume Next\nDo While Once()\n Response.Write \"body\"\nLoop\nResponse.Write n",
       "body2"},
      {"Dim n\nFunction Once()\n n = n + 1\n If n = 1 Then Err.Raise 5\n Once = True\nEnd Function\n"
       "On Error Resume Next\nDo\n Response.Write \"b\"\nLoop Until Once()\nResponse.Write n",
       "bb2"},
      {"On Error Resume Next\nFor i = 1 To \"x\"\n Response.Write \"in\"\nNext\nResponse.Write Err.Number", "in13"},
      {"On Error Resume Next\nFor Each v In 5\n Response.Write \"in\"\nNext\nResponse.Write Err.Number", "in451"},
      {"On Error Resume Next\nSelect Case 1 / 0\n Case 1: Response.Write \"one\"\n Case 2: Response.Write \"two\"\nEnd Select", "one"},
      {"On Error Resume Next\nSelect Case 2\n Case 1: Response.Write \"one\"\n Case CInt(\"x\"): Response.Write \"bad\"\n"
       " Case 2: Response.Write \"two\"\nEnd Select",
       "bad"},
      {"If 1 / 0 Then Response.Write \"no\"", "error: VBScript runtime error 11: Division by zero @1"},
  };
  // The last case has no On Error, so the same failing test ends the page instead of entering the
  // branch.
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

TEST(RuntimeTest, CodeMadeWhileThePageRuns) {
  // Nothing in the page's own text declares q, r, F or G, so names in it must be looked up when
  // the statement runs; Option Explicit can't reject q or r beforehand for the same reason.
  // ExecuteGlobal declares at page level even when called inside a Sub. A bare F in an expression
  // has to call the function too, hence "55".
  const Case cases[] = {
      {"Sub S\n ExecuteGlobal \"Dim q\"\nEnd Sub\nS\nq = 5\nResponse.Write q", "5"},
      {"Option Explicit\nSub S\n ExecuteGlobal \"Dim q\"\nEnd Sub\nS\nq = 5\nResponse.Write q", "5"},
      {"Option Explicit\nExecuteGlobal \"Dim r\"\nSub T\n r = 3\nEnd Sub\nT\nResponse.Write r", "3"},
      {"ExecuteGlobal \"Function F()\" & vbCrLf & \"F = 5\" & vbCrLf & \"End Function\"\n"
       "Sub S\n Response.Write F() & F\nEnd Sub\nS",
       "55"},
      {"ExecuteGlobal \"Sub G\" & vbCrLf & \"Response.Write \"\"g\"\"\" & vbCrLf & \"End Sub\"\nSub S\n G\nEnd Sub\nS", "g"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

TEST(RuntimeTest, TheErrObject) {
  // Raise with only a number keeps the source, description and help left by the previous error, so
  // 1001 still shows "src" and "text". Numbers outside the accepted range, here 0 and 70000,
  // become error 5; Err.Clear between them makes sure the second 5 is not left over from the
  // first. System-style codes are mapped to the language's own: &H800A000B carries 11 in its low
  // 16 bits, while &H8007000E has 14 there and still becomes 7.
  const Case cases[] = {
      {"On Error Resume Next\nx = 1 / 0\nResponse.Write Err.Source & \"|\" & Err.Description", "Microsoft VBScript runtime error|Division by zero"},
      // The name in a message is the page error's, not Err.Description's.
      {"On Error Resume Next\nSet o = Nothing\no.Go\nResponse.Write Err.Description", "Object required"},
      {"On Error Resume Next\nErr.Raise 1000, \"src\", \"text\", \"help.chm\", 42\n"
       "Response.Write Err.HelpFile & Err.HelpContext & \"|\"\nErr.Raise 1001\n"
       "Response.Write Err.Number & Err.Source & Err.Description & Err.HelpFile & Err.HelpContext",
       "help.chm42|1001srctexthelp.chm42"},
      {"On Error Resume Next\nErr.Raise 0\nResponse.Write Err.Number\nErr.Clear\nErr.Raise 70000\nResponse.Write Err.Number", "55"},
      {"On Error Resume Next\nErr.Raise &H8007000E&\nResponse.Write Err.Number & \" \" & Err.Description", "7 Out of memory"},
      {"On Error Resume Next\nErr.Raise &H800A000B&\nResponse.Write Err.Number & \" \" & Err.Description", "11 Division by zero"},
      {"Err.Raise 6", "error: VBScript runtime error 6: Overflow @1"},
  };
  // Raise 6 outside On Error gets the language's own text for that number, "Overflow", with the
  // line of the Raise.
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

}  // namespace
}  // namespace dorvak::host::vbscript::testing
