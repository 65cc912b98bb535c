// Flags: ranges, durations and the messages for values out of range.
#include "host/ops/settings.h"

#include <gtest/gtest.h>

#include <vector>

namespace dorvak::host {
namespace {

ParsedFlags Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "dorvak-host");
  return ParseFlags(static_cast<int>(args.size()), args.data());
}

TEST(SettingsTest, ValuesAndDurations) {
  ParsedFlags p = Parse({"--port", "0", "--read-timeout", "86400", "--session-timeout", "0.5", "--threads", "3",
                         "--stack-size", "1048576", "--stop-deadline", "0", "--drive", "D=/srv"});
  ASSERT_EQ(p.outcome, ParsedFlags::kRun) << p.error;
  EXPECT_EQ(p.settings.port, 0);
  EXPECT_EQ(p.settings.read_timeout, std::chrono::hours(24));
  EXPECT_EQ(p.settings.session_timeout, std::chrono::seconds(30));
  EXPECT_EQ(p.settings.threads, 3);
  EXPECT_EQ(p.settings.stack_bytes, 1048576u);
  EXPECT_EQ(p.settings.stop_deadline, std::chrono::milliseconds(0));
  EXPECT_EQ(p.settings.drives, std::vector<std::string>{"D=/srv"});
}

TEST(SettingsTest, RefusedValues) {
  struct Case {
    std::vector<const char*> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--port", "99999"}, "--port takes a whole number from 0 to 65535, not \"99999\""},
      {{"--port", "-1"}, "--port takes a whole number from 0 to 65535, not \"-1\""},
      {{"--port", "80x"}, "--port takes a whole number from 0 to 65535, not \"80x\""},
      {{"--read-timeout", "0"}, "--read-timeout takes a whole number from 1 to 86400, not \"0\""},
      {{"--read-timeout", "9999999999"}, "--read-timeout takes a whole number from 1 to 86400, not \"9999999999\""},
      {{"--threads", "0"}, "--threads takes a whole number from 1 to 4096, not \"0\""},
      {{"--session-timeout", "1e300"}, "--session-timeout takes minutes above 0 and at most 525600, not \"1e300\""},
      {{"--session-timeout", "nan"}, "--session-timeout takes minutes above 0 and at most 525600, not \"nan\""},
      {{"--session-timeout", "0"}, "--session-timeout takes minutes above 0 and at most 525600, not \"0\""},
      {{"--drive", "1=/x"}, "--drive takes X=DIR, not \"1=/x\""},
      {{"--codepage", "65001"}, "code page 65001 is refused: uploads are decoded byte pair by byte pair"},
      {{"--frobnicate", "1"}, "unknown option --frobnicate"},
      {{"--port"}, "--port needs a value"},
      {{"--body", "x"}, "--body and --content-type go with --run"},
  };
  for (const Case& c : cases) {
    ParsedFlags p = Parse(c.args);
    EXPECT_EQ(p.outcome, ParsedFlags::kError) << c.args[0];
    EXPECT_EQ(p.error, c.message);
  }
}

}  // namespace
}  // namespace dorvak::host
