// Parsing connection strings and mapping their OLE DB and Windows forms to ODBC.
#include "runtime/adodb/connection_string.h"

#include "platform/automation/failures.h"
#include "runtime/adodb/odbc.h"

namespace dorvak::runtime::adodb {
namespace {

// Turns a connection string as a page writes it into an ODBC string, the bare password and a copy
// without it. The text is parsed into ordered pairs and checked for Access files, then goes one of
// two ways: an OLE DB provider other than MSDASQL has its keywords renamed, while an ODBC string
// keeps its own, with the driver name and SQL Server address rewritten. Both ways meet again for
// the PostgreSQL Boolean default and the joining. Keywords are taken out of a Pairs as they are
// handled, so whatever is left can be copied through.
constexpr char16_t kUseSqlite[] =
    u" cannot be opened on this host: Jet and ACE (Access .mdb/.accdb files) exist only on Windows. "
    u"Move the data to SQLite and open it with \"Driver={SQLite3};Database=/path/file.db\"";
constexpr char16_t kNoWindowsLogin[] =
    u"Windows authentication (Integrated Security, Trusted_Connection) is not available on this host; "
    u"give User ID and Password of a SQL Server login";

bool StartsWithNoCase(TextView s, TextView prefix) {
  return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == Lower(prefix);
}

bool EndsWithNoCase(TextView s, TextView suffix) {
  return s.size() >= suffix.size() && Lower(s.substr(s.size() - suffix.size())) == Lower(suffix);
}

bool ContainsNoCase(TextView s, TextView part) { return Lower(s).find(Lower(part)) != Text::npos; }

Text Unbrace(TextView v) {
  Text t = Trim(v);
  if (t.size() >= 2 && t.front() == u'{' && t.back() == u'}') return t.substr(1, t.size() - 2);
  return t;
}

// ODBC's quoting: braces around a value with separators in it, a closing brace doubled.
Text Quote(const Text& v) {
  // Outer spaces need braces too, because the parser trims bare values. p;w becomes {p;w} and
  // a;b}c becomes {a;b}}c}.
  bool plain = v.find_first_of(u";{}=") == Text::npos && Trim(v) == v;
  if (plain) return v;
  return u"{" + ReplaceAll(v, u"}", u"}}") + u"}";
}

// The pairs not yet handled. Take removes what it returns, so rest() holds just the keywords
// nobody has claimed, in their original order.
class Pairs {
 public:
  explicit Pairs(std::vector<std::pair<Text, Text>> pairs) : pairs_(std::move(pairs)) {}

  // The value of the first of `keys` that is given (letter case ignored), else empty.
  Text Take(std::initializer_list<TextView> keys) {
    // The order of keys decides, not the order in the string: with Data Source listed before
    // Server, the text Server=a;Data Source=b gives b and leaves Server=a in place.
    for (TextView k : keys) {
      for (auto it = pairs_.begin(); it != pairs_.end(); ++it) {
        if (Lower(it->first) == Lower(k)) {
          Text v = it->second;
          pairs_.erase(it);
          return v;
        }
      }
    }
    return {};
  }
  bool Has(TextView key) const {
    for (const auto& p : pairs_) {
      if (Lower(p.first) == Lower(key)) return true;
    }
    return false;
  }
  const std::vector<std::pair<Text, Text>>& rest() const { return pairs_; }

