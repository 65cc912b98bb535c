// Reading the command line into Settings.
#include "host/ops/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "host/http/address_list.h"
#include "host/ops/result.h"
#include "platform/filesystem/filesystem.h"

namespace dorvak::host {

namespace {

// The ranges and defaults told here are written by hand and not derived from the code that applies
// them. A change of a range in Options() must be made here too: the 1 to 4096 of --threads stands
// in both places.
constexpr char kHelp[] =
    "usage: dorvak-host [options]\n"
    "       dorvak-host [options] --run PAGE [--body FILE|-] [--content-type TYPE]\n"
    "\n"
    "Serves the .asp pages and files of a site over HTTP. Pages are VBScript or JScript;\n"
    "they create registered automation objects with Server.CreateObject.\n"
    "\n"
    "  --root DIR              the site (default: the current directory)\n"
    "  --port N                port to listen on, 0 to 65535 (default 8080; 0: any free\n"
    "                          port); the address is printed on the first line\n"
    "  --bind ADDR             address to listen on (default 127.0.0.1)\n"
    "  --codepage N            the ANSI code page for decoding uploads (default 936;\n"
    "                          950, 949, 932, 1250-1258 and 65001, UTF-8, too)\n"
    "  --default-language L    the language of pages without a Language directive:\n"
    "                          VBScript (default) or JScript\n"
    "  --spool-threshold BYTES a request body of this many bytes or more is kept in a\n"
    "                          spool file, not in the heap: in memory while spool files\n"
    "                          hold at most 1/16 of RAM, else in the spool folder\n"
    "                          (default 1048576; 0: every body)\n"
    "  --spool-dir DIR         the spool folder, made when missing (default: spool in\n"
    "                          the state folder)\n"
    "  --error-page PATH       a page of the site (a URL path) that answers, with status\n"
    "                          500, for a page whose script failed; it reads the error\n"
    "                          with Server.GetLastError (default: none, the host's own)\n"
    "  --state-dir DIR         the class registry (default $XDG_STATE_HOME/dorvak,\n"
    "                          else ~/.local/state/dorvak)\n"
    "  --max-body BYTES        largest request body (default 268435456); larger: 413\n"
    "  --max-inflight BYTES    bodies being received at once (default 2147483648);\n"
    "                          beyond: 503 with Retry-After\n"
    "  --read-timeout SECONDS  a client that sends nothing for this long ends its\n"
    "                          body short (default 30; 1 to 86400)\n"
    "  --head-timeout SECONDS  a new connection's request head must arrive whole\n"
    "                          within this (default 10; 1 to 86400)\n"
    "  --min-body-rate BPS     a body slower than this on average over the rate\n"
    "                          window ends short (default 1024; 0: no minimum)\n"
    "  --body-rate-window SECONDS  the window of that average (default 20; 1 to\n"
    "                          3600)\n"
    "  --max-client-bodies N   bodies one client address may send at once (default 8;\n"
    "                          1 to 100000); beyond: 503 with Retry-After\n"
    "  --max-connections-per-client N  connections one client address may hold open\n"
    "                          (default 64; 1 to 100000); beyond, new ones are closed\n"
    "                          at once (a trusted proxy's are not counted)\n"
    "  --threads N             page threads (default 64; 1 to 4096)\n"
    "  --stack-size BYTES      stack of each page thread (default 8388608; 262144 to\n"
    "                          1073741824)\n"
    "  --max-head BYTES        largest request head (default 65536); larger: 431\n"
    "  --max-fields N          most header fields in a request (default 100); more: 431\n"
    "  --drive X=DIR           maps drive letter X: of page paths to DIR (repeatable)\n"
    "  --no-exec DIR           a folder under the root whose files are served as\n"
    "                          downloads and never run, made when missing\n"
    "                          (default upload)\n"
    "  --fso-roots DIR[:DIR]   folders the page's file objects may use besides the\n"
    "                          root, the drives and the no-exec folder\n"
    "  --default-documents L   what a folder's URL serves: the first of these names\n"
    "                          (comma-separated) that it holds (default default.asp,\n"
    "                          index.asp,default.htm,index.htm,index.html)\n"
    "  --throttle-body BPS     read request bodies at most this fast (demos, tests)\n"
    "  --session-timeout MIN   idle minutes before a session ends (default 20; a\n"
    "                          fraction is allowed, at most 525600)\n"
    "  --max-sessions N        sessions kept in memory (default 100000; 1 to\n"
    "                          100000000); past it the least recently used end, and\n"
    "                          one that holds no value ends after a minute idle\n"
    "  --session-store URL     keep sessions in Redis, shared by every host that names\n"
    "                          it: redis://HOST:PORT[/DB] or unix:///PATH[?db=DB]\n"
    "                          (default: in this process's memory)\n"
    "  --session-max-bytes N   bytes one session's values may cost, keys and texts\n"
    "                          counted in UTF-16 (default 4194304; 0: no bound); a\n"
    "                          store past it fails the page with error 7\n"
    "  --session-store-max-bytes N  bytes the sessions in memory may cost together\n"
    "                          (default 1073741824; 0: no bound; Redis bounds its own)\n"
    "  --script-timeout SECONDS  how long a page may run, by the clock, unless it sets\n"
    "                          Server.ScriptTimeout (default 90; 1 to 86400); waits\n"
    "                          for the client's body do not count\n"
    "  --page-memory-limit BYTES  memory a page's script may hold (default 268435456;\n"
    "                          0: no limit); past it the page fails with error 7\n"
    "  --stop-deadline SECONDS how long a stop waits for running pages (default 10;\n"
    "                          0 to 3600)\n"
    "  --log FILE              the log (default: standard error); SIGUSR1 reopens it\n"
    "  --log-format FORMAT     text (default) or json: one object a line\n"
    "  --metrics-path PATH     Prometheus metrics at this path (default /metrics;\n"
    "                          empty: none)\n"
    "  --metrics-allow LIST    client addresses and CIDR ranges that may read them,\n"
    "                          separated by commas (default 127.0.0.1,::1)\n"
    "  --trusted-proxies LIST  addresses and CIDR ranges of proxies whose\n"
    "                          X-Forwarded-For/-Proto and Forwarded headers name the\n"
    "                          client and its scheme (default none: ignored)\n"
    "  --outbound-allow LIST   hosts and address ranges (10.0.0.0/8, ::1, api.example.com,\n"
    "                          *.example.com) that pages' HTTP and mail objects may\n"
    "                          connect to, separated by commas (default: any)\n"
    "  --smtp-server HOST[:PORT]  the mail server of pages that configure none\n"
    "                          (default: none)\n"
    "  --config FILE           settings from FILE first: \"name = value\" lines named as\n"
    "                          these options, \"#\" comments, a [drives] section of\n"
    "                          \"X = DIR\" lines; options given here win; SIGHUP reads\n"
    "                          it again and applies what can change while running\n"
    "  --print-config          print the settings in force as such a file, and exit\n"
    "  --check-config          check the options and the file, print every problem as\n"
    "                          FILE:LINE: message, and exit (0: all is well, 2: not)\n"
    "  --run PAGE              run the page at URL path PAGE once, without a server,\n"
    "                          and print the response (status line, headers, body)\n"
    "  --body FILE             with --run: the request body (\"-\": standard input);\n"
    "                          the request is then a POST\n"
    "  --content-type TYPE     with --run: the body's Content-Type\n"
    "  --help, --version\n"
    "Every option may be written --name=value too; words (json, JScript) in any case.\n";

// A whole decimal integer in [low, high], or nothing.
std::optional<int64_t> Integer(std::string_view text, int64_t low, int64_t high) {
  // from_chars neither skips blanks nor takes a leading "+", and it reports a number too large for
  // 64 bits as an error. It stops at the first character that does not fit, so the comparison of
  // `end` is what refuses "80x"; an empty text is an error as well.
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

std::optional<double> Decimal(std::string_view text, double low, double high) {
  // from_chars also reads "inf" and "nan". The isfinite test is needed for the latter, because a
  // NaN compares false with both bounds and would pass the range. An exponent is accepted: "1e3"
  // is 1000.
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < low ||
      value > high) {
    return std::nullopt;
  }
  return value;
}

std::string Range(int64_t low, int64_t high) {
  return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

// One option: a whole number in a range, minutes (a fraction allowed), a text, or a
// choice of words; how it sets Settings and how it prints back.
struct Option {
  // The kind decides which members below Apply uses: kInteger takes low, high and set_integer;
  // kChoice takes choices and set_text; kText takes set_text and, when there is one, check.
  // kMinutes needs no setter, since Apply writes the session timeout itself.
  enum Kind { kInteger, kMinutes, kText, kChoice } kind;
  int64_t low = 0, high = 0;
  std::vector<std::string> choices;
  std::function<void(Settings&, int64_t)> set_integer;
  std::function<void(Settings&, const std::string&)> set_text;
  // This also marks what belongs in a configuration file: ReadConfigFile refuses a name whose
  // print is null, and PrintConfig passes over it.
  std::function<std::string(const Settings&)> print;  // null: not a setting of its own
  // Runs before set_text, so that a refused text leaves Settings unchanged. Its message starts
  // with a verb, since Apply puts the option's name in front.
  std::function<Result(const std::string&)> check;  // a text's own rule
};

// Turns a duration back into the unit its option is given in, through milliseconds: 30 seconds
// with a unit of 1000 ms give 30. The division drops a remainder, which a value set in whole
// seconds does not have.
template <class Rep, class Period>
int64_t Count(std::chrono::duration<Rep, Period> d, int64_t unit_ms) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / unit_ms;
}

// Every option that takes a value, under its name without the leading "--". Only these
// may appear in a configuration file, besides the [drives] section.
const std::map<std::string, Option>& Options() {
  using S = Settings;
  // Builds a whole-number option from its range, its setter and its getter; the getter is wrapped
  // so that print gives text which Integer can read back.
  auto integer = [](int64_t low, int64_t high, std::function<void(S&, int64_t)> set,
                    std::function<int64_t(const S&)> get) {
    Option o{Option::kInteger, low, high, {}, std::move(set), {}, nullptr};
    o.print = [get](const S& s) { return std::to_string(get(s)); };
    return o;
  };
  // Builds an option that is stored as given in one string member of Settings. The pointer to the
  // member is captured by value, because the two functions live on in the table after this call
  // has ended.
  auto text = [](std::string S::*field) {
    Option o{Option::kText};
    o.set_text = [field](S& s, const std::string& v) { s.*field = v; };
    o.print = [field](const S& s) { return s.*field; };
    return o;
  };
  // Filled once, at the first call, and constant afterwards, so that threads may read it together.
  // The outer lambda may capture by reference because it runs at once; the functions it stores
  // must not refer to locals of this call. The map is ordered by name, which is also the order in
  // which PrintConfig writes.
  static const std::map<std::string, Option> options = [&] {
    std::map<std::string, Option> o;
    o["port"] = integer(0, 65535, [](S& s, int64_t v) { s.port = static_cast<int>(v); }, [](const S& s) { return s.port; });
    // code_page_given tells a code page that somebody named from one that merely stands by
    // default, which the number alone cannot when both are the same.
    o["codepage"] = integer(1, 65535, [](S& s, int64_t v) {
                              s.code_page = static_cast<int>(v);
                              s.code_page_given = true;
                            },
                            [](const S& s) { return s.code_page; });
    // The 1 is made 64 bits wide before the shift, since shifting a plain int by 40 is undefined.
    // The bound is 1099511627776 bytes, 1 TiB.
    o["max-body"] = integer(0, int64_t{1} << 40, [](S& s, int64_t v) { s.max_body = v; },
                            [](const S& s) { return s.max_body; });
    o["max-inflight"] = integer(0, int64_t{1} << 44, [](S& s, int64_t v) { s.max_inflight = v; },
                                [](const S& s) { return s.max_inflight; });
    o["read-timeout"] = integer(1, 86400, [](S& s, int64_t v) { s.read_timeout = std::chrono::seconds(v); },
                                [](const S& s) { return Count(s.read_timeout, 1000); });
    o["head-timeout"] = integer(1, 86400, [](S& s, int64_t v) { s.head_timeout = std::chrono::seconds(v); },
                                [](const S& s) { return Count(s.head_timeout, 1000); });
    o["min-body-rate"] = integer(0, int64_t{1} << 40, [](S& s, int64_t v) { s.min_body_rate = v; },
                                 [](const S& s) { return s.min_body_rate; });
    o["body-rate-window"] = integer(1, 3600, [](S& s, int64_t v) { s.body_rate_window = std::chrono::seconds(v); },
                                    [](const S& s) { return Count(s.body_rate_window, 1000); });
    o["max-client-bodies"] = integer(1, 100000, [](S& s, int64_t v) { s.max_client_bodies = static_cast<int>(v); },
                                     [](const S& s) { return static_cast<int64_t>(s.max_client_bodies); });
    o["max-connections-per-client"] =
        integer(1, 100000, [](S& s, int64_t v) { s.max_connections_per_client = static_cast<int>(v); },
                [](const S& s) { return static_cast<int64_t>(s.max_connections_per_client); });
    o["threads"] = integer(1, 4096, [](S& s, int64_t v) { s.threads = static_cast<int>(v); },
                           [](const S& s) { return s.threads; });
    // From 262144 to 1073741824 bytes, the numbers that the help text gives.
    o["stack-size"] = integer(256 << 10, int64_t{1} << 30, [](S& s, int64_t v) { s.stack_bytes = static_cast<size_t>(v); },
                              [](const S& s) { return static_cast<int64_t>(s.stack_bytes); });
    o["max-head"] = integer(1024, 16 << 20, [](S& s, int64_t v) { s.max_head_bytes = static_cast<size_t>(v); },
                            [](const S& s) { return static_cast<int64_t>(s.max_head_bytes); });
    o["max-fields"] = integer(1, 10000, [](S& s, int64_t v) { s.max_head_fields = static_cast<size_t>(v); },
                              [](const S& s) { return static_cast<int64_t>(s.max_head_fields); });
    o["throttle-body"] = integer(0, int64_t{1} << 40, [](S& s, int64_t v) { s.throttle_body = v; },
                                 [](const S& s) { return s.throttle_body; });
    o["max-sessions"] = integer(1, 100000000, [](S& s, int64_t v) { s.max_sessions = static_cast<size_t>(v); },
                                [](const S& s) { return static_cast<int64_t>(s.max_sessions); });
    o["session-max-bytes"] = integer(0, int64_t{1} << 40, [](S& s, int64_t v) { s.session_max_bytes = v; },
                                     [](const S& s) { return s.session_max_bytes; });
    o["session-store-max-bytes"] = integer(0, int64_t{1} << 44, [](S& s, int64_t v) { s.session_store_max_bytes = v; },
                                           [](const S& s) { return s.session_store_max_bytes; });
    o["script-timeout"] = integer(1, 86400, [](S& s, int64_t v) { s.script_timeout = std::chrono::seconds(v); },
                                  [](const S& s) { return static_cast<int64_t>(s.script_timeout.count()); });
    o["page-memory-limit"] = integer(0, int64_t{1} << 40, [](S& s, int64_t v) { s.page_memory_limit = v; },
                                     [](const S& s) { return s.page_memory_limit; });
    o["stop-deadline"] = integer(0, 3600, [](S& s, int64_t v) { s.stop_deadline = std::chrono::seconds(v); },
                                 [](const S& s) { return Count(s.stop_deadline, 1000); });
    Option minutes{Option::kMinutes};
    minutes.print = [](const S& s) {
      char digits[32];
      // Milliseconds back to minutes: 90000 print as 1.5. Six digits are enough for the largest
      // value, 525600, and a third of a minute, printed as 0.333333, is rounded to the same 20000
      // ms when it is read again.
      std::snprintf(digits, sizeof digits, "%.6g", static_cast<double>(s.session_timeout.count()) / 60000.0);
      return std::string(digits);
    };
    o["session-timeout"] = minutes;
    o["root"] = text(&S::root);
    o["bind"] = text(&S::bind);
    o["state-dir"] = text(&S::state_dir);
    o["session-store"] = text(&S::session_store);
    o["no-exec"] = text(&S::no_exec);
    o["fso-roots"] = text(&S::fso_roots);
    Option documents{Option::kText};
    documents.set_text = [](S& s, const std::string& v) {
      // The list replaces the earlier one rather than adding to it, so one given on the command
      // line displaces the defaults and the file's list.
      s.default_documents.clear();
      // The loop runs while `at` is at most the size, so that the last name, which no comma ends,
      // is taken too; the step to comma + 1 then passes the size and ends it. " a.asp,,b.asp"
      // gives a.asp and b.asp: blanks around a name go, and an empty name is dropped. An empty
      // text leaves an empty list.
      for (size_t at = 0; at <= v.size();) {
        size_t comma = std::min(v.find(',', at), v.size());
        std::string name = v.substr(at, comma - at);
        // For a name of blanks alone the search gives npos, and the erase empties the name; the
        // next line then adds 1 to npos, which wraps to 0, and erases nothing from an empty
        // string.
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        if (!name.empty()) s.default_documents.push_back(name);
        at = comma + 1;
      }
    };
    documents.print = [](const S& s) {
      std::string out;
      for (const std::string& name : s.default_documents) out += (out.empty() ? "" : ",") + name;
      return out;
    };
    o["default-documents"] = documents;
    o["error-page"] = text(&S::error_page);
    o["spool-dir"] = text(&S::spool_dir);
    o["spool-threshold"] = integer(0, int64_t{1} << 40, [](S& s, int64_t v) { s.spool_threshold = v; },
                                   [](const S& s) { return s.spool_threshold; });
    o["log"] = text(&S::log_file);
    o["smtp-server"] = text(&S::smtp_server);
    Option allow{Option::kText};
    allow.set_text = [](S& s, const std::string& v) {
      s.outbound_allow.clear();
      size_t at = 0;
      while (at <= v.size()) {
        size_t comma = std::min(v.find(',', at), v.size());
        std::string entry = v.substr(at, comma - at);
        size_t a = entry.find_first_not_of(" \t"), b = entry.find_last_not_of(" \t");
        if (a != std::string::npos) s.outbound_allow.push_back(entry.substr(a, b - a + 1));
        at = comma + 1;
      }
    };
    allow.print = [](const S& s) {
      std::string out;
      for (const std::string& e : s.outbound_allow) out += (out.empty() ? "" : ",") + e;
      return out;
    };
    o["outbound-allow"] = allow;
    o["metrics-path"] = text(&S::metrics_path);
    o["metrics-allow"] = text(&S::metrics_allow);
    o["trusted-proxies"] = text(&S::trusted_proxies);
    for (const char* name : {"metrics-allow", "trusted-proxies"}) {
      // The list is parsed here just to find a mistake while its option or line can still be
      // named; Settings keeps the text as it was written.
      o[name].check = [](const std::string& v) {
        std::string why;
        if (AddressList::Parse(v, &why)) return Result();
        return Result::Failed("takes client addresses and CIDR ranges: " + why);
      };
    }
    Option format{Option::kChoice, 0, 0, {"text", "json"}};
    // An exact comparison is enough, because Apply hands over the word as spelled in the choices:
    // "JSON" arrives here as "json".
    format.set_text = [](S& s, const std::string& v) { s.log_json = v == "json"; };
    format.print = [](const S& s) { return std::string(s.log_json ? "json" : "text"); };
    o["log-format"] = format;
    Option language{Option::kChoice, 0, 0, {"VBScript", "JScript"}};
    language.set_text = [](S& s, const std::string& v) { s.default_language = v; };
    language.print = [](const S& s) { return s.default_language; };
    o["default-language"] = language;
    // Options of the command line only.
    Option drive{Option::kText};
    // Adds to the list instead of replacing it, which is what makes the option repeatable; drives
    // from a configuration file go into the same list. The form X=DIR is checked in ParseFlags
    // after the last one is in.
    drive.set_text = [](S& s, const std::string& v) { s.drives.push_back(v); };
    o["drive"] = drive;
    // These are given no print function, so ReadConfigFile calls them unknown settings: a file can
    // neither name another file nor ask for a page to be run.
    for (const char* name : {"run", "body", "content-type", "config"}) o[name] = Option{Option::kText};
    o["run"].set_text = [](S& s, const std::string& v) { s.run_page = v; };
    o["body"].set_text = [](S& s, const std::string& v) { s.body_file = v; };
    o["content-type"].set_text = [](S& s, const std::string& v) { s.content_type = v; };
    // ParseFlags has read the file before it comes to this option in its last pass. The entry is
    // still needed there, so that the option is known and its value is stepped over.
    o["config"].set_text = [](S& s, const std::string& v) { s.config_file = v; };
    return o;
  }();
  return options;
}

// Sets one option from its text; failed, with a message naming it as `flag`, when the
// value does not do.
Result Apply(Settings& s, const std::string& flag, const Option& o, const std::string& value) {
  // The name in `flag` goes into messages as it comes, "--port" from the command line and "port"
  // from a file. Each kind tests the value before it sets anything, so a failure leaves Settings
  // as it was.
  switch (o.kind) {
    case Option::kInteger: {
      std::optional<int64_t> n = Integer(value, o.low, o.high);
      if (!n) return Result::Failed(flag + " takes " + Range(o.low, o.high) + ", not \"" + value + "\"");
      o.set_integer(s, *n);
      return Result();
    }
    case Option::kMinutes: {
      // Minutes, a fraction allowed; at most a year.
      std::optional<double> minutes = Decimal(value, 0, 525600);
      if (!minutes || *minutes <= 0) {
        return Result::Failed(flag + " takes minutes above 0 and at most 525600, not \"" + value + "\"");
      }
      // Kept as whole milliseconds: 0.5 minutes are 30000. A value above 0 but under half a
      // millisecond would round to 0, so the result is raised to at least 1 ms.
      s.session_timeout = std::chrono::milliseconds(std::max<int64_t>(1, std::llround(*minutes * 60000)));
      return Result();
    }
    case Option::kChoice: {
      // In any letter case; set in the spelling of the list.
      auto chosen = std::find_if(o.choices.begin(), o.choices.end(),
                                 [&](const std::string& c) { return strcasecmp(c.c_str(), value.c_str()) == 0; });
      // No word matched, not even for an empty value; the message then lists the choices, as in:
      // log-format takes text or json, not "xml".
      if (chosen == o.choices.end()) {
        std::string words;
        for (const std::string& c : o.choices) words += (words.empty() ? "" : " or ") + c;
        return Result::Failed(flag + " takes " + words + ", not \"" + value + "\"");
      }
      o.set_text(s, *chosen);
      return Result();
    }
    case Option::kText:
      if (o.check) {
        if (Result why = o.check(value); !why.ok()) return Result::Failed(flag + " " + why.message());
      }
      o.set_text(s, value);
      return Result();
  }
  return Result();
}

std::string Trim(std::string_view text) {
  // The carriage return is among the blanks because std::getline leaves it at the end of a line
  // from a file with CRLF endings.
  size_t a = text.find_first_not_of(" \t\r");
  // Nothing but blanks: without this return, substr would be asked to start at npos and would
  // throw.
  if (a == std::string_view::npos) return {};
  size_t b = text.find_last_not_of(" \t\r");
  return std::string(text.substr(a, b - a + 1));
}

// The value of a "name = value" line: quotes around it kept out, and a comment after it
// (a "#" after a blank, or after the closing quote) dropped.
std::string ValueOf(std::string_view text) {
  std::string value = Trim(text);
  if (!value.empty() && value.front() == '"') {
    const size_t close = value.find('"', 1);
    if (close != std::string::npos) {
      // Quotes are taken off just when nothing or a comment follows the closing one: "a # b" #
      // note gives a # b. With other text after it, or without a closing quote, the value stays as
      // written, quotes and all. A backslash has no special meaning, so a quote inside the quotes
      // cannot be escaped.
      const std::string rest = Trim(std::string_view(value).substr(close + 1));
      if (rest.empty() || rest.front() == '#') return value.substr(1, close - 1);
    }
    return value;
  }
  // Starts at 1 because the test looks at the character before the "#". That blank is what makes a
  // comment: /srv/a#b is kept whole, while "/srv/a # old" gives /srv/a.
  for (size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '#' && (value[i - 1] == ' ' || value[i - 1] == '\t')) return Trim(std::string_view(value).substr(0, i));
  }
  return value;
}

// Reads a configuration file into `parsed`: a message, naming the file and line, for
// every line that does not do, and a warning for a setting given twice.
void ReadConfigFile(ParsedFlags& parsed, const std::string& path) {
  Settings& s = parsed.settings;
  struct stat info {};
  // Looked at first because a folder can be opened for reading on Linux, and would then pass for
  // an empty file. When stat itself fails, the attempt to open the file below reports the reason.
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    parsed.errors.push_back(path + " is a folder, not a configuration file");
    return;
  }
  // Cleared so that an old error is not given as the reason; if opening the stream fails and
  // leaves errno at 0, the message falls back to EIO.
  errno = 0;
  std::ifstream in(path);
  if (!in) {
    parsed.errors.push_back("cannot read the configuration file " + path + ": " +
                            std::strerror(errno != 0 ? errno : EIO));
    return;
  }
  std::string line;
  std::string section;
  std::map<std::string, int> seen;  // "section/name" to its line
  // The count goes up in the loop's header, so that the lines skipped with continue are counted
  // and messages name the line an editor shows. A bad line does not end the loop: one reading
  // reports the problems of the whole file.
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = path + ":" + std::to_string(number) + ": ";
    // An editor's byte order mark says only that the file is UTF-8.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    const std::string text = Trim(line);
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    if (text.front() == '[') {
      const size_t close = text.find(']');
      const std::string after = close == std::string::npos ? "" : Trim(std::string_view(text).substr(close + 1));
      // After the closing bracket a comment may follow but nothing else: "[drives] # disks" is a
      // section, "[drives] x" is not. A malformed heading leaves the current section as it was.
      if (close == std::string::npos || !(after.empty() || after.front() == '#')) {
        parsed.errors.push_back(where + "a section is written [name]");
        continue;
      }
      // An unknown section is entered all the same; the lines under it are then checked as
      // ordinary settings, so that their own mistakes are reported in the same reading.
      section = Trim(std::string_view(text).substr(1, close - 1));
      if (section != "drives") parsed.errors.push_back(where + "unknown section [" + section + "]");
      continue;
    }
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
      parsed.errors.push_back(where + "expected name = value, not \"" + text + "\"");
      continue;
    }
    const std::string name = Trim(std::string_view(text).substr(0, equals));
    const std::string value = ValueOf(std::string_view(text).substr(equals + 1));
    // The section is part of the key, so that a drive does not collide with a setting. Drive
    // letters are compared in upper case: "d" and "D" are the same drive. With an empty name,
    // name[0] is the string's terminating null character, which may be read.
    const std::string key = section + "/" + (section == "drives" ? std::string(1, std::toupper(name[0])) : name);
    if (auto [it, fresh] = seen.emplace(key, number); !fresh && !name.empty()) {
      parsed.warnings.push_back(where + name + " is given on line " + std::to_string(it->second) +
                                " too; this line's value wins");
      it->second = number;
    }
    if (section == "drives") {
      if (name.size() != 1 || !std::isalpha(static_cast<unsigned char>(name[0]))) {
        parsed.errors.push_back(where + "a drive is one letter, not \"" + name + "\"");
        continue;
      }
      // Put together in the form that --drive takes, so that ParseFlags can check both kinds with
      // one test and PrintConfig can take them apart in one way.
      s.drives.push_back(name + "=" + value);
      continue;
    }
    auto option = Options().find(name);
    if (option == Options().end() || !option->second.print) {
      parsed.errors.push_back(where + "unknown setting \"" + name + "\"");
      continue;
    }
    // The name is passed without dashes, as it stands in the file, and `where` goes in front:
    // site.conf:4: port takes a whole number from 0 to 65535, not "x".
    if (Result applied = Apply(s, name, option->second, value); !applied.ok()) {
      parsed.errors.push_back(where + applied.message());
      continue;
    }
    // Recorded once the value is in force, so that CheckSettings can later blame the right line
    // for a value that is well formed but does not suit the machine.
    parsed.origins[name] = where;
  }
}

}  // namespace

