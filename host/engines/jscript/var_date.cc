// Variant Dates: Pointer-class objects (typeof "date", see duktape_config.cmake) with a
// prototype of their own in the environment's stash.
#include "host/engines/jscript/var_date.h"

#include <cmath>
#include <ctime>

#include "platform/automation/dates.h"

namespace dorvak::host::jscript {

namespace {

constexpr const char* kPrototypeKey = DUK_HIDDEN_SYMBOL("varDatePrototype");

// The prototype's methods besides valueOf and toString: those of Date, each on a script
// Date of the same time, so that pages written for this host, where such a value was a
// Date, still read it (and instanceof Date holds).
constexpr char kDelegates[] = R"((function (proto, valueOf, toString) {
  Object.getOwnPropertyNames(Date.prototype).forEach(function (name) {
    var method = Date.prototype[name];
    if (name === "constructor" || typeof method !== "function") return;
    proto[name] = function () { return method.apply(new Date(valueOf.call(this)), arguments); };
  });
  proto.valueOf = valueOf;
  proto.toString = toString;
}))";

double SerialOfThis(duk_context* ctx) {
  double serial = 0;
  duk_push_this(ctx);
  if (!GetVarDate(ctx, -1, &serial)) (void)duk_type_error(ctx, "not a date");
  duk_pop(ctx);
  return serial;
}

// valueOf: the time value, so that new Date(d), d - 0 and comparisons read it.
duk_ret_t ValueOf(duk_context* ctx) {
  PushScriptDate(ctx, SerialOfThis(ctx));
  duk_get_prop_string(ctx, -1, "getTime");
  duk_swap_top(ctx, -2);
  duk_call_method(ctx, 0);
  return 1;
}

// toString: as the script Date of the same time writes itself.
duk_ret_t ToString(duk_context* ctx) {
  PushScriptDate(ctx, SerialOfThis(ctx));
  duk_get_prop_string(ctx, -1, "toString");
  duk_swap_top(ctx, -2);
  duk_call_method(ctx, 0);
  return 1;
}

// Date.prototype.getVarDate: the local time of a script Date, to the second; null for an
// invalid date.
duk_ret_t GetVarDateOfDate(duk_context* ctx) {
  duk_push_this(ctx);
  if (!duk_is_object(ctx, -1)) return duk_type_error(ctx, "getVarDate needs a Date");
  duk_get_prop_string(ctx, -1, "getTime");
  duk_swap_top(ctx, -2);
  duk_call_method(ctx, 0);
  const double ms = duk_get_number_default(ctx, -1, NAN);
  if (!std::isfinite(ms)) {
    duk_push_null(ctx);
    return 1;
  }
  const auto seconds = static_cast<time_t>(std::floor(ms / 1000));
  struct tm t;
  localtime_r(&seconds, &t);
  PushVarDate(ctx, CombineSerial(SerialOfDay(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday),
                                 SerialOfTime(t.tm_hour, t.tm_min, t.tm_sec)));
  return 1;
}

}  // namespace

void PushScriptDate(duk_context* ctx, double serial) {
  DateParts p = PartsOf(serial);
  duk_get_global_string(ctx, "Date");
  for (int part : {p.year, p.month - 1, p.day, p.hour, p.minute, p.second}) duk_push_int(ctx, part);
  duk_new(ctx, 6);
}

void PushVarDate(duk_context* ctx, double serial) {
  duk_push_pointer(ctx, nullptr);
  duk_to_object(ctx, -1);
  duk_push_global_stash(ctx);
  if (!duk_get_prop_string(ctx, -1, kPrototypeKey)) {
    duk_pop(ctx);
    duk_push_object(ctx);
    duk_get_global_string(ctx, "Date");
    duk_get_prop_string(ctx, -1, "prototype");
    duk_set_prototype(ctx, -3);
    duk_pop(ctx);
    duk_eval_string(ctx, kDelegates);
    duk_dup(ctx, -2);
    duk_push_c_function(ctx, ValueOf, 0);
    duk_push_c_function(ctx, ToString, 0);
    duk_call(ctx, 3);
    duk_pop(ctx);
    duk_dup_top(ctx);
    duk_put_prop_string(ctx, -3, kPrototypeKey);
  }
  duk_remove(ctx, -2);  // the stash
  duk_set_prototype(ctx, -2);
  duk_push_number(ctx, serial);
  duk_put_prop_string(ctx, -2, kVarDateKey);
}

bool GetVarDate(duk_context* ctx, duk_idx_t index, double* serial) {
  if (!duk_is_object(ctx, index)) return false;
  const bool found = duk_get_prop_string(ctx, index, kVarDateKey) && duk_is_number(ctx, -1);
  if (found) *serial = duk_get_number(ctx, -1);
  duk_pop(ctx);
  return found;
}

void InstallVarDates(duk_context* ctx) {
  duk_get_global_string(ctx, "Date");
  duk_get_prop_string(ctx, -1, "prototype");
  duk_push_c_function(ctx, GetVarDateOfDate, 0);
  duk_put_prop_string(ctx, -2, "getVarDate");
  duk_pop_2(ctx);
}

}  // namespace dorvak::host::jscript
