// The mapping of connection strings as pages write them to what the driver manager reads.
#include "runtime/adodb/connection_string.h"

#include <gtest/gtest.h>

#include "platform/automation/failures.h"

namespace dorvak::runtime::adodb {
namespace {

// Checks the mapping through MapConnectionString alone, so the parser and the helpers are covered
// by their effect on the result. Accepted strings and refused ones each sit in a table that a loop
// walks, and a test between them looks at the separated password. A new form needs only a new row.
struct Mapping {
  const char16_t* given;
  const char16_t* odbc;
};

// The whole ODBC string is compared, so the order of keywords, their letter case and an added
// BoolsAsChar=0 all count. Rows with a server provider come out with the mapped names UID and PWD,
// while Driver rows keep the page's own Uid or User.
const Mapping kMappings[] = {
    {u"Driver={SQLite3};Database=/srv/site/data/app.db", u"Driver=SQLite3;Database=/srv/site/data/app.db"},
    {u"DSN=shop", u"DSN=shop"},
    {u"DSN=shop;UID=web;PWD=pa;ss", u"DSN=shop;UID=web;PWD=pa"},
    {u"Driver={PostgreSQL Unicode};Server=db;Port=5432;Database=shop;Uid=web;Pwd={p;w}",
     u"Driver=PostgreSQL Unicode;Server=db;Port=5432;Database=shop;Uid=web;Pwd={p;w};BoolsAsChar=0"},
    {u"Driver={PostgreSQL ANSI};Server=db;BoolsAsChar=1", u"Driver=PostgreSQL ANSI;Server=db;BoolsAsChar=1"},
    {u"Driver={MySQL ODBC 8.0 Unicode Driver};Server=db;Database=shop;User=web;Password=x",
     u"Driver=MariaDB Unicode;Server=db;Database=shop;User=web;Password=x"},
    {u"Driver={SQL Server};Server=sql01,1433;Database=shop;Uid=sa;Pwd=x",
     u"Driver=FreeTDS;Server=sql01;Port=1433;Database=shop;Uid=sa;Pwd=x"},
    {u"Driver={ODBC Driver 17 for SQL Server};Server=tcp:sql01;Database=shop",
     u"Driver=FreeTDS;Server=sql01;Database=shop"},
    {u"Provider=SQLOLEDB;Data Source=sql01,1500;Initial Catalog=shop;User ID=sa;Password=x",
     u"Driver=FreeTDS;Server=sql01;Port=1500;Database=shop;UID=sa;PWD=x"},
    {u"Provider=SQLNCLI11;Server=(local);Database=shop;Uid=sa;Pwd=x;Persist Security Info=False",
     u"Driver=FreeTDS;Server=127.0.0.1;Database=shop;UID=sa;PWD=x"},
    {u"Provider=MSOLEDBSQL;Data Source=sql01\\SHOP;Initial Catalog=shop;User ID=sa;Password=x",
     u"Driver=FreeTDS;Server=sql01\\SHOP;Database=shop;UID=sa;PWD=x"},
    {u"Provider=MSDASQL;Driver={SQLite3};Database=a.db", u"Driver=SQLite3;Database=a.db"},
    {u"Provider=MSDASQL.1;DSN=shop", u"DSN=shop"},
    {u"Provider=PostgreSQL OLE DB Provider;Data Source=db;Location=shop;User ID=web;Password=x",
     u"Driver=PostgreSQL Unicode;Server=db;Database=shop;UID=web;PWD=x;BoolsAsChar=0"},
    {u"Provider=MySQLProv;Data Source=db;Initial Catalog=shop;User Id=web;Password=x",
     u"Driver=MariaDB Unicode;Server=db;Database=shop;UID=web;PWD=x"},
    {u"  driver = {SQLite3} ; database = 'my file.db' ", u"driver=SQLite3;database=my file.db"},
};

TEST(ConnectionStringTest, PagesFormsBecomeOdbcStrings) {
  for (const Mapping& m : kMappings) {
    // Names the input in a failure message, since the rows share one EXPECT line.
    SCOPED_TRACE(ToUtf8(m.given));
    EXPECT_EQ(ToUtf8(MapConnectionString(m.given).odbc), ToUtf8(m.odbc));
  }
}

TEST(ConnectionStringTest, ThePasswordIsKeptApartAndLeftOutOfTheShownString) {
  OdbcTarget t = MapConnectionString(u"Provider=SQLOLEDB;Data Source=s;User ID=sa;Password=Top;Secret");
  EXPECT_EQ(ToUtf8(t.secret), "Top");
  EXPECT_EQ(ToUtf8(t.display), "Driver=FreeTDS;Server=s;UID=sa");
  // In braces the semicolon belongs to the password and }} stands for one brace, unlike the bare
  // Top;Secret above, which ends at the semicolon.
  t = MapConnectionString(u"Driver={PostgreSQL Unicode};Server=s;Pwd={a;b}}c}");
  EXPECT_EQ(ToUtf8(t.secret), "a;b}c");
  EXPECT_EQ(t.display.find(u"a;b"), Text::npos);
}

// One string that must be refused, with a piece of text its message has to contain.
struct Refusal {
  const char16_t* given;
  const char* says;
};

// The Access driver row expects the message about the database, not the one about the driver,
// because file names are tested before the driver name.
const Refusal kRefusals[] = {
    {u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\db\\shop.mdb", "Driver={SQLite3};Database="},
    {u"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=shop.accdb", "Driver={SQLite3};Database="},
    {u"Driver={Microsoft Access Driver (*.mdb)};DBQ=C:\\db\\shop.mdb", "Access database"},
    {u"Driver={SQLite3};Database=old.mdb", "Access database"},
    {u"Provider=SQLOLEDB;Data Source=s;Integrated Security=SSPI", "Windows authentication"},
    {u"Driver={SQL Server};Server=s;Trusted_Connection=Yes", "Windows authentication"},
    {u"Provider=OraOLEDB.Oracle;Data Source=x", "is not available on this host"},
    {u"Server=s;Database=d", "names no driver"},
};

TEST(ConnectionStringTest, WhatCannotWorkHereIsRefusedWithWhatToUseInstead) {
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(ToUtf8(r.given));
    try {
      MapConnectionString(r.given);
      // Reached only when nothing was thrown; without it an accepted string would pass the test.
      ADD_FAILURE() << "accepted";
    } catch (const Failure& f) {
      // The low word, 0xE7A, is adErrProviderNotFound in the constants table. The cast turns the
      // unsigned literal into the type of Number.
      EXPECT_EQ(f.Number, static_cast<Long>(0x800A0E7Au));
      EXPECT_NE(ToUtf8(f.Description).find(r.says), std::string::npos) << ToUtf8(f.Description);
    }
  }
}

}  // namespace
}  // namespace dorvak::runtime::adodb
