// Connection strings as pages write them, turned into what unixODBC's driver manager reads:
// DSN-less ODBC strings pass (with the Windows driver names mapped to the Debian drivers'
// names), DSN=name passes, and the OLE DB forms (Provider=SQLOLEDB, SQLNCLI11, MSDASQL, ...)
// become the matching ODBC driver's keywords. Providers this host cannot reach (Jet, ACE,
// Windows authentication) are refused with a text that says what to use instead.
#ifndef DORVAK_RUNTIME_ADODB_CONNECTION_STRING_H_
#define DORVAK_RUNTIME_ADODB_CONNECTION_STRING_H_

#include <utility>
#include <vector>

#include "platform/automation/text.h"

namespace dorvak::runtime::adodb {

// The ODBC driver names the mapping aims at, as Debian's packages register them.
inline constexpr char16_t kSqliteDriver[] = u"SQLite3";
inline constexpr char16_t kPostgresDriver[] = u"PostgreSQL Unicode";
inline constexpr char16_t kMariaDbDriver[] = u"MariaDB Unicode";
inline constexpr char16_t kSqlServerDriver[] = u"FreeTDS";

struct OdbcTarget {
  Text odbc;     // for SQLDriverConnect
  Text secret;   // the password, to be kept out of every message
  Text display;  // the page's string without its password, for ConnectionString after Open
};

// Keyword/value pairs in order; a keyword given twice keeps its first value, as the driver
// manager does.
std::vector<std::pair<Text, Text>> ParseConnectionString(TextView s);

// Throws Failure (ADO's provider-not-found number) with what to use instead when the string
// names something this host cannot reach.
OdbcTarget MapConnectionString(TextView s);

}  // namespace dorvak::runtime::adodb

#endif  // DORVAK_RUNTIME_ADODB_CONNECTION_STRING_H_