// The text has static storage: the pointer stays valid and nobody frees it.
const char* HelpText() { return kHelp; }

std::string PrintConfig(const Settings& s) {
  std::string out = "# dorvak-host settings in force\n";
  for (const auto& [name, option] : Options()) {
    // Skips what has no print function, the options that belong to the command line alone. Drives
    // are among them and follow below in a section of their own; that section must come last,
    // since the lines after its heading are read as drives.
    if (option.print) out += name + " = " + option.print(s) + "\n";
  }
  if (!s.drives.empty()) {
    out += "\n[drives]\n";
    // Relies on the form X=DIR, a letter and "=" before the folder, which ParseFlags checks for
    // drives from either source: "D=/srv/d" becomes "D = /srv/d".
    for (const std::string& d : s.drives) out += d.substr(0, 1) + " = " + d.substr(2) + "\n";
  }
  return out;
}

// Checks what a value's form alone does not show: whether the site folder exists, and whether the
// no-exec folder lies inside it. It changes nothing and returns one message for each problem, none
// when there is nothing to report.
std::vector<std::string> CheckSettings(const ParsedFlags& parsed) {
  const Settings& s = parsed.settings;
  std::vector<std::string> problems;
  // "FILE:LINE: name" for a setting of the file, "--name" for one of the command line.
  auto named = [&](const std::string& name) {
    auto origin = parsed.origins.find(name);
    // ParseFlags records an empty origin for an option of the command line; a setting left at its
    // default has no entry at all. Both are named like an option, "--root".
    if (origin == parsed.origins.end() || origin->second.empty()) return "--" + name;
    return origin->second + name;
  };
  struct stat info {};
  // stat follows symbolic links, so a link to a folder will do as the root.
  if (stat(s.root.c_str(), &info) != 0) {
    problems.push_back(named("root") + ": no site folder " + s.root + ": " + std::strerror(errno));
  } else if (!S_ISDIR(info.st_mode)) {
    problems.push_back(named("root") + " names a file, not a folder: " + s.root);
  }
  if (!s.no_exec.empty()) {
    // Lexically, since it may not exist yet: relative, and no step up out of the site.
    bool inside = s.no_exec.front() != '/';
    // Goes through the path one component at a time and stops at the first "..". The comparison
    // covers the whole component, so a folder called "a..b" is accepted, while "upload/../x" is
    // refused although it would end inside the site.
    for (size_t at = 0; inside && at <= s.no_exec.size();) {
      const size_t slash = std::min(s.no_exec.find('/', at), s.no_exec.size());
      inside = s.no_exec.compare(at, slash - at, "..") != 0;
      at = slash + 1;
    }
    if (!inside) problems.push_back(named("no-exec") + " must name a folder inside the site, not " + s.no_exec);
  }
  return problems;
}

