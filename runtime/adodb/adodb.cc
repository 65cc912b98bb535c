// The family's table of program identifiers.
#include "runtime/adodb/adodb.h"

#include "runtime/adodb/command.h"

namespace dorvak::runtime {
namespace {

// Pairs each program identifier with a function that makes a new object of its class, returned as
// a Dispatch so that one table holds them all.
template <class T>
Ref<Dispatch> Make() {
  return Ref<Dispatch>(MakeRef<T>());
}

// A plain identifier and its ".6.0" form share one maker.
constexpr BuiltinClass kClasses[] = {
    {u"ADODB.Connection", Make<adodb::Connection>},
    {u"ADODB.Connection.6.0", Make<adodb::Connection>},
    {u"ADODB.Recordset", Make<adodb::Recordset>},
    {u"ADODB.Recordset.6.0", Make<adodb::Recordset>},
    {u"ADODB.Command", Make<adodb::Command>},
    {u"ADODB.Command.6.0", Make<adodb::Command>},
    {u"ADODB.Parameter", Make<adodb::Parameter>},
};

}  // namespace

std::span<const BuiltinClass> AdodbClasses() { return kClasses; }

}  // namespace dorvak::runtime
