// The ANSI code page: pairs, refusal of pages it does not know, and round trips.
#include "platform/codepage/codepage.h"

#include <gtest/gtest.h>

namespace dorvak::codepage {
namespace {

TEST(CodePageTest, PairsOfTheDefaultPage) {
  ASSERT_EQ(AnsiCodePage(), 936);
  EXPECT_EQ(PairChar(0xD6, 0xD0), u'\u4E2D');
  EXPECT_EQ(PairChar(0x80, 0x41), u'?');  // iconv makes two characters of it
  EXPECT_EQ(PairChar(0xB0, 0x22), u'?');  // not a pair of the page
}

TEST(CodePageTest, AcceptedPages) {
  EXPECT_FALSE(SetAnsiCodePage(437));
  EXPECT_EQ(AnsiCodePage(), 936);
  ASSERT_TRUE(SetAnsiCodePage(932));
  EXPECT_EQ(PairChar(0x82, 0xA0), u'\u3042');
  ASSERT_TRUE(SetAnsiCodePage(1252));
  EXPECT_EQ(PairChar(0xE9, 0x41), u'?');
  ASSERT_TRUE(SetAnsiCodePage(65001));
  EXPECT_EQ(PairChar(0xC3, 0xA9), u'?');  // UTF-8 has sequences, not pairs
  EXPECT_EQ(TextToAnsi(u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(AnsiToText("\xC3\xA9\xF0\x9F\x98\x80"), u"\u00E9\U0001F600");
  ASSERT_TRUE(SetAnsiCodePage(936));
}

TEST(CodePageTest, TextToAnsiAndBack) {
  EXPECT_EQ(TextToAnsi(u"a\u4E2Db"), "a\xD6\xD0" "b");
  EXPECT_EQ(TextToAnsi(u"\u00E9\U0001F600x"), "\xA8\xA6?x");  // é is in GBK, the emoji is not
  EXPECT_EQ(TextToAnsi(u"\u20AC", 1252), "\x80");
  EXPECT_EQ(AnsiToText("a\xD6\xD0"), u"a\u4E2D");
  EXPECT_EQ(AnsiToText("\xFF"), u"?");
  EXPECT_EQ(AnsiToText("\xE9", 1252), u"\u00E9");
}

}  // namespace
}  // namespace dorvak::codepage
