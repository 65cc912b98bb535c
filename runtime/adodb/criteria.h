// The criteria of Recordset.Filter and Recordset.Find ("Name = 'a''b' AND Size > 10",
// "Name LIKE 'up*'", "Added >= #12/1/2026#", "Owner = NULL"), and the comparison of two
// field values that they and Sort use.
#ifndef DORVAK_RUNTIME_ADODB_CRITERIA_H_
#define DORVAK_RUNTIME_ADODB_CRITERIA_H_

#include <functional>
#include <vector>

#include "platform/automation/variant.h"

namespace dorvak::runtime::adodb {

struct Clause {
  Text field;
  Text op;  // "=", "<>", "<", ">", "<=", ">=", "LIKE"
  Variant value;
};

// Clauses joined by AND, and those groups joined by OR (ADO gives neither precedence over
// the other; AND first is what its documentation's examples mean).
using Criteria = std::vector<std::vector<Clause>>;

// Throws ADO's invalid-argument failure for text that is not criteria.
Criteria ParseCriteria(TextView text);

// Negative, zero or positive; Null sorts first and equals only Null; numbers and dates
// compare by value, everything else as text without regard to letter case.
int CompareValues(const Variant& a, const Variant& b);

bool Matches(const Clause& clause, const Variant& value);

// Whether `text` fits a LIKE pattern with * or % for any run and _ or ? for one character.
bool LikeMatch(TextView text, TextView pattern);

}  // namespace dorvak::runtime::adodb

#endif  // DORVAK_RUNTIME_ADODB_CRITERIA_H_
