// Each kind of charset: what a text becomes and what its bytes read as, and how many bytes
// a count of characters takes (what ReadText(n) and CopyTo move the position by).
#include "runtime/stream/charset.h"

#include <gtest/gtest.h>

namespace dorvak::runtime {
namespace {

using namespace std::string_literals;

struct CharsetCase {
  const char16_t* name;
  const char16_t* text;
  std::string bytes;
  size_t bytes_of_two;  // the first two characters
};

TEST(CharsetTest, EncodesDecodesAndCountsAsEachCharsetDoes) {
  const CharsetCase cases[] = {
      {u"utf-8", u"\u00e9\u4e2da", "\xC3\xA9\xE4\xB8\xAD" "a", 5},
      {u"Unicode", u"\u00e9\u4e2d", "\xE9\x00\x2D\x4E"s, 4},
      {u"unicodeFFFE", u"\u00e9\u4e2d", "\x00\xE9\x4E\x2D"s, 4},
      {u"gb2312", u"\u4e2da\u6587", "\xD6\xD0" "a" "\xCE\xC4", 3},
      {u"shift_jis", u"\u65e5a", "\x93\xFA" "a", 3},
      {u"iso-8859-1", u"caf\u00e9", "caf\xE9", 2},
      {u"windows-1252", u"\u20ac1", "\x80" "1", 2},
      {u"us-ascii", u"a\u00e9", "a?", 2},
  };
  for (const CharsetCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    std::optional<Charset> charset = Charset::Named(c.name);
    ASSERT_TRUE(charset.has_value());
    EXPECT_EQ(charset->Encode(c.text), c.bytes);
    // ASCII cannot give back what it wrote as "?".
    if (ToUtf8(c.name) != "us-ascii") {
      EXPECT_EQ(charset->Decode(c.bytes), c.text);
    }
    EXPECT_EQ(charset->BytesOfChars(c.bytes, 2), c.bytes_of_two);
    EXPECT_EQ(charset->BytesOfChars(c.bytes, 100), c.bytes.size());
  }
}

TEST(CharsetTest, MarksAndUnknownNames) {
  EXPECT_EQ(Charset::Named(u"UTF-8")->Mark(), "\xEF\xBB\xBF");
  EXPECT_EQ(Charset::Named(u"unicode")->Mark(), "\xFF\xFE");
  EXPECT_EQ(Charset::Named(u"iso-8859-1")->Mark(), "");
  EXPECT_FALSE(Charset::Named(u"no-such-charset").has_value());
  EXPECT_FALSE(Charset::Named(u"").has_value());
  EXPECT_FALSE(Charset::Named(u"../../etc").has_value());
}

TEST(CharsetTest, BytesThatAreNoCharacterReadAsQuestionMarks) {
  EXPECT_EQ(Charset::Named(u"us-ascii")->Decode("a\xFF" "b"), u"a?b");
}

}  // namespace
}  // namespace dorvak::runtime
