// Flags: ranges, durations and the messages for values out of range.
#include "host/ops/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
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
      {{"--max-sessions", "0"}, "--max-sessions takes a whole number from 1 to 100000000, not \"0\""},
      {{"--session-timeout", "1e300"}, "--session-timeout takes minutes above 0 and at most 525600, not \"1e300\""},
      {{"--session-timeout", "nan"}, "--session-timeout takes minutes above 0 and at most 525600, not \"nan\""},
      {{"--session-timeout", "0"}, "--session-timeout takes minutes above 0 and at most 525600, not \"0\""},
      {{"--drive", "1=/x"}, "--drive takes X=DIR, not \"1=/x\""},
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

class ConfigFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    std::ofstream(path_) << text;
    return path_;
  }
  ~ConfigFileTest() override { std::remove(path_.c_str()); }
  // One file a test: CTest runs the tests of this suite at the same time.
  std::string path_ = ::testing::TempDir() + "dorvak-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".conf";
};

TEST_F(ConfigFileTest, TheCommandLineWinsAndTheFileGivesTheRest) {
  const std::string file = Write(
      "# a site\n"
      "; another comment\n"
      "  port = 9000  \n"
      "root = \"/srv/site\"\n"
      "session-timeout = 0.5\n"
      "log-format = json\n"
      "\n"
      "[drives]\n"
      "D = /srv/files\n");
  ParsedFlags p = Parse({"--port", "9001", "--config", file.c_str(), "--drive", "E=/srv/more"});
  ASSERT_EQ(p.outcome, ParsedFlags::kRun) << p.error;
  EXPECT_EQ(p.settings.port, 9001);
  EXPECT_EQ(p.settings.root, "/srv/site");
  EXPECT_EQ(p.settings.session_timeout, std::chrono::seconds(30));
  EXPECT_TRUE(p.settings.log_json);
  EXPECT_EQ(p.settings.drives, (std::vector<std::string>{"D=/srv/files", "E=/srv/more"}));
  EXPECT_EQ(p.settings.config_file, file);

  // What --print-config prints reads back as the same settings.
  const std::string printed = PrintConfig(p.settings);
  EXPECT_NE(printed.find("\nport = 9001\n"), std::string::npos) << printed;
  const std::string again = Write(printed);
  ParsedFlags q = Parse({"--config", again.c_str()});
  ASSERT_EQ(q.outcome, ParsedFlags::kRun) << q.error;
  EXPECT_EQ(PrintConfig(q.settings), printed);
  EXPECT_EQ(Parse({"--config", again.c_str(), "--print-config"}).outcome, ParsedFlags::kPrintConfig);
}

TEST_F(ConfigFileTest, ErrorsNameTheFileAndLine) {
  struct Case {
    const char* text;
    const char* message;  // after "FILE:"
  };
  const Case cases[] = {
      {"port = 70000\n", "1: port takes a whole number from 0 to 65535, not \"70000\""},
      {"# fine\n\nprot = 1\n", "3: unknown setting \"prot\""},
      {"run = /x.asp\n", "1: unknown setting \"run\""},
      {"port 8080\n", "1: expected name = value, not \"port 8080\""},
      {"[hosts]\n", "1: unknown section [hosts]"},
      {"[drives\n", "1: a section is written [name]"},
      {"[drives]\nDD = /x\n", "2: a drive is one letter, not \"DD\""},
      {"log-format = xml\n", "1: log-format takes text or json, not \"xml\""},
  };
  for (const Case& c : cases) {
    const std::string file = Write(c.text);
    ParsedFlags p = Parse({"--config", file.c_str()});
    EXPECT_EQ(p.outcome, ParsedFlags::kError) << c.text;
    EXPECT_EQ(p.error, file + ":" + c.message);
  }
  ParsedFlags missing = Parse({"--config", "/nonexistent/dorvak.conf"});
  EXPECT_EQ(missing.error, "cannot read the configuration file /nonexistent/dorvak.conf");
}

}  // namespace
}  // namespace dorvak::host