 private:
  std::vector<std::pair<Text, Text>> pairs_;
};

[[noreturn]] void Refuse(Text text) { Raise(ado_errors::kProviderNotFound.number, std::move(text)); }

void RefuseFileDatabase(const Text& value) {
  if (EndsWithNoCase(value, u".mdb") || EndsWithNoCase(value, u".accdb")) {
    Refuse(u"The Access database \"" + value + u"\"" + kUseSqlite);
  }
}

void RefuseWindowsLogin(Pairs& pairs) {
  // A value such as False or no is not refused, but the keyword found is still taken out, so the
  // caller's rest() does not carry it on to the driver.
  Text integrated = Lower(Trim(pairs.Take({u"Integrated Security", u"Trusted_Connection"})));
  if (integrated == u"sspi" || integrated == u"true" || integrated == u"yes") Refuse(kNoWindowsLogin);
}

// "host,port" and "host\instance" as SQL Server pages write them; tcp: prefixes dropped.
void SplitSqlServerAddress(Text address, Text* host, Text* port) {
  if (StartsWithNoCase(address, u"tcp:")) address = address.substr(4);
  // tcp:sql01,1433 gives the host sql01 and the port 1433. Without a comma *port is not touched,
  // so the callers hand in an empty one, and sql01\SHOP stays whole in *host.
  size_t comma = address.find(u',');
  if (comma != Text::npos) {
    *host = Trim(address.substr(0, comma));
    *port = Trim(address.substr(comma + 1));
  } else {
    *host = Trim(address);
  }
  if (*host == u"." || Lower(*host) == u"(local)") *host = u"127.0.0.1";
}

// The Windows names of drivers, as pages name them in Driver={...}, to Debian's.
Text DriverName(const Text& given) {
  Text lower = Lower(given);
  if (ContainsNoCase(lower, u"access driver") || ContainsNoCase(lower, u"excel driver") ||
      ContainsNoCase(lower, u"*.mdb")) {
    Refuse(u"The driver \"" + given + u"\"" + kUseSqlite);
  }
  // The plain name has to match whole, the native clients by prefix, so that a version may follow.
  // ODBC Driver 17 for SQL Server is matched at both ends around its number.
  if (lower == u"sql server" || lower.starts_with(u"sql server native client") || lower.starts_with(u"sql native client") ||
      (lower.starts_with(u"odbc driver") && lower.ends_with(u"for sql server")) || lower == u"freetds") {
    return kSqlServerDriver;
  }
  if (lower.starts_with(u"mysql") || lower.starts_with(u"mariadb")) return kMariaDbDriver;
  if (lower.starts_with(u"postgresql")) {
    // Either of Debian's two names stays; the Windows "(x64)" forms become the Unicode one.
    return lower == u"postgresql ansi" ? given : Text(kPostgresDriver);
  }
  if (lower.starts_with(u"sqlite3")) return kSqliteDriver;
  // An unknown name is not refused here; it is left to the driver manager to find it or not.
  return given;
}

Text Join(const std::vector<std::pair<Text, Text>>& pairs) {
  Text out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += u";";
    out += k + u"=" + Quote(v);
  }
  return out;
}

// The OLE DB provider's keywords to an ODBC driver's, for the server providers.
std::vector<std::pair<Text, Text>> ServerKeywords(Pairs& pairs, const Text& driver, bool sql_server) {
  RefuseWindowsLogin(pairs);
  std::vector<std::pair<Text, Text>> out = {{u"Driver", driver}};
  Text address = pairs.Take({u"Data Source", u"Server", u"Address", u"Addr", u"Network Address", u"Host"});
  Text host, port = pairs.Take({u"Port"});
  if (sql_server) {
    Text given_port;
    SplitSqlServerAddress(address, &host, &given_port);
    // A Port keyword wins over a port written after the comma.
    if (port.empty()) port = given_port;
  } else {
    host = address;
  }
  if (!host.empty()) out.push_back({u"Server", host});
  if (!port.empty()) out.push_back({u"Port", port});
  Text database = pairs.Take({u"Initial Catalog", u"Database", u"Location"});
  if (!database.empty()) out.push_back({u"Database", database});
  Text user = pairs.Take({u"User ID", u"UID", u"User"});
  if (!user.empty()) out.push_back({u"UID", user});
  // Has tells an empty password from a missing one: Password= still sends an empty PWD, where Take
  // alone would return empty text for both.
  if (pairs.Has(u"Password") || pairs.Has(u"PWD")) out.push_back({u"PWD", pairs.Take({u"Password", u"PWD"})});
  // These keywords are taken and dropped so that the loop below does not pass them to the ODBC
  // driver.
  pairs.Take({u"Persist Security Info"});
  pairs.Take({u"Connect Timeout"});
  pairs.Take({u"Network Library", u"Network"});
  pairs.Take({u"Application Name"});
  pairs.Take({u"Workstation ID"});
  for (const auto& p : pairs.rest()) out.push_back(p);
  return out;
}

std::vector<std::pair<Text, Text>> MapProvider(const Text& provider, Pairs& pairs) {
  Text p = Lower(Trim(provider));
  if (p.starts_with(u"microsoft.jet.oledb") || p.starts_with(u"microsoft.ace.oledb")) {
    Refuse(u"The provider \"" + provider + u"\"" + kUseSqlite);
  }
  // Prefixes let a version follow the name, as in SQLNCLI11 or SQLOLEDB.1.
  if (p.starts_with(u"sqloledb") || p.starts_with(u"sqlncli") || p.starts_with(u"msoledbsql")) {
    return ServerKeywords(pairs, kSqlServerDriver, true);
  }
  if (p.starts_with(u"postgresql") || p.starts_with(u"pgnp")) return ServerKeywords(pairs, kPostgresDriver, false);
  if (p.starts_with(u"mysql") || p.starts_with(u"mariadb")) return ServerKeywords(pairs, kMariaDbDriver, false);
  if (p.starts_with(u"sqlite")) {
    std::vector<std::pair<Text, Text>> out = {{u"Driver", kSqliteDriver}};
    out.push_back({u"Database", pairs.Take({u"Data Source", u"Database"})});
    pairs.Take({u"Persist Security Info"});
    for (const auto& kv : pairs.rest()) out.push_back(kv);
    return out;
  }
  Refuse(u"The provider \"" + provider +
         u"\" is not available on this host; use an ODBC connection string (Driver={SQLite3}, {PostgreSQL Unicode}, "
         u"{MariaDB Unicode} or {FreeTDS}), DSN=name, or Provider=SQLOLEDB for SQL Server");
}

}  // namespace

