// The ODBC layer under the data-access objects: the process's one environment, handles that
// free themselves, and the driver's diagnostics turned into the failure a page sees (with
// each record's SQLSTATE kept for Connection.Errors).
#ifndef DORVAK_RUNTIME_ADODB_ODBC_H_
#define DORVAK_RUNTIME_ADODB_ODBC_H_

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/automation/failures.h"

namespace dorvak::runtime::adodb {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager's wide characters are UTF-16");

inline SQLWCHAR* Wide(Text& t) { return reinterpret_cast<SQLWCHAR*>(t.data()); }
inline const SQLWCHAR* Wide(const Text& t) { return reinterpret_cast<const SQLWCHAR*>(t.data()); }

// The environment (ODBC 3 behaviour), made on first use and kept for the process.
SQLHENV Environment();

// One diagnostic record as Connection.Errors shows it.
struct ErrorRecord {
  Long number = 0;
  Text description;
  Text source;
  Text sql_state;
  Long native_error = 0;
};

// The errors of the last operation on a connection, shared by the connection and the
// objects working over it.
using ErrorList = std::vector<ErrorRecord>;

// ADO's numbers for the failures it reports of its own.
namespace ado_errors {
// A failure the driver reported (E_FAIL).
inline constexpr Long kProvider = static_cast<Long>(0x80004005u);
inline constexpr FailureCode kInvalidArgument{static_cast<Long>(0x800A0BB9u),
    u"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another."};
inline constexpr FailureCode kNoCurrentRecord{static_cast<Long>(0x800A0BCDu),
    u"Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current record."};
inline constexpr FailureCode kItemNotFound{static_cast<Long>(0x800A0CC1u),
    u"Item cannot be found in the collection corresponding to the requested name or ordinal."};
inline constexpr FailureCode kNotSupported{static_cast<Long>(0x800A0CB3u),
    u"Current Recordset does not support this operation. This may be a limitation of the provider, or of the selected cursor type or lock type."};
inline constexpr FailureCode kObjectClosed{static_cast<Long>(0x800A0E78u),
    u"Operation is not allowed when the object is closed."};
inline constexpr FailureCode kObjectOpen{static_cast<Long>(0x800A0E79u),
    u"Operation is not allowed when the object is open."};
inline constexpr FailureCode kProviderNotFound{static_cast<Long>(0x800A0E7Au),
    u"Provider cannot be found. It may not be properly installed."};
inline constexpr FailureCode kNoCommandText{static_cast<Long>(0x800A0E7Du),
    u"The connection cannot be used to perform this operation. It is either closed or invalid in this context."};
inline constexpr FailureCode kIllegalOperation{static_cast<Long>(0x800A0C93u),
    u"Operation is not allowed in this context."};
}  // namespace ado_errors

// Reads the diagnostic records of `handle`. A record whose text holds `secret` (a password
// given in a connection string) has it replaced, so that it never reaches a page or a log.
ErrorList Diagnostics(SQLSMALLINT type, SQLHANDLE handle, const Text& secret = {});

// Whether these records say the connection is gone (SQLSTATE class 08, or a server that
// shut down), so that it must never be used again.
bool SaysConnectionLost(const ErrorList& errors);

// The failure a page sees for these records: ADO's provider error with the driver's texts
// and SQLSTATEs, after `operation` ("Connection.Open").
Failure DriverFailure(const ErrorList& errors, TextView operation);

// A statement handle that frees itself.
class Statement {
 public:
  explicit Statement(SQLHDBC dbc);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  SQLHSTMT get() const { return stmt_; }

 private:
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

inline bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

}  // namespace dorvak::runtime::adodb

#endif  // DORVAK_RUNTIME_ADODB_ODBC_H_
