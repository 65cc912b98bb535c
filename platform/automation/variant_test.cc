// Conversions of Variant as the runtime makes them, and checked Long arithmetic.
#include "platform/automation/variant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/failure_number.h"

#include "platform/automation/failures.h"

namespace dorvak {
namespace {

using testing::FailureNumber;

TEST(VariantTest, ToLongTable) {
  struct Case {
    Variant value;
    Long expected;
    Long failure;
  };
  const Case cases[] = {
      {Variant(u"12"), 12, 0},          {Variant(u" -7 "), -7, 0},
      {Variant(u"2.5"), 2, 0},          {Variant(u"3.5"), 4, 0},
      {Variant(-2.5), -2, 0},           {Variant(Long{5000}), 5000, 0},
      {Variant::Int16(-3), -3, 0},      {Variant::Bool(true), -1, 0},
      {Variant(), 0, 0},                {Variant(u"x"), 0, 13},
      {Variant(u""), 0, 13},            {Variant(u"1,2"), 0, 13},
      {Variant(u"2147483648"), 0, 6},   {Variant(u"-2147483648"), INT32_MIN, 0},
      {Variant(3e10), 0, 6},            {Variant::Null(), 0, 94},
      {Variant(ByteString::Copy("ab")), 0, 13},
      {Variant(u"+12"), 12, 0},         {Variant(u"1e-400"), 0, 0},
      {Variant(u"1e400"), 0, 6},        {Variant(u"1e+"), 0, 13},
      {Variant(u"&H1f"), 31, 0},        {Variant(u" &HFFFF "), -1, 0},
      {Variant(u"&HFFFFFFFF"), -1, 0},  {Variant(u"&o17"), 15, 0},
      {Variant(u"&17"), 15, 0},         {Variant(u"&H"), 0, 13},
      {Variant(u"&H1G"), 0, 13},        {Variant(u"&H100000000"), 0, 6},
      {Variant::Date(1.75), 2, 0},      {Variant::Currency(2.5), 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.value.IsText() ? c.value.text_value() : VarTypeName(c.value.type())));
    if (c.failure) {
      EXPECT_EQ(FailureNumber([&] { c.value.ToLong(); }), c.failure);
    } else {
      EXPECT_EQ(c.value.ToLong(), c.expected);
    }
  }
}

TEST(VariantTest, ToTextTable) {
  EXPECT_EQ(Variant(Long{-42}).ToText(), u"-42");
  EXPECT_EQ(Variant(1.5).ToText(), u"1.5");
  EXPECT_EQ(Variant(3.0).ToText(), u"3");
  EXPECT_EQ(Variant(1.5e20).ToText(), u"1.5E+20");
  EXPECT_EQ(Variant(1.0 / 3).ToText(), u"0.333333333333333");
  EXPECT_EQ(Variant(-2.5e-7).ToText(), u"-2.5E-07");
  EXPECT_EQ(Variant().ToText(), u"");
  EXPECT_EQ(Variant::Bool(false).ToText(), u"False");
  EXPECT_EQ(FailureNumber([] { Variant::Null().ToText(); }), 94);
}

// Letters lower-case by the built-in table, whatever locales the machine has: runs of
// every character and of every second one, single mappings, and characters between the
// members of a run that stay as they are.
TEST(TextTest, LowerCasesByTheBuiltInTable) {
  struct Case {
    char16_t upper, lower;
  };
  const Case cases[] = {
      {u'\u00C9', u'\u00E9'}, {u'\u00D7', u'\u00D7'}, {u'\u0100', u'\u0101'}, {u'\u0101', u'\u0101'},
      {u'\u012E', u'\u012F'}, {u'\u0130', u'i'},      {u'\u0178', u'\u00FF'}, {u'\u03A3', u'\u03C3'},
      {u'\u0416', u'\u0436'}, {u'\u2126', u'\u03C9'}, {u'\uFF21', u'\uFF41'}, {u'\u4E2D', u'\u4E2D'},
      {char16_t{0xD83D}, char16_t{0xD83D}}, {u'Q', u'q'},
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<int>(LowerChar(c.upper)), static_cast<int>(c.lower)) << std::hex << static_cast<int>(c.upper);
}

// UTF-8 in: whole sequences of one to four bytes; whatever is not one (a cut sequence, a
// stray or invalid byte, an overlong form, a surrogate, past U+10FFFF) is U+FFFD a byte,
// and what follows it is read on.
TEST(TextTest, FromUtf8DecodesWholeSequencesAndReplacesTheRestByteByByte) {
  struct Case {
    const char* bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"a\x7F", u"a\x7F"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE6\x8A\xA5", u"\u62A5"},
      {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"x\xC3", u"x\uFFFD"},                           // cut at the end
      {"\xE6\x8A", u"\uFFFD\uFFFD"},                   // cut: each byte
      {"\xE6\x8A" "b", u"\uFFFD\uFFFDb"},             // cut before a letter, which is kept
      {"\x80\xBF", u"\uFFFD\uFFFD"},                   // stray continuation bytes
      {"\xC0\xAF\xC1\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong two-byte forms
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},         // overlong three-byte form
      {"\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong four-byte form
      {"\xED\xA0\x80\xED\xBF\xBF", std::u16string(6, u'\uFFFD')},  // surrogates
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF5\xFE\xFFz", u"\uFFFD\uFFFD\uFFFDz"},
  };
  for (const Case& c : cases) EXPECT_EQ(FromUtf8(c.bytes), c.text) << c.bytes;
}

TEST(VariantTest, ByRefReadsAndWritesThroughToTheTarget) {
  Variant target(Long{3096});
  Variant ref = Variant::ByRef(&target);
  Variant ref_of_ref = Variant::ByRef(&ref);
  EXPECT_EQ(ref_of_ref.ToLong(), 3096);
  ref_of_ref.Deref() = Variant(Long{712});
  EXPECT_EQ(target.ToLong(), 712);
}

TEST(VariantTest, BytesShareTheirBufferWhenSlicedAndCopied) {
  ByteString body = ByteString::Copy("--AB\r\nhello");
  ByteString part = body.Slice(6, 5);
  Variant copy = Variant(part);
  EXPECT_EQ(copy.ToBytes().view(), "hello");
  EXPECT_EQ(copy.ToBytes().data(), body.data() + 6);
  EXPECT_EQ(body.Slice(9, 100).view(), "lo");
}

// Growing a buffer gives zeros however it shrank before, and a large fresh one costs no
// resident memory until it is written.
TEST(ByteBufferTest, GrowsWithZerosAndTakesMemoryOnlyWhenWritten) {
  ByteBuffer b(64, 0xAB);
  b.resize(8);
  b.resize(64);
  b.insert(b.begin() + 4, 3, 0xCD);
  b.erase(b.begin(), b.begin() + 2);
  b.push_back(0xEF);
  std::vector<uint8_t> want(2, 0xAB);
  want.insert(want.end(), 3, 0xCD);
  want.insert(want.end(), 4, 0xAB);
  want.insert(want.end(), 56, 0);
  want.push_back(0xEF);
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.end()), want);
  b.clear();
  b.resize(64);
  EXPECT_EQ(std::count(b.begin(), b.end(), 0), 64);