// Goes over the arguments three times: for --check-config, for the configuration file, and then
// for the options in order. The file's values are in Settings before the last pass, so an option
// given there overwrites them; --drive adds to them instead.
ParsedFlags ParseFlags(int argc, const char* const* argv) {
  ParsedFlags parsed;
  Settings& s = parsed.settings;
  bool check = false;
  // Ends the parsing with a message. `error` is the first of the errors, which with --check-config
  // may be one from the file; the outcome stays kCheckConfig then, so that the caller gets the
  // list of problems as the result of the check.
  auto fail = [&](std::string message) {
    parsed.errors.push_back(std::move(message));
    parsed.error = parsed.errors.front();
    parsed.outcome = check ? ParsedFlags::kCheckConfig : ParsedFlags::kError;
    return parsed;
  };
  // Must come before anything that can fail, because `check` decides both the outcome that `fail`
  // sets and whether errors in the file end the parsing.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--check-config") check = true;
  }

  // The file first, wherever --config stands: the command line wins over it.
  for (int i = 1; i < argc; ++i) {
    // Both spellings are looked for, and the last one given decides. A --config at the very end
    // has no value to take here; the last pass reports that it needs one.
    const std::string_view arg = argv[i];
    if (arg == "--config" && i + 1 < argc) s.config_file = argv[i + 1];
    if (arg.rfind("--config=", 0) == 0) s.config_file = arg.substr(9);
  }
  if (!s.config_file.empty()) {
    ReadConfigFile(parsed, s.config_file);
    if (!parsed.errors.empty()) parsed.error = parsed.errors.front();
    // Without --check-config a bad file ends here, before the command line is applied. With it the
    // parsing goes on, so that a mistake among the options is added to those of the file.
    if (!parsed.errors.empty() && !check) {
      parsed.outcome = ParsedFlags::kError;
      return parsed;
    }
  }

  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    // --name=value as well as --name value.
    std::optional<std::string> inline_value;
    // Divides at the first "=", and just for an argument that starts with two dashes:
    // "--drive=X=/srv" is the option --drive with the value "X=/srv".
    if (const size_t equals = flag.find('='); flag.rfind("--", 0) == 0 && equals != std::string::npos) {
      inline_value = flag.substr(equals + 1);
      flag.resize(equals);
    }
    if (flag == "--check-config") continue;
    // Returns at once, so the order matters: after --help the remaining arguments are not looked
    // at, but a wrong option before it is reported instead.
    if (flag == "--help" || flag == "-h") {
      parsed.outcome = ParsedFlags::kHelp;
      return parsed;
    }
    if (flag == "--version") {
      parsed.outcome = ParsedFlags::kVersion;
      return parsed;
    }
    if (flag == "--print-config") {
      // Goes on rather than returning, since options that come later still belong to the settings
      // in force.
      parsed.outcome = ParsedFlags::kPrintConfig;
      continue;
    }
    // An argument without dashes is unknown too, even when its text is the name of an option; the
    // value of an option does not get here, as it is taken together with the option.
    auto option = flag.rfind("--", 0) == 0 ? Options().find(flag.substr(2)) : Options().end();
    if (option == Options().end()) return fail("unknown option " + flag);
    if (!inline_value && i + 1 >= argc) return fail(flag + " needs a value");
    // Steps to the next argument just when no value came with "=". That argument is taken as it
    // is, even if it begins with dashes: "--log --port" logs to a file named --port.
    if (Result applied = Apply(s, flag, option->second, inline_value ? *inline_value : argv[++i]); !applied.ok()) {
      return fail(applied.message());
    }
    // Replaces the line of the file that set the same option, so that CheckSettings names the
    // command line, whose value is now the one in force.
    parsed.origins[flag.substr(2)] = "";
  }
  for (const std::string& drive : s.drives) {
    // Done after both sources are read, so the drives of a file pass the same test as those of the
    // options.
    if (!fs::IsDriveFlag(drive)) return fail("--drive takes X=DIR, not \"" + drive + "\"");
  }
  // These two describe the request that --run makes up, so without a page to run they would have
  // no effect; saying so is better than ignoring them.
  if ((s.body_file || !s.content_type.empty()) && s.run_page.empty()) return fail("--body and --content-type go with --run");
  // Set last, so that --check-config prevails over --print-config when both are given, in whatever
  // order.
  if (check) {
    parsed.outcome = ParsedFlags::kCheckConfig;
  } else if (!parsed.errors.empty()) {
    parsed.outcome = ParsedFlags::kError;
  }
  return parsed;
}

}  // namespace dorvak::host
