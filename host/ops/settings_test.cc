// Flags: ranges, durations and the messages for values out of range.
#include "host/ops/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace dorvak::host {
namespace {

// Runs argument lists and small configuration files through ParseFlags, and its results through
// CheckSettings and PrintConfig, comparing settings, outcomes, messages, warnings and origins with
// what is expected. Parse stands in for a command line, and the ConfigFileTest fixture supplies
// the file that --config names. Error texts are mostly matched in full, so rewording a message or
// changing a range means changing the tables here too.
ParsedFlags Parse(std::vector<const char*> args) {
  // The program name takes index 0, as in main, so the options start at index 1. No null pointer
  // follows the last argument, so the parser has to stop by argc. The vector is a copy, which
  // leaves the case tables unchanged.
  args.insert(args.begin(), "dorvak-host");
  return ParseFlags(static_cast<int>(args.size()), args.data());
}

TEST(SettingsTest, ValuesAndDurations) {
  // Units differ by option: --read-timeout counts seconds, so 86400 is 24 hours and also the top
  // of its range, while --session-timeout counts minutes and takes fractions, so 0.5 is 30
  // seconds. Port 0 and a stop deadline of 0 are accepted values.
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
  // The rows sit just outside a range or break a careless conversion: "80x" has a valid start,
  // 9999999999 does not fit 32 bits, 1e300 minutes would overflow a millisecond count, and nan
  // compares false with both bounds, so it must be refused explicitly or by a test that demands
  // being in range.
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
  // The temporary stream closes at the end of its statement, so the text is on disk before the
  // path is returned. Opening it truncates, so a second call within a test replaces the first
  // file.
  std::string Write(const std::string& text) {
    std::ofstream(path_) << text;
    return path_;
  }
  // Runs even when an ASSERT has left the test early. A test that wrote no file is fine too, as
  // the result of remove is ignored.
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
  // --port stands before --config on purpose: the command line wins by its source, not by coming
  // later.
  ParsedFlags p = Parse({"--port", "9001", "--config", file.c_str(), "--drive", "E=/srv/more"});
  ASSERT_EQ(p.outcome, ParsedFlags::kRun) << p.error;
  EXPECT_EQ(p.settings.port, 9001);
  EXPECT_EQ(p.settings.root, "/srv/site");
  EXPECT_EQ(p.settings.session_timeout, std::chrono::seconds(30));
  EXPECT_TRUE(p.settings.log_json);
  // Drives add up instead of replacing each other, the file's first. A line "D = /srv/files" under
  // [drives] becomes the same "D=/srv/files" that --drive takes.
  EXPECT_EQ(p.settings.drives, (std::vector<std::string>{"D=/srv/files", "E=/srv/more"}));
  EXPECT_EQ(p.settings.config_file, file);

  // What --print-config prints reads back as the same settings.
  const std::string printed = PrintConfig(p.settings);
  EXPECT_NE(printed.find("\nport = 9001\n"), std::string::npos) << printed;
  // This overwrites the file read above, so `file` and `again` are the same path.
  const std::string again = Write(printed);
  ParsedFlags q = Parse({"--config", again.c_str()});
  ASSERT_EQ(q.outcome, ParsedFlags::kRun) << q.error;
  // Settings has no equality operator, so the two printed texts are compared instead.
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
  EXPECT_EQ(missing.error, "cannot read the configuration file /nonexistent/dorvak.conf: No such file or directory");
  // On Linux a folder can be opened for reading and fails only at the read, so it needs its own
  // check and message.
  ParsedFlags folder = Parse({"--config", "/tmp"});
  EXPECT_EQ(folder.outcome, ParsedFlags::kError);
  EXPECT_EQ(folder.error, "/tmp is a folder, not a configuration file");
}

TEST_F(ConfigFileTest, EveryBadLineIsNamedAndARepeatIsWarned) {
  const std::string file = Write("port = 1\nprot = 2\nthreads = many\nport = 3\n[drives]\nd = /a\nD = /b\n");
  ParsedFlags p = Parse({"--config", file.c_str()});
  EXPECT_EQ(p.outcome, ParsedFlags::kError);
  EXPECT_EQ(p.errors, (std::vector<std::string>{file + ":2: unknown setting \"prot\"",
                                                file + ":3: threads takes a whole number from 1 to 4096, not \"many\""}));
  EXPECT_EQ(p.error, p.errors.front());
  EXPECT_EQ(p.warnings, (std::vector<std::string>{file + ":4: port is given on line 1 too; this line's value wins",
                                                  file + ":7: D is given on line 6 too; this line's value wins"}));
  // --check-config gathers the same and the first error of the command line after them.
  ParsedFlags checked = Parse({"--config", file.c_str(), "--check-config", "--port", "x"});
  // The outcome stays kCheckConfig even with errors found, so a caller must look at `errors` to
  // tell whether the settings are good.
  EXPECT_EQ(checked.outcome, ParsedFlags::kCheckConfig);
  // An ASSERT, because the next line indexes the third element.
  ASSERT_EQ(checked.errors.size(), 3u);
  EXPECT_EQ(checked.errors[2], "--port takes a whole number from 0 to 65535, not \"x\"");
  EXPECT_EQ(Parse({"--check-config"}).outcome, ParsedFlags::kCheckConfig);
  EXPECT_TRUE(Parse({"--check-config"}).errors.empty());
}

TEST_F(ConfigFileTest, AByteOrderMarkAndCommentsAfterValues) {
  // A # starts a comment only after a space or tab and outside quotes, so "page#1.asp" keeps its
  // hash. In the literal, a hex escape runs on through every hex digit that follows: "port" ends
  // \xBF, but a first setting beginning with a to f would be swallowed into it.
  const std::string file = Write(
      "\xEF\xBB\xBFport = 18104  # main\n"
      "error-page = /errors/page#1.asp\n"
      "no-exec = \"files # kept\"   # the quotes hold the hash\n"
      "metrics-allow = 127.0.0.0/8, ::1\t# loopback\n"
      "[drives]  # mapped\n"
      "D = /srv/d # data\n");
  ParsedFlags p = Parse({"--config", file.c_str()});
  ASSERT_EQ(p.outcome, ParsedFlags::kRun) << p.error;
  EXPECT_EQ(p.settings.port, 18104);
  EXPECT_EQ(p.settings.error_page, "/errors/page#1.asp");
  EXPECT_EQ(p.settings.no_exec, "files # kept");
  EXPECT_EQ(p.settings.metrics_allow, "127.0.0.0/8, ::1");
  EXPECT_EQ(p.settings.drives, std::vector<std::string>{"D=/srv/d"});
  EXPECT_TRUE(p.warnings.empty());
  // Origins are keyed by the setting's name without dashes, and the value ends in ": " so that it
  // can be put straight before a message.
  EXPECT_EQ(p.origins.at("port"), file + ":1: ");
}

TEST(SettingsTest, NameEqualsValueAndWordsInAnyCase) {
  // An empty --config= is accepted and reads no file. Words are matched in any case but stored in
  // one spelling, so "vbscript" becomes "VBScript".
  ParsedFlags p = Parse({"--port=18101", "--log-format", "JSON", "--default-language=vbscript", "--config=",
                         "--metrics-allow=10.0.0.0/8,::1", "--root", "/srv"});
  ASSERT_EQ(p.outcome, ParsedFlags::kRun) << p.error;
  EXPECT_EQ(p.settings.port, 18101);
  EXPECT_TRUE(p.settings.log_json);
  EXPECT_EQ(p.settings.default_language, "VBScript");
  EXPECT_EQ(p.settings.metrics_allow, "10.0.0.0/8,::1");
  // The entry exists and is empty; at() would throw if the command line left no origin at all.
  EXPECT_EQ(p.origins.at("root"), "");
  EXPECT_EQ(Parse({"--default-language=jSCRIPT"}).settings.default_language, "JScript");
  for (const std::string flag : {"--metrics-allow", "--trusted-proxies"}) {
    // A host name, a wrong separator, and a prefix longer than the 32 bits of an IPv4 address.
    for (const char* list : {"localhost", "127.0.0.1;::1", "127.0.0.0/40"}) {
      ParsedFlags bad = Parse({flag.c_str(), list});
      EXPECT_EQ(bad.outcome, ParsedFlags::kError) << list;
      // rfind from position 0 tests only the start of the message, leaving its ending free.
      EXPECT_EQ(bad.error.rfind(flag + " takes client addresses and CIDR ranges: \"" + list, 0), 0u) << bad.error;
    }
  }
}

TEST_F(ConfigFileTest, TheSiteAndTheNoExecFolderAreChecked) {
  const std::string site = ::testing::TempDir();
  struct Case {
    std::vector<const char*> args;
    const char* message;  // "" when there is nothing to say
  };
  const std::string not_a_folder = Write("# a file\n");
  // The path is judged by where it leads, not by containing dots: "..b" is an ordinary name,
  // "a/../../x" climbs one level above the site, and "up/.." comes back to the site itself, which
  // does not count as inside it. An empty value is allowed.
  const Case cases[] = {
      {{"--root", site.c_str()}, ""},
      {{"--root", site.c_str(), "--no-exec", "a/..b/c"}, ""},
      {{"--root", site.c_str(), "--no-exec", ""}, ""},
      {{"--root", not_a_folder.c_str()}, "--root names a file, not a folder: "},
      {{"--root", "/nonexistent/site"}, "--root: no site folder /nonexistent/site: No such file or directory"},
      {{"--root", site.c_str(), "--no-exec", "../x"}, "--no-exec must name a folder inside the site, not ../x"},
      {{"--root", site.c_str(), "--no-exec", "a/../../x"}, "--no-exec must name a folder inside the site, not a/../../x"},
      {{"--root", site.c_str(), "--no-exec", "/tmp/x"}, "--no-exec must name a folder inside the site, not /tmp/x"},
      {{"--root", site.c_str(), "--no-exec", "up/.."}, "--no-exec must name a folder inside the site, not up/.."},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> problems = CheckSettings(Parse(c.args));
    if (*c.message == 0) {
      // The streamed text is evaluated only on failure, so front() is not called on an empty
      // vector.
      EXPECT_TRUE(problems.empty()) << c.args[1] << " " << problems.front();
    } else {
      ASSERT_EQ(problems.size(), 1u) << c.message;
      EXPECT_EQ(problems[0].rfind(c.message, 0), 0u) << problems[0];
    }
  }
  // From the file, the message names its line.
  const std::string file = Write("threads = 2\nno-exec = ../outside\n");
  // The root comes from the command line and no-exec from the file, so the message carries the
  // file's line and drops the dashes.
  const std::vector<std::string> problems = CheckSettings(Parse({"--config", file.c_str(), "--root", site.c_str()}));
  EXPECT_EQ(problems, std::vector<std::string>{file + ":2: no-exec must name a folder inside the site, not ../outside"});
}

}  // namespace
}  // namespace dorvak::host
