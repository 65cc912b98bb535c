// The VBScript language, run by the engine against a page scope in memory: a table of
// expressions and their text, a table of statements and what they write, and the errors
// a page gets.
#include "host/engines/vbscript/vbscript_engine.h"

#include <gtest/gtest.h>

#include "platform/automation/object.h"

namespace dorvak::host::vbscript {
namespace {

// Gives a value the text the page would show. Deref comes first so that a by-reference argument is
// judged by what it refers to. Null, Empty and an object variable holding Nothing give no text;
// another object is shown through its default value, as in the Counter case, where writing c shows
// 15.
std::string Shown(const Variant& value) {
  const Variant& v = value.Deref();
  if (v.IsNull() || v.IsEmpty()) return "";
  if (v.IsObject()) return v.ToDispatch() ? ToUtf8(DefaultValue(v.dispatch_value()).ToText()) : "";
  return ToUtf8(v.ToText());
}

// Response with Write, and Twice(x), which doubles its by-reference argument.
class TestResponseInterface : public Dispatch {
 public:
  // The same identifier goes into the TypeInfo that TestResponse::Type builds, so the class and
  // its description agree.
  static constexpr Guid kIid = {0x7a0c1e20, 0x1d2b, 0x4b8e, {0x80, 0x11, 0x2c, 0x5e, 0x61, 0x0f, 0x33, 0x01}};
};

// Everything a page writes ends up in out: Response.Write appends here, and so do the scope's
// WriteLiteral and WriteValue. One string for the three keeps their output in the order it was
// produced.
class TestResponse final : public DispatchImpl<TestResponse, TestResponseInterface> {
 public:
  static const TypeInfo& Type();
  std::string out;
};

constexpr ParamInfo kValue[] = {{u"value", VarType::kVariant}};
// Differs from kValue just in the third field, which is true for the argument that Twice writes
// back through.
constexpr ParamInfo kInOut[] = {{u"value", VarType::kVariant, true}};
// The callbacks read a[0] without checking the count, so a call with the wrong number of arguments
// has to be turned away before it gets here; the case that writes two values expects error 450 and
// no output. Twice assigns through Deref so that the result lands in the caller's variable: n = 4
// becomes 8, and a following Twice (n) works on a copy and leaves it at 8.
constexpr MemberInfo kMembers[] = {
    {u"Write", 1, MemberKind::kMethod, kValue, VarType::kEmpty, {}, 1, false,
     [](Dispatch* s, std::span<Variant> a, Variant*) { static_cast<TestResponse*>(s)->out += Shown(a[0]); }},
    {u"Twice", 2, MemberKind::kMethod, kInOut, VarType::kEmpty, {}, 2, false,
     [](Dispatch*, std::span<Variant> a, Variant*) { a[0].Deref() = Variant(a[0].ToLong() * 2); }},
};

const TypeInfo& TestResponse::Type() {
  // Built on the first call and shared by later ones; it describes the type and holds no state of
  // a particular object.
  static const TypeInfo info{u"TestResponse", TestResponseInterface::kIid, kMembers};
  return info;
}

// Stands in for the host's side of a run: it supplies the global object, the literal texts by
// index and the run control. RunBlocks makes a new one for each page, so no output or stop state
// carries over between cases.
class Scope final : public PageScope {
 public:
  explicit Scope(std::vector<std::string> literals) : literals_(std::move(literals)) {
    // The members below are already initialised when this body runs, so response_ is valid here.
    // The global and response_ refer to one object, which is how out() sees what the script wrote.
    globals_.emplace_back("Response", Ref<Dispatch>(response_));
  }
  const std::vector<std::pair<std::string, Ref<Dispatch>>>& Globals() override { return globals_; }
  // The index is the one RunBlocks stored in the block. Using at() turns a wrong index into an
  // exception instead of a read past the end.
  void WriteLiteral(size_t index) override { response_->out += literals_.at(index); }
  void WriteValue(const Variant& value) override { response_->out += Shown(value); }
  RunControl& control() override { return control_; }
  std::string& out() { return response_->out; }