std::vector<std::pair<Text, Text>> ParseConnectionString(TextView s) {
  std::vector<std::pair<Text, Text>> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t eq = s.find(u'=', i);
    // Text without a further = is dropped, so PWD=pa;ss at the end of a string gives the password
    // pa, and the ss vanishes.
    if (eq == TextView::npos) break;
    Text key = Trim(s.substr(i, eq - i));
    size_t j = eq + 1;
    while (j < s.size() && s[j] == u' ') ++j;
    Text value;
    if (j < s.size() && (s[j] == u'{' || s[j] == u'"' || s[j] == u'\'')) {
      // A quoted value runs to its closing mark; a doubled mark stands for itself.
      char16_t close = s[j] == u'{' ? u'}' : s[j];
      ++j;
      while (j < s.size()) {
        // {a;b}}c} reads as a;b}c: the pair }} adds one brace and moves on two, and the single }
        // ends the value. Without a closing mark the value runs to the end of the string.
        if (s[j] == close) {
          if (j + 1 < s.size() && s[j + 1] == close) {
            value += close;
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        value += s[j++];
      }
      // Anything between the closing mark and the next semicolon is skipped.
      size_t semi = s.find(u';', j);
      i = semi == TextView::npos ? s.size() : semi + 1;
    } else {
      size_t semi = s.find(u';', j);
      size_t end = semi == TextView::npos ? s.size() : semi;
      value = Trim(s.substr(j, end - j));
      i = end + 1;
    }
    while (!key.empty() && (key.front() == u';')) key.erase(0, 1);
    if (key.empty()) continue;
    bool seen = false;
    for (const auto& p : out) seen = seen || Lower(p.first) == Lower(key);
    if (!seen) out.push_back({key, value});
  }
  return out;
}

OdbcTarget MapConnectionString(TextView s) {
  Pairs pairs(ParseConnectionString(s));
  // Looked at before the provider and driver, so a file ending in .mdb is refused even under
  // Driver={SQLite3}.
  for (const auto& [k, v] : pairs.rest()) {
    Text key = Lower(k);
    if (key == u"data source" || key == u"database" || key == u"dbq" || key == u"initial catalog") RefuseFileDatabase(v);
  }
  std::vector<std::pair<Text, Text>> odbc;
  Text provider = pairs.Take({u"Provider"});
  // MSDASQL is the OLE DB provider for ODBC, so what follows it is already an ODBC string and
  // takes the same path as one without a Provider.
  if (!provider.empty() && !StartsWithNoCase(Trim(provider), u"msdasql")) {
    odbc = MapProvider(provider, pairs);
  } else {
    pairs.Take({u"Persist Security Info"});
    if (!pairs.Has(u"Driver") && !pairs.Has(u"DSN") && !pairs.Has(u"FileDSN")) {
      Refuse(u"The connection string names no driver: give Driver={SQLite3};Database=/path/file.db, "
             u"Driver={PostgreSQL Unicode};Server=...;Database=..., DSN=name, or an OLE DB Provider=");
    }
    for (auto [k, v] : pairs.rest()) {
      if (Lower(k) == u"driver") {
        v = DriverName(Unbrace(v));
        if (v == kSqlServerDriver) {
          // A copy, because RefuseWindowsLogin takes keywords out while this loop is still walking
          // pairs. A Trusted_Connection=no therefore stays in the result.
          Pairs sql_server(pairs.rest());
          RefuseWindowsLogin(sql_server);
        }
      }
      odbc.push_back({k, v});
    }
    // SQL Server's "host,port" in Server= becomes FreeTDS's Server= and Port=.
    bool tds = false;
    for (const auto& [k, v] : odbc) tds = tds || (Lower(k) == u"driver" && v == kSqlServerDriver);
    if (tds) {
      // Only the first Server or Address is rewritten. The loop stops there, right after Port is
      // put in behind it: Server=sql01,1433 becomes Server=sql01;Port=1433.
      for (size_t i = 0; i < odbc.size(); ++i) {
        if (Lower(odbc[i].first) != u"server" && Lower(odbc[i].first) != u"address") continue;
        Text host, port;
        SplitSqlServerAddress(odbc[i].second, &host, &port);
        odbc[i] = {u"Server", host};
        if (!port.empty()) odbc.insert(odbc.begin() + static_cast<ptrdiff_t>(i) + 1, {u"Port", port});
        break;
      }
    }
  }
  // psqlodbc gives Booleans as the texts "1" and "0" unless told otherwise.
  bool postgres = false, bools_given = false;
  for (const auto& [k, v] : odbc) {
    postgres = postgres || (Lower(k) == u"driver" && Lower(Unbrace(v)).starts_with(u"postgresql"));
    bools_given = bools_given || Lower(k) == u"boolsaschar";
  }
  if (postgres && !bools_given) odbc.push_back({u"BoolsAsChar", u"0"});
  OdbcTarget target;
  std::vector<std::pair<Text, Text>> shown;
  for (const auto& [k, v] : odbc) {
    Text key = Lower(k);
    // Either spelling can arrive here: ServerKeywords writes PWD, while an ODBC string keeps the
    // page's word. The password is stored unquoted, and its pair stays in odbc but is left out of
    // shown.
    if (key == u"pwd" || key == u"password") {
      target.secret = v;
    } else {
      shown.push_back({k, v});
    }
  }
  target.odbc = Join(odbc);
  target.display = Join(shown);
  return target;
}

}  // namespace dorvak::runtime::adodb
