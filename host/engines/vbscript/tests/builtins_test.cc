// The language's functions and named constants: text, bytes, conversions, types, arrays,
// dates, numbers as text.
#include <gtest/gtest.h>

#include "host/engines/vbscript/tests/vbscript_test_support.h"

namespace dorvak::host::vbscript::testing {
namespace {

// A row's key is a single expression and its expected value is the text that expression gives, or
// the whole error message when it fails. Results are joined with & and mostly no separator, so an
// expected string has to be split by hand: the four InStr calls that give 3, 6, 1 and 0 read as
// "3610". When adding a call to a row, put its digits at the matching place.
TEST(BuiltinsTest, Functions) {
  // Halves round to the even neighbour: CInt of 2.5, 3.5 and -2.5 gives 2, 4, -2. "&HFFFF" fits 16
  // bits and is read as signed, hence -1. LenB counts two bytes a character, so "b" starts at byte
  // 3 of "ab". Replace with start 3 drops what lies before it: "abcabc" gives "cac". DateSerial
  // carries month 13 into January and day 0 back to the month's last day. The literal after \xAD
  // is split because a hex escape would otherwise swallow the digits that follow.
  const Case cases[] = {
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
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed code tells which row
  // failed, since all rows share this one line.
  for (const Case& c : cases) EXPECT_EQ(Expression(c.code), c.expected) << c.code;
}

// The TypeName calls matter as much as the values: a script can see a constant's subtype, and
// these are Integer where the value fits 16 bits and Long where it does not, as with vbMsgBoxRight
// at 524288.
TEST(BuiltinsTest, NamedConstants) {
  const Case cases[] = {
      {"vbOKOnly & vbOKCancel & vbAbortRetryIgnore & vbYesNoCancel & vbYesNo & vbRetryCancel & TypeName(vbYesNo)", "012345Integer"},
      {"vbCritical & \" \" & vbQuestion & \" \" & vbExclamation & \" \" & vbInformation", "16 32 48 64"},
      {"vbDefaultButton1 & \" \" & vbDefaultButton2 & \" \" & vbDefaultButton3 & \" \" & vbDefaultButton4 & \" \" & vbApplicationModal & \" \" & vbSystemModal",
       "0 256 512 768 0 4096"},
      {"vbMsgBoxHelpButton & \" \" & vbMsgBoxSetForeground & \" \" & vbMsgBoxRight & \" \" & vbMsgBoxRtlReading & \" \" & TypeName(vbMsgBoxRight)",
       "16384 65536 524288 1048576 Long"},
      {"vbOK & vbCancel & vbAbort & vbRetry & vbIgnore & vbYes & vbNo & TypeName(vbNo)", "1234567Integer"},
      {"vbDatabaseCompare & vbUseSystem & TypeName(vbDatabaseCompare)", "20Integer"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expression(c.code), c.expected) << c.code;
}

TEST(BuiltinsTest, ConversionsAndTheirTypes) {
  // True is -1, which CByte turns into 255 and Abs into the Integer 1, while Round hands a Boolean
  // back as a Boolean. CDate reads "1" as a count of days from 12/30/1899, hence 12/31/1899.
  // Abs(-32769) is a Long because 32769 is past the Integer limit of 32767. The Rnd row can
  // compare with = because 327680 / 16777216 is 5/256, exact in binary; no Rnd call comes before
  // it in the row, so it pins the value a run begins with.
  const Case cases[] = {
      {"CByte(True) & TypeName(CByte(True)) & CByte(False)", "255Byte0"},
      {"TypeName(CDate(\"1\")) & \" \" & CDate(\"1\") & \" \" & CDate(\"2\")", "Date 12/31/1899 1/1/1900"},
      {"Round(True) & TypeName(Round(True)) & TypeName(Round(False)) & TypeName(Round(3)) & TypeName(Round(\"2\"))",
       "TrueBooleanBooleanIntegerDouble"},
      {"Abs(True) & TypeName(Abs(True)) & TypeName(Abs(False)) & TypeName(Abs(CByte(1))) & TypeName(Abs(-32769))",
       "1IntegerIntegerByteLong"},
      {"IsNumeric(Nothing)", "False"},
      {"Rnd(0) = 327680 / 16777216", "True"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expression(c.code), c.expected) << c.code;
  // IsNumeric judges an object by its default member: without one it is False, with one that gives
  // 12 it is True. In the On Error row, CInt(1) converts and then fails with 458, while CInt("x")
  // fails first with 13, so the order of the two checks shows. Abs is no conversion and may be
  // called as a statement. Err.Clear stands before each later call because a call that succeeds
  // leaves the old number in Err; without the last one, Abs would seem to give 458.
  const Case statements[] = {
      {"Class NoDefault\nEnd Class\nClass Value\n Public Default Property Get V\n  V = 12\n End Property\nEnd Class\n"
       "Response.Write IsNumeric(New NoDefault) & IsNumeric(New Value)",
       "FalseTrue"},
      // A conversion called as a statement is error 458, once the conversion itself went well.
      {"On Error Resume Next\nCall CInt(1)\nResponse.Write Err.Number & \";\"\nErr.Clear\nCall CInt(\"x\")\n"
       "Response.Write Err.Number & \";\"\nErr.Clear\nCLng 5\nResponse.Write Err.Number & \";\"\nErr.Clear\nCall Abs(-4)\n"
       "Response.Write Err.Number",
       "458;13;458;0"},
      {"Call CStr(1)", "error: VBScript runtime error 458: Variable uses an Automation type not supported in VBScript @1"},
  };
  // These rows are whole programs that write their own output, so they go through Code, not
  // Expression.
  for (const Case& c : statements) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

// Null arguments and bad ones, as the language reference gives them: Null where it
// documents Null, 94 "Invalid use of Null" where Null is not allowed, 5 for a bad compare.
TEST(BuiltinsTest, NullAndBadArguments) {
  const char* kNull = "error: VBScript runtime error 94: Invalid use of Null @1";
  const char* kInvalid = "error: VBScript runtime error 5: Invalid procedure call or argument @1";
  // Which argument is Null decides the result. InStr(Null, "a") has Null as its text and gives
  // Null, but with three arguments the first is the start position, and Null there is error 94.
  // Mid, Right and DateAdd likewise pass on a Null text or date and refuse a Null count or
  // interval. IsNull wraps the Null results so that they show as text. Join(Null) is 13, as Null
  // is no array, while a Null delimiter is 94. RGB(1, 2, 3) is 1 + 2 * 256 + 3 * 65536 = 197121;
  // RGB(300, -1, 0) limits each part to 0 to 255, giving 255.
  const Case cases[] = {
      {"IsNull(InStr(Null, \"a\")) & IsNull(InStr(\"a\", Null)) & IsNull(InStr(2, Null, \"a\"))", "TrueTrueTrue"},
      {"InStr(Null, \"abc\", \"b\")", kNull},
      {"InStr(1, \"abc\", \"b\", 3)", kInvalid},
      {"InStr(1, \"abc\", \"b\", Null)", kNull},
      {"InStrRev(\"abcd\", Null)", kNull},
      {"InStrRev(Null, \"a\")", kNull},
      {"InStrRev(\"abcd\", \"b\", Null)", kNull},
      {"InStrRev(\"abcd\", \"b\", -1, 7)", kInvalid},
      {"IsNull(Mid(Null, 1)) & IsNull(Mid(Null, 1, 2))", "TrueTrue"},
      {"Mid(\"abc\", Null)", kNull},
      {"Mid(\"abc\", 1, Null)", kNull},
      {"IsNull(Right(Null, 1))", "True"},
      {"Right(\"abc\", Null)", kNull},
      {"Join(Array(1, 2), Null)", kNull},
      {"Join(Null)", "error: VBScript runtime error 13: Type mismatch @1"},
      {"Split(Null)", kNull},
      {"Split(\"a b\", Null)", kNull},
      {"Split(\"a b\", \" \", -1, 9)", kInvalid},
      {"Sgn(Null)", kNull},
      {"Replace(Null, \"a\", \"b\")", kNull},
      {"Replace(\"abc\", Null, \"b\")", kNull},
      {"Replace(\"abc\", \"a\", Null)", kNull},
      {"Replace(\"abc\", \"a\", \"b\", 1, -1, 5)", kInvalid},
      {"RGB(Null, 1, 2)", kNull},
      {"RGB(1, 2, 3) & \" \" & RGB(300, -1, 0)", "197121 255"},
      {"DateSerial(Null, 1, 1)", kNull},
      {"IsNull(DateAdd(\"d\", 1, Null))", "True"},
      {"DateAdd(Null, 1, #1/1/2026#)", kNull},
      {"DateAdd(\"d\", Null, #1/1/2026#)", kNull},
      {"IsNull(Weekday(Null))", "True"},
      {"Weekday(#1/1/2026#, 8)", kInvalid},
      {"Weekday(#1/1/2026#, Null)", kNull},
      {"MonthName(Null)", kNull},
      {"MonthName(13)", kInvalid},
      {"IsNull(FormatDateTime(Null))", "True"},
      {"FormatDateTime(#1/1/2026#, 7)", kInvalid},
      {"FormatDateTime(#1/1/2026#, Null)", kNull},
      {"FormatCurrency(Null)", kNull},
      {"FormatCurrency(1, Null)", kNull},
      {"StrComp(\"a\", \"b\", 4)", kInvalid},
  };
  for (const Case& c : cases) EXPECT_EQ(Expression(c.code), c.expected) << c.code;
  // Randomize is a statement and has no value to put in an expression, so it cannot be a row of
  // the table above.
  EXPECT_EQ(Code("Randomize Null"), "error: VBScript runtime error 94: Invalid use of Null @1");
}

TEST(BuiltinsTest, ArraysAndObjects) {
  // Join takes the array from the object's default property. VarType 8204 is 8192 for an array
  // plus 12 for Variant, and it is seen before the Dim line is reached: fixed arrays must exist
  // when the code starts, which for a procedure is why Interpreter::Enter calls MakeArrays ahead
  // of the body. ReDim converts its bounds as numbers, so "2" gives 2 and 2.6 rounds to 3; "abc"
  // fails as a type mismatch.
  const Case cases[] = {
      {"Class Holder\n Public Default Property Get Items\n  Items = Array(\"a\", \"b\")\n End Property\nEnd Class\n"
       "Set h = New Holder\nResponse.Write Join(h, \"-\")",
       "a-b"},
      {"x = VarType(a)\nDim a(3)\nResponse.Write x & \" \" & UBound(a)", "8204 3"},
      {"Sub S\n Response.Write VarType(b)\n Dim b(1)\nEnd Sub\nS", "8204"},
      {"ReDim a(\"2\")\nResponse.Write UBound(a)\nReDim a(2.6)\nResponse.Write UBound(a)", "23"},
      {"ReDim a(\"abc\")", "error: VBScript runtime error 13: Type mismatch @1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
}

TEST(BuiltinsTest, Locales) {
  // SetLocale returns the locale it replaces, so the second row writes 1033 and then 1046. The
  // locale governs both directions: under 1046, 1.5 is written "1,5" and the text "2,5" is read as
  // 2.5, giving 5 when doubled. Under 1031 the dot groups thousands, so CLng("1.234") is 1234, and
  // Len(1.25) is 4 because it measures "1,25". The s = s & 0.5 row checks that appending to a
  // variable formats the number by the locale too.
  const Case cases[] = {
      {"Response.Write GetLocale() & \" \" & CStr(1.5)", "1033 1.5"},
      {"x = SetLocale(1046)\nResponse.Write x & \" \" & GetLocale() & \" \" & CStr(1.5) & \" \" & (2.25 & \"\") & \" \" & CDbl(\"2,5\") * 2 & \" \" & (\"1,5\" + 1)",
       "1033 1046 1,5 2,25 5 2,5"},
      {"SetLocale \"pt-br\"\nx = SetLocale(\"en-us\")\nResponse.Write x & \" \" & CStr(1.5)", "1046 1.5"},
      {"SetLocale 1031\ns = \"\"\ns = s & 0.5\nResponse.Write s & \" \" & CLng(\"1.234\") & \" \" & Len(1.25)", "0,5 1234 4"},
      {"SetLocale 99999", "error: VBScript runtime error 5: Invalid procedure call or argument @1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), c.expected) << c.code;
  // Each run starts in the default locale, whatever the page before set.
  EXPECT_EQ(Code("SetLocale 1046"), "");
  // Must come right after the run that sets 1046: a locale that outlived its run would show here
  // as "1046 0,5".
  EXPECT_EQ(Code("Response.Write GetLocale() & \" \" & CStr(0.5)"), "1033 0.5");
}

}  // namespace
}  // namespace dorvak::host::vbscript::testing