 private:
  std::vector<std::string> literals_;
  Ref<TestResponse> response_ = MakeRef<TestResponse>();
  std::vector<std::pair<std::string, Ref<Dispatch>>> globals_;
  // RunBlocks calls Start on this after compiling and just before the run.
  RunControl control_{std::chrono::seconds(30)};
};

// Runs blocks; the output, or "error: " and the error's message and line.
std::string RunBlocks(std::vector<Block> blocks) {
  PageSource source;
  std::vector<std::string> literals;
  int line = 1;
  for (Block& b : blocks) {
    if (b.kind == Block::kLiteral) {
      // The size before the push is the index of the text about to be added: the first literal
      // gets 0, the next 1. WriteLiteral looks the text up by that number.
      b.literal = literals.size();
      literals.push_back(b.text);
    }
    // The count runs on across blocks, since they share one numbering. It starts at 1, so text
    // with two line breaks gives 3 lines.
    for (char c : b.text) line += c == '\n';
  }
  // Must follow the loop, which still reads and changes the blocks.
  source.blocks = std::move(blocks);
  // Has to name the same global as Scope, because the parser is given this list and the run is
  // given the scope's.
  source.globals = {"Response"};
  // Maps line n to line n of page.asp, so the number after @ in an expected text is the line
  // within the case's own code. The bound is inclusive to cover the empty line after a final line
  // break: the unclosed If case has two breaks and expects its error at 3.
  for (int i = 1; i <= line; ++i) source.lines.push_back({"page.asp", i});
  source.name = "page.asp";
  try {
    std::shared_ptr<const host::Program> program = TheEngine().Compile(source);
    Scope scope(literals);
    scope.control().Start();
    std::optional<PageError> error = TheEngine().Run(*program, scope);
    // Output written before the failure is kept in front of the error, so an expected text that
    // begins with "error: " also states that nothing was written earlier.
    if (error) return scope.out() + "error: " + error->what() + " @" + std::to_string(error->where.line);
    // Read after Run has returned, when its interpreter is already destroyed. That is why the text
    // written by Class_Terminate at the end of the page, such as "bye c;", is included.
    return scope.out();
  } catch (const PageError& e) {
    return std::string("error: ") + e.what() + " @" + std::to_string(e.where.line);
  }
}

// The value goes out through the scope's WriteValue, so a case needs no Response.Write. With Code,
// output comes from what the script itself writes.
std::string Expression(const std::string& expr) { return RunBlocks({{Block::kExpression, expr}}); }
std::string Code(const std::string& code) { return RunBlocks({{Block::kCode, code}}); }

// expected is the whole output, with any error text at its end; the comparison is exact.
struct Case {
  const char* code;
  const char* expected;
};

TEST(VBScriptTest, Expressions) {
  // Many cases join several results without a separator, so read the expected text piece by piece:
  // "False176-1False" is False, 1, 7, 6, -1, False. 12 Imp 10 is (Not 12) Or 10, that is -13 Or 10
  // = -5. Some literals are split in two, as before "6520013", because a C++ hex escape would
  // otherwise swallow the digits after it. Non-ASCII text is given as UTF-8 but counted in
  // characters, so the five-letter word with an accent has Len 5.
  const Case cases[] = {
      // Arithmetic, precedence and the result's type.
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"2 * 3 Mod 4", "2"},
      {"10 \\ 3 * 2", "1"},
      {"5 Mod 3 \\ 2", "0"},
      {"-2 ^ 2", "-4"},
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
      {"Not 1 = 2", "True"},
      {"Nothing Is Nothing", "True"},
      {"1 Is 2", "error: VBScript runtime error 424: Object required @1"},
      // Logic: Boolean on Booleans, bitwise on numbers, Null as unknown.
      {"(True And False) & (5 And 3) & (5 Or 3) & (5 Xor 3) & (Not 0) & (Not True)", "False176-1False"},
      {"TypeName(Not 5) & (True Eqv False) & (False Imp True) & (12 Imp 10)", "IntegerFalseTrue-5"},
      {"IsNull(Null And True) & (Null And False) & (Null Or True) & IsNull(Null Or False)", "TrueFalseTrueTrue"},
      // Numbers as written.
      {"&HFF & \" \" & &HFFFF & \" \" & &HFFFFFFFF & \" \" & &H10000 & \" \" & &O17 & \" \" & TypeName(&HFFFF&)",
       "255 -1 -1 65536 15 Long"},
      {"\"a\"\"b\"", "a\"b"},
      {".5 + 1.5E1", "15.5"},
      // Text.
      {"Len(\"h\xC3\xA9llo\") & Left(\"abc\", 2) & Right(\"abc\", 2) & Mid(\"abcdef\", 2, 3) & Mid(\"abc\", 2)", "5abbcbcdbc"},
      {"Mid(\"abc\", 0)", "error: VBScript runtime error 5: Invalid procedure call or argument @1"},
      {"InStr(\"abcabc\", \"c\") & InStr(4, \"abcabc\", \"c\") & InStr(\"abc\", \"\") & InStr(\"abc\", \"z\")", "3610"},
      {"InStr(1, \"ABC\", \"b\", 1) & InStrRev(\"abcabc\", \"b\") & InStrRev(\"abcabc\", \"b\", 4)", "252"},
      {"Replace(\"aXbXc\", \"X\", \"-\") & \"|\" & Replace(\"aXbxc\", \"x\", \"-\", 1, -1, 1) & \"|\" & Replace(\"abcabc\", \"b\", \"\", 3)",
       "a-b-c|a-b-c|cac"},
      {"Replace(\"aaa\", \"a\", \"b\", 1, 2)", "bba"},
      {"Join(Split(\"a,b,,c\", \",\"), \"|\") & UBound(Split(\"\")) & UBound(Split(\"a b c\")) & Join(Split(\"a,b,c\", \",\", 2), \"|\")",
       "a|b||c-12a|b,c"},
      {"\"[\" & Trim(\"  a  \") & LTrim(\" b \") & RTrim(\" c \") & \"]\"", "[ab  c]"},
      {"LCase(\"AbC\") & UCase(\"ab\xC3\xA9\") & Space(2) & String(3, \"xy\") & String(2, 65) & StrReverse(\"abc\")",
       "abcAB\xC3\x89  xxxAAcba"},
      {"StrComp(\"a\", \"B\", 1) & StrComp(\"a\", \"B\") & StrComp(\"a\", \"a\")", "-110"},
      {"Chr(65) & ChrW(20013) & Asc(\"A\") & AscW(ChrW(20013))", "A\xE4\xB8\xAD" "6520013"},
      {"Escape(\"a b/\xC3\xA9\xE4\xB8\xAD\") & \" \" & Unescape(\"%41%u4E2D%zz\")", "a%20b/%E9%u4E2D A\xE4\xB8\xAD%zz"},
      // Byte strings.
      {"LenB(\"ab\") & LenB(ChrB(1) & ChrB(2)) & AscB(MidB(ChrB(65) & ChrB(66), 2, 1))", "4266"},
      {"InStrB(ChrB(1) & ChrB(2) & ChrB(3), ChrB(3)) & LeftB(\"ab\", 2) & InStrB(\"ab\", ChrB(98))", "3a3"},
      // Conversions.
      {"CInt(2.5) & CInt(3.5) & CInt(-2.5) & CLng(\"12\") & CLng(\" 7 \")", "24-2127"},
      {"CInt(\"x\")", "error: VBScript runtime error 13: Type mismatch @1"},
      {"CLng(\"&H10\") & CLng(\"&HFFFF\") & CLng(\"&o17\") & (\"&HFF\" + 1) & IsNumeric(\"&H1G\")", "16-115256False"},
      {"CInt(40000)", "error: VBScript runtime error 6: Overflow @1"},
      {"CByte(256)", "error: VBScript runtime error 6: Overflow @1"},
      {"CBool(\"true\") & CBool(0) & CStr(1.5) & CDbl(\"1e3\")", "TrueFalse1.51000"},
      {"TypeName(CByte(1)) & TypeName(CCur(1.23456)) & CCur(1.23456) & TypeName(CSng(1.5)) & CSng(1 / 3)",
       "ByteCurrency1.2346Single0.3333333"},
      {"Hex(255) & \" \" & Hex(-1) & \" \" & Hex(-1&) & \" \" & Oct(8)", "FF FFFF FFFFFFFF 10"},
      {"Int(-2.5) & Fix(-2.5) & Int(2.5) & TypeName(Int(2.5)) & TypeName(Int(2))", "-3-22DoubleInteger"},
      {"Round(2.5) & Round(3.5) & Round(-2.5) & Round(0.125, 2) & Round(1.2345, 3)", "24-20.121.234"},
      {"Abs(-3) & Sgn(-2) & Sgn(0) & Sqr(16) & Exp(0) & Log(1)", "3-10410"},
      {"Sqr(-1)", "error: VBScript runtime error 5: Invalid procedure call or argument @1"},
      // Types.
      {"IsNumeric(\"12.5\") & IsNumeric(\"abc\") & IsNumeric(Empty) & IsNumeric(Null) & IsNumeric(#1/1/2026#)",
       "TrueFalseTrueFalseFalse"},
      {"IsDate(\"12/21/2026\") & IsDate(\"hello\") & IsEmpty(Empty) & IsEmpty(\"\") & IsArray(Array(1)) & IsObject(Nothing)",
       "TrueFalseTrueFalseTrueTrue"},
      {"VarType(\"x\") & \" \" & VarType(Array()) & \" \" & VarType(1) & \" \" & VarType(Nothing) & \" \" & VarType(#1/1/2026#)",
       "8 8204 2 9 7"},
      {"TypeName(Null) & TypeName(Nothing) & TypeName(Empty) & TypeName(Array()) & TypeName(\"\") & TypeName(True)",
       "NullNothingEmptyVariant()StringBoolean"},
      // Arrays.
      {"UBound(Array(1, 2, 3)) & LBound(Array(1, 2, 3)) & Join(Filter(Array(\"ab\", \"cd\", \"ae\"), \"a\"), \",\")", "20ab,ae"},
      {"Join(Filter(Array(\"ab\", \"cd\", \"ae\"), \"a\", False), \",\")", "cd"},
      {"Array(1, 2)(1)", "2"},
      {"Array(1, 2)(2)", "error: VBScript runtime error 9: Subscript out of range @1"},
      // Dates.
      {"Year(#12/21/2026#) & Month(#12/21/2026#) & Day(#12/21/2026#) & Weekday(#12/21/2026#) & WeekdayName(2) & MonthName(12, True)",
       "20261221" "2MondayDec"},
      {"DateAdd(\"m\", 1, #1/31/2026#) & \" \" & DateAdd(\"d\", 1, #12/31/2026#) & \" \" & DateAdd(\"h\", 25, #12/31/2026#)",
       "2/28/2026 1/1/2027 1/1/2027 1:00:00 AM"},
      {"DateDiff(\"d\", #1/1/2026#, #12/25/2026#) & \" \" & DateDiff(\"m\", #1/31/2026#, #2/1/2026#) & \" \" & DateDiff(\"yyyy\", #12/31/2025#, #1/1/2026#)",
       "358 1 1"},
      {"DateSerial(2026, 13, 1) & \" \" & DateSerial(2026, 3, 0) & \" \" & TimeSerial(13, 30, 0)", "1/1/2027 2/28/2026 1:30:00 PM"},
      {"FormatDateTime(#12/21/2026 17:05:09#, 1) & \"|\" & FormatDateTime(#12/21/2026 17:05:09#, 4) & \"|\" & #12/21/2026 5:39:44 PM#",
       "Monday, December 21, 2026|17:05|12/21/2026 5:39:44 PM"},
      {"CDate(\"2026-12-21\") & \" \" & DateValue(\"December 21, 2026\") & \" \" & Hour(#5:39:44 PM#) & \" \" & DatePart(\"q\", #8/1/2026#)",
       "12/21/2026 12/21/2026 17 3"},
      {"(#1/1/2026# - #12/31/2025#) & TypeName(#1/1/2026# + 1) & TypeName(#1/1/2026# - #12/31/2025#)", "1DateDouble"},
      {"CDate(\"nonsense\")", "error: VBScript runtime error 13: Type mismatch @1"},
      {"IsDate(\"12/21/22222222222222222222222\")", "False"},
      // Numbers as text.
      {"FormatNumber(1234567.891) & \"|\" & FormatNumber(-1234.5, 1) & \"|\" & FormatNumber(0.25, 2, 0) & \"|\" & FormatNumber(-3, 0, , -1)",
       "1,234,567.89|-1,234.5|.25|(3)"},
      {"FormatPercent(0.256) & \"|\" & FormatCurrency(1234.5) & \"|\" & FormatCurrency(-5)", "25.60%|$1,234.50|($5.00)"},
      // Named constants.
      {"Len(vbCrLf) & vbTextCompare & (vbObjectError + 1) & vbSunday", "21-21472215031"},
  };
  // The code is printed on a mismatch, and EXPECT lets the remaining cases run. When adding cases,
  // mind the rounding the table fixes: halves go to the even neighbour, so CInt gives 2 for 2.5
  // and 4 for 3.5. Dates clamp or carry: a month after January 31 is February 28, and day 0 of
  // March 2026 is February 28. DateDiff counts boundaries crossed, so December 31 to January 1 is
  // one year.
  for (const Case& c : cases) EXPECT_EQ(Expression(c.code), c.expected) << c.code;
}

// Loop cases also fix the counter's final value. From 10 to 1 by -3 the body sees 10, 7, 4 and 1,
// and i ends one step past, at -2; Exit For leaves it where it was. A body that changes i affects
// the loop: 1 becomes 2, Next makes 3, it becomes 4, and 5 ends it, hence "24". Arguments go by
// reference unless bracketed or ByVal, so of the four calls on a = 1, two count and a ends as 3.
TEST(VBScriptTest, Statements) {
  // Several cases guard the order of evaluation and the lifetime of objects. In s = s & Grow() the
  // left s is read before Grow changes it, so the result is "ag" and the "!" is lost. An object's
  // Class_Terminate runs when its last reference goes: "held;" is written before "bye a;" because
  // b still refers to it. After On Error Resume Next, an error inside a called Sub without its own
  // handler abandons the rest of that Sub and continues after the call.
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
      {"Sub Inc(x)\n x = x + 1\nEnd Sub\nSub IncV(ByVal x)\n x = x + 1\nEnd Sub\na = 1\nInc a\nInc (a)\nCall Inc(a)\nIncV a\nResponse.Write a", "3"},
      {"Function Fact(n)\n If n <= 1 Then\n  Fact = 1\n  Exit Function\n End If\n Fact = n * Fact(n - 1)\nEnd Function\nResponse.Write Fact(10)",
       "3628800"},
      {"Function F()\nEnd Function\nResponse.Write IsEmpty(F()) & IsEmpty(F)", "TrueTrue"},
      {"n = 4 : Response.Twice n : Response.Twice (n) : Response.Write n", "8"},
      {"Dim a(2, 1)\na(2, 1) = \"x\"\nResponse.Write UBound(a) & UBound(a, 2) & a(2, 1) & IsEmpty(a(0, 0))", "21xTrue"},
      {"Dim a()\nReDim a(2)\na(2) = \"k\"\nReDim Preserve a(4)\nResponse.Write UBound(a) & a(2)\nReDim a(1)\nResponse.Write IsEmpty(a(0))",
       "4kTrue"},
      {"Dim a(1)\nReDim a(3)", "error: VBScript runtime error 10: This array is fixed or temporarily locked @2"},
      {"a = Array(1, 2)\nb = a\nb(0) = 9\nResponse.Write a(0) & b(0)\nErase b\nResponse.Write IsArray(b)", "19True"},
      {"Sub Fill(arr)\n arr(0) = \"f\"\nEnd Sub\na = Array(1)\nFill a\nResponse.Write a(0)", "f"},
      {"Const Rate = 5, Name = \"n\"\nResponse.Write Rate * 2 & Name", "10n"},
      {"s = \"\"\nFor i = 1 To 5\n s = s & i & \",\"\nNext\nResponse.Write s", "1,2,3,4,5,"},
      {"s = 1\ns = s & \"x\"\nt = Null\nt = t & \"y\"\nResponse.Write s & t", "1xy"},
      {"Function Grow()\n s = s & \"!\"\n Grow = \"g\"\nEnd Function\ns = \"a\"\ns = s & Grow()\nResponse.Write s", "ag"},
      {"s = \"a\"\ns = s & Execute(\"s = \"\"zz\"\"\")\nt = \"b\"\nt = t & Eval(\"Len(t)\")\nResponse.Write s & t", "ab1"},
      {"x = 1 + _\n  2 ' a comment\nRem another\nResponse.Write x", "3"},
      {"Response.Write (1) & 2", "12"},
      {"Response.Write \"a\", \"b\"", "error: VBScript runtime error 450: Wrong number of arguments or invalid property assignment @1"},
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

// Whole-number arithmetic on variables takes a path of its own: every case gives the same
// value and type as the same expression on constants (folded by the general rules).
TEST(VBScriptTest, WholeNumbersOnVariablesAsOnConstants) {
  // The pairs sit at the edges where a result changes type or fails. 32767 + 1 leaves Integer,
  // 2147483647 + 1 and 65536 * 65536 leave Long, and 7 by 0 raises an error. The lowest Long
  // divided by -1 would be 2147483648, which does not fit 32 bits, and in C++ both / and % are
  // undefined for that pair. It is written as a subtraction because 2147483648 itself is too large
  // for a Long.
  const std::pair<const char*, const char*> operands[] = {
      {"7", "2"},      {"-7", "2"},          {"7", "-1"},          {"-2147483647 - 1", "-1"}, {"32767", "1"},
      {"-32768", "-1"}, {"2147483647", "1"}, {"65536", "65536"},   {"7", "0"},               {"100000", "3"}};
  for (const auto& [x, y] : operands) {
    for (const char* op : {"+", "-", "*", "Mod", "\\"}) {
      // The brackets keep an operand whole: without them -2147483647 - 1 * -1 would multiply
      // first.
      std::string expr = std::string("(") + x + ") " + op + " (" + y + ")";
      std::string on_constants = Code("On Error Resume Next\nr = " + expr +
                                      "\nResponse.Write r & \" \" & TypeName(r) & \" \" & Err.Number");
      // The operands pass through a and b, so the operator meets variables and not constants. No
      // brackets are needed in the assignments, where x is the whole right-hand side.
      std::string on_variables = Code(std::string("On Error Resume Next\na = ") + x + "\nb = " + y + "\nr = (a) " + op +
                                      " (b)\nResponse.Write r & \" \" & TypeName(r) & \" \" & Err.Number");
      EXPECT_EQ(on_variables, on_constants) << expr;
    }
  }
  // The loop above compares two results with each other and would pass if both were wrong in the
  // same way; this line pins down actual values for a divisor of -1.
  EXPECT_EQ(Code("a = 7 : b = -1\nResponse.Write (a Mod b) & \" \" & (a \\ b) & \" \" & TypeName(a * b)"), "0 -7 Integer");
}

// A statement may open in one block and close in another, so literal text and expressions between
// them belong to the loop or branch body and are repeated or skipped with it.
TEST(VBScriptTest, BlocksOfTheTemplate) {
  // i runs through 1, 2 and 3, writing the literal and then 2, 4 and 6. Next leaves i at 4, so the
  // test i > 3 holds and "done" is written.
  EXPECT_EQ(RunBlocks({{Block::kCode, "For i = 1 To 3"},
                       {Block::kLiteral, "<li>"},
                       {Block::kExpression, " i * 2 "},
                       {Block::kCode, "Next\nIf i > 3 Then"},
                       {Block::kLiteral, "done"},
                       {Block::kCode, "End If"}}),
            "<li>2<li>4<li>6done");
}

// These errors are thrown by Compile, before a scope exists, so no output can precede them.
TEST(VBScriptTest, CompileErrorsNameTheLine) {
  const Case cases[] = {
      {"If x Then\n y = 1\n", "error: VBScript compilation error: Expected 'End If' @3"},
      {"x = (1 + \n", "error: VBScript compilation error: Expected expression @1"},
      {"x = \"open\n", "error: VBScript compilation error: Unterminated string constant @1"},
      {"Sub A\nEnd Sub\nSub A\nEnd Sub", "error: VBScript compilation error: Name redefined @3"},
      {"Exit For", "error: VBScript compilation error: Invalid 'Exit' statement @1"},
      {"Dim a(3)\nDim b(2222222222222)", "error: VBScript compilation error: Overflow @2"},
      {"x = 1 ~ 2", "error: VBScript compilation error: Invalid character @1"},
      {"Next", "error: VBScript compilation error: Syntax error @1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
  // Deep nesting must end in a normal compilation error and not exhaust the native stack. The case
  // requires the limit to be reached within 500 brackets; raising it beyond that would break this
  // expectation.
  EXPECT_EQ(Code("x = " + std::string(500, '(') + "1" + std::string(500, ')')),
            "error: VBScript compilation error: Expressions nest too deeply @1");
}

}  // namespace
}  // namespace dorvak::host::vbscript