  // A copy, a moved buffer and one that took over another's storage grow with zeros too.
  ByteBuffer copy(64, 0x11);
  ByteBuffer moved(std::move(copy));
  moved.resize(1);
  ByteBuffer taker;
  taker = std::move(moved);
  taker.resize(4);
  EXPECT_EQ(std::vector<uint8_t>(taker.begin(), taker.end()), (std::vector<uint8_t>{0x11, 0, 0, 0}));
  ByteBuffer copied(taker);
  copied.resize(1);
  copied.resize(3);
  EXPECT_EQ(std::vector<uint8_t>(copied.begin(), copied.end()), (std::vector<uint8_t>{0x11, 0, 0}));

  // Neither making a large buffer nor letting it go touches the pages nobody wrote.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator touches its own shadow memory";
#endif
  auto page_faults = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
  };
  const long before = page_faults();
  {
    ByteBuffer large(size_t{256} << 20);
    large[large.size() / 2] = 1;
    EXPECT_EQ(large[0], 0);
    EXPECT_EQ(large.back(), 0);
  }
  EXPECT_LT(page_faults() - before, 1000) << "a 256 MiB buffer has 65536 pages";
}

TEST(CheckedTest, LongArithmeticFailsWithOverflow) {
  EXPECT_EQ(CheckedAdd(2147483000, 647), INT32_MAX);
  EXPECT_EQ(FailureNumber([] { CheckedAdd(INT32_MAX, 1); }), 6);
  EXPECT_EQ(FailureNumber([] { CheckedSub(INT32_MIN, 1); }), 6);
  EXPECT_EQ(RoundHalfEven(12.5), 12);
  EXPECT_EQ(RoundHalfEven(37.5), 38);
}

}  // namespace
}  // namespace dorvak
