// The run: procedures and their arguments, classes, Err and On Error, Execute and Eval,
// the limits a page meets.
#include <gtest/gtest.h>

#include "host/engines/vbscript/tests/vbscript_test_support.h"

namespace dorvak::host::vbscript::testing {
namespace {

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
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

}  // namespace
}  // namespace dorvak::host::vbscript::testing
