// The data-access family of the host's own classes: ADODB.Connection, ADODB.Recordset and
// ADODB.Command (ADODB.Stream belongs to the stream family).
#ifndef DORVAK_RUNTIME_ADODB_ADODB_H_
#define DORVAK_RUNTIME_ADODB_ADODB_H_

#include <span>

#include "runtime/classes.h"

namespace dorvak::runtime {

std::span<const BuiltinClass> AdodbClasses();

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_ADODB_ADODB_H_
