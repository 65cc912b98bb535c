// The log's pieces that need no process: request identifiers, escapes and the time.
#include "host/ops/log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "tests/fixtures/pattern.h"

namespace dorvak::host {
namespace {

// An identifier that is kept must come back byte for byte; any other must be replaced by 32 hex
// digits that owe nothing to what was offered.
TEST(LogTest, AClientsRequestIdIsKeptOnlyWhenSafe) {
  struct Case {
    std::string offered;
    bool kept;
  };
  // The runs of 64 and 65 letters stand on either side of the length limit, and the last case is a
  // letter outside ASCII.
  const Case cases[] = {
      {"abc-123", true},
      {"A.b_c:d+e/f=g@h", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {"", false},
      {"two words", false},
      {"line\nbreak", false},
      {"quote\"", false},
      {"semi;colon", false},
      {"\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    const std::string id = RequestIdFor(c.offered);
    if (c.kept) {
      EXPECT_EQ(id, c.offered);
    } else {
      EXPECT_TRUE(testing::Holds(id, "[0-9a-f]{32}", true)) << c.offered << " gave " << id;
    }
  }
  std::set<std::string> ids;
  // A set drops duplicates, so a size of 1000 means that no new identifier came twice.
  for (int i = 0; i < 1000; ++i) ids.insert(RequestIdFor(""));
  EXPECT_EQ(ids.size(), 1000u);
}

TEST(LogTest, TimesAreRfc3339InUtc) {
  auto hour = [] {
    char text[32];
    const std::time_t seconds = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H", &utc);
    return std::string(text);
  };
  // The hour is read on both sides of LogTime, so that the test still passes when the hour turns
  // between the calls.
  const std::string before = hour();
  const std::string t = LogTime();
  const std::string after = hour();
  EXPECT_TRUE(testing::Holds(
      t, "20[0-9]{2}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])T([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}Z", true))
      << t;
  EXPECT_TRUE(t.substr(0, 13) == before || t.substr(0, 13) == after) << t << " " << before;  // in UTC
}

TEST(LogTest, ControlCharactersAreEscaped) {
  // The escape byte becomes \x1b while the printable "[31m" after it stays as it is.
  EXPECT_EQ(EscapeForLog("a\nb\x1b[31m\\c\x7f"), "a\\x0ab\\x1b[31m\\\\c\\x7f");
  EXPECT_EQ(SessionHash("id").size(), 16u);
  EXPECT_NE(SessionHash("id"), SessionHash("id2"));
}

}  // namespace
}  // namespace dorvak::host
