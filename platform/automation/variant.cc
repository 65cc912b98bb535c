// Variant construction and the runtime's conversions.
#include "platform/automation/variant.h"

#include <charconv>
#include <cmath>
#include <string>

#include "platform/automation/dates.h"
#include "platform/automation/dispatch.h"

namespace dorvak {

const char16_t* VarTypeName(VarType t) {
  switch (t) {
    case VarType::kEmpty: return u"Empty";
    case VarType::kNull: return u"Null";
    case VarType::kInteger: return u"Integer";
    case VarType::kLong: return u"Long";
    case VarType::kSingle: return u"Single";
    case VarType::kDouble: return u"Double";
    case VarType::kCurrency: return u"Currency";
    case VarType::kDate: return u"Date";
    case VarType::kByte: return u"Byte";
    case VarType::kArray: return u"Variant()";
    case VarType::kString: return u"String";
    case VarType::kObject: return u"Object";
    case VarType::kError: return u"Error";
    case VarType::kBoolean: return u"Boolean";
    case VarType::kVariant: return u"Variant";
    case VarType::kUnknown: return u"Unknown";
    case VarType::kByteArray: return u"Byte()";
    case VarType::kByRef: return u"ByRef";
  }
  return u"?";
}

// Object and Unknown share the Ref<Unknown> storage form; only the tag records that this one
// really holds a Dispatch, which dispatch_value relies on.
Variant::Variant(Ref<Dispatch> v) : type_(VarType::kObject), value_(Ref<Unknown>(std::move(v))) {}

Variant Variant::Int16(Integer v) {
  Variant r(VarType::kInteger);
  // Widened to Long because readers fetch Byte, Integer, Long and Boolean alike with
  // std::get<Long>.
  r.value_ = static_cast<Long>(v);
  return r;
}

Variant Variant::Bool(bool v) {
  Variant r(VarType::kBoolean);
  r.value_ = static_cast<Long>(v ? kTrue : kFalse);
  return r;
}

Variant Variant::FromUnknown(Ref<Unknown> v) {
  Variant r(VarType::kUnknown);
  r.value_ = std::move(v);
  return r;
}

Variant Variant::Byte(uint8_t v) {
  Variant r(VarType::kByte);
  r.value_ = static_cast<Long>(v);
  return r;
}

Variant Variant::Single(float v) {
  Variant r(VarType::kSingle);
  r.value_ = static_cast<double>(v);
  return r;
}

Variant Variant::Currency(double v) {
  // The negated comparison also catches NaN, which compares false with everything.
  if (!(std::fabs(v) < 922337203685477.0)) Raise(failures::kOverflow);
  Variant r(VarType::kCurrency);
  // Scales, rounds to a whole number of ten-thousandths and scales back: 0.03125 becomes 312.5,
  // then 312, and is kept as 0.0312.
  r.value_ = RoundHalfEven(v * 10000.0) / 10000.0;
  return r;
}

Variant Variant::Date(double serial) {
  if (!SerialInRange(serial)) Raise(failures::kOverflow);
  Variant r(VarType::kDate);
  r.value_ = serial;
  return r;
}

// Copies of the resulting Variant share one SafeArray, so a change to an item through one copy
// shows in the others.
Variant Variant::Array(std::shared_ptr<SafeArray> v) {
  Variant r(VarType::kArray);
  r.value_ = std::move(v);
  return r;
}

// Adds up each zero-based index times the size of the dimensions before it. With lower bounds {1,
// 0} and counts {3, 4}, index {2, 3} gives 1 * 1 + 3 * 3 = 10.
size_t SafeArray::Offset(const Long* index, size_t n) const {
  if (n != count.size()) Raise(failures::kSubscript);
  size_t offset = 0;
  size_t stride = 1;
  for (size_t d = 0; d < n; ++d) {
    // The subtraction is done in 64 bits, since a large index less a negative lower bound may not
    // fit a Long.
    int64_t at = static_cast<int64_t>(index[d]) - lower[d];
    if (at < 0 || at >= count[d]) Raise(failures::kSubscript);
    offset += static_cast<size_t>(at) * stride;
    stride *= static_cast<size_t>(count[d]);
  }
  return offset;
}

Variant Variant::ByRef(Variant* target) {
  Variant r(VarType::kByRef);
  // Resolves the target first, so a reference made from another reference points straight at the
  // final value. The pointer is not owned: that value must outlive this Variant and stay where it
  // is.
  r.value_ = &target->Deref();
  return r;
}

bool Variant::IsNumeric() const {
  switch (type_) {
    case VarType::kByte:
    case VarType::kInteger:
    case VarType::kLong:
    case VarType::kSingle:
    case VarType::kDouble:
    case VarType::kCurrency:
    case VarType::kBoolean:
      return true;
    default:
      return false;
  }
}

Dispatch* Variant::dispatch_value() const {
  if (type_ != VarType::kObject) return nullptr;
  // The downcast holds because the Object tag is set only by the constructor that takes a
  // Ref<Dispatch>. An Unknown must go through ToDispatch, which asks the object for the interface.
  return static_cast<Dispatch*>(std::get<Ref<Unknown>>(value_).get());
}

// nearbyint follows the thread's floating-point rounding mode; half-to-even is the default mode,
// giving 2 for 2.5 and 4 for 3.5.
double RoundHalfEven(double v) { return std::nearbyint(v); }

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A number written as text: blanks around it, an optional sign, digits with an optional
// fraction and exponent. Anything else is a type mismatch; a magnitude too large for a
// Double is an overflow, one too small is zero.
// "&H1F" and "&O17" (or "&17"): up to 16 bits read as an Integer (&HFFFF is -1), up to
// 32 as a Long, as the runtime reads a number written that way.
bool ParseRadix(const std::string& ascii, double* out) {
  // A false result leaves the text to the decimal parser; a lone "&" then fails there for want of
  // digits.
  if (ascii.size() < 2 || ascii[0] != '&') return false;
  size_t i = 1;
  int base = 8;
  if (ascii[i] == 'h' || ascii[i] == 'H') base = 16, ++i;
  else if (ascii[i] == 'o' || ascii[i] == 'O') ++i;
  if (i == ascii.size()) Raise(failures::kTypeMismatch);
  // The result's width is chosen by value and not by digit count: &H0000FFFF is -1 too, while
  // &H10000 is 65536.
  uint64_t v = 0;
  for (; i < ascii.size(); ++i) {
    char c = ascii[i];
    // 99 exceeds both bases, so the one test below rejects stray characters as well as an 8 in an
    // octal number.
    int d = IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
    if (d >= base) Raise(failures::kTypeMismatch);
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Checking after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit accumulator cannot wrap however long the text is.
    if (v > 0xFFFFFFFFull) Raise(failures::kOverflow);
  }
  *out = v <= 0xFFFF ? static_cast<int16_t>(static_cast<uint16_t>(v)) : static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

// The grammar is checked by hand before from_chars runs, because from_chars would also accept
// "inf" and "nan" and would stop quietly at trailing text.
double ParseNumber(const Text& text) {
  std::string ascii;
  for (char16_t c : Trim(text)) {
    if (c > 0x7F) Raise(failures::kTypeMismatch);
    ascii.push_back(static_cast<char>(c));
  }
  double radix = 0;
  if (ParseRadix(ascii, &radix)) return radix;
  size_t i = 0;
  if (i < ascii.size() && (ascii[i] == '-' || ascii[i] == '+')) ++i;
  size_t digits = 0;
  while (i < ascii.size() && IsDigit(ascii[i])) ++i, ++digits;
  if (i < ascii.size() && ascii[i] == '.') {
    ++i;
    while (i < ascii.size() && IsDigit(ascii[i])) ++i, ++digits;
  }
  // Digits on either side of the point count together, so "5." and ".5" pass while "." and "-"
  // fail. Blank text fails here too, unlike an Empty value, which converts to 0.
  if (digits == 0) Raise(failures::kTypeMismatch);
  if (i < ascii.size() && (ascii[i] == 'e' || ascii[i] == 'E')) {
    size_t e = i + 1;
    if (e < ascii.size() && (ascii[e] == '-' || ascii[e] == '+')) ++e;
    size_t exp_digits = 0;
    while (e < ascii.size() && IsDigit(ascii[e])) ++e, ++exp_digits;
    if (exp_digits == 0) Raise(failures::kTypeMismatch);
    i = e;
  }
  if (i != ascii.size()) Raise(failures::kTypeMismatch);
  // from_chars takes no leading "+" and follows no locale.
  const char* first = ascii.data() + (ascii[0] == '+' ? 1 : 0);
  double value = 0;
  auto [end, error] = std::from_chars(first, ascii.data() + ascii.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Too small a magnitude is zero; too large an overflow.
    size_t e = ascii.find_first_of("eE");
    if (e == std::string::npos || ascii[e + 1] != '-') Raise(failures::kOverflow);
    return ascii[0] == '-' ? -0.0 : 0.0;
  }
  if (error != std::errc() || end != ascii.data() + ascii.size()) Raise(failures::kTypeMismatch);
  return value;
}

Text DoubleText(double v) {
  if (std::isnan(v)) return u"NaN";
  if (std::isinf(v)) return v > 0 ? u"Infinity" : u"-Infinity";
  // Whole values print as integers, which also turns negative zero into "0"; the bound keeps the
  // cast well inside int64_t.
  if (v == std::trunc(v) && std::fabs(v) < 1e15) return DecimalText(static_cast<int64_t>(v));
  // Fifteen significant digits in the shorter of fixed and exponent form, "E" upper-case.
  char buf[40];
  char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15).ptr;
  Text out(buf, end);
  for (char16_t& c : out) c = c == u'e' ? u'E' : c;
  return out;
}

// Seven significant digits, as a Single prints.
Text SingleText(double v) {
  // From 1e7 on, whole values need more than seven digits and take the exponent form: 12345678
  // prints as 1.234568E+07.
  if (v == std::trunc(v) && std::fabs(v) < 1e7) return DecimalText(static_cast<int64_t>(v));
  char buf[40];
  char* end = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::general, 7).ptr;
  Text out(buf, end);
  for (char16_t& c : out) c = c == u'e' ? u'E' : c;
  return out;
}

// Currency: up to four decimals, no exponent.
Text CurrencyText(double v) {
  char buf[48];
  // Fixed form always writes four decimals, so the trailing zeros go first and then a bare point:
  // "2.5000" becomes "2.5" and "100.0000" becomes "100". The point stops the loop before it
  // reaches zeros of the whole part.
  char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4).ptr;
  while (end > buf && end[-1] == '0') --end;
  if (end > buf && end[-1] == '.') --end;
  char* begin = buf;
  // A negative zero is reduced to "-0" by the trimming; dropping the sign prints it as "0".
  if (end - begin == 2 && begin[0] == '-' && begin[1] == '0') ++begin;
  return Text(begin, end);
}

Long DoubleToLong(double v) {
  double r = RoundHalfEven(v);
  // The range is tested after rounding, so 2147483647.4 still fits and 2147483647.5 overflows. NaN
  // fails the test as well.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) Raise(failures::kOverflow);
  return static_cast<Long>(r);
}

}  // namespace

Text Variant::ToText() const {
  const Variant& v = Deref();
  switch (v.type_) {
    case VarType::kEmpty: return Text();
    case VarType::kNull: Raise(failures::kInvalidNull);
    case VarType::kByte:
    case VarType::kInteger:
    case VarType::kLong: return DecimalText(std::get<Long>(v.value_));
    case VarType::kBoolean: return std::get<Long>(v.value_) ? u"True" : u"False";
    case VarType::kDouble: return DoubleText(std::get<double>(v.value_));
    case VarType::kSingle: return SingleText(std::get<double>(v.value_));
    case VarType::kCurrency: return CurrencyText(std::get<double>(v.value_));
    case VarType::kDate: return DateText(std::get<double>(v.value_));
    case VarType::kString: return std::get<Text>(v.value_);
    // A null object raises "object not set" in DefaultValue; a default member that is itself an
    // object is followed further.
    case VarType::kObject: return DefaultValue(v.dispatch_value()).ToText();
    default: Raise(failures::kTypeMismatch);
  }
}

double Variant::ToDouble() const {
  const Variant& v = Deref();
  switch (v.type_) {
    case VarType::kEmpty: return 0;
    case VarType::kNull: Raise(failures::kInvalidNull);
    case VarType::kByte:
    case VarType::kInteger:
    case VarType::kLong:
    // Booleans are held as numbers, so True converts to -1.
    case VarType::kBoolean: return std::get<Long>(v.value_);
    case VarType::kSingle:
    case VarType::kDouble:
    case VarType::kCurrency:
    case VarType::kDate: return std::get<double>(v.value_);
    case VarType::kString: return ParseNumber(std::get<Text>(v.value_));
    case VarType::kObject: return DefaultValue(v.dispatch_value()).ToDouble();
    default: Raise(failures::kTypeMismatch);
  }
}

Long Variant::ToLong() const {
  const Variant& v = Deref();
  switch (v.type_) {
    case VarType::kByte:
    case VarType::kInteger:
    case VarType::kLong:
    case VarType::kBoolean: return std::get<Long>(v.value_);
    // Text and fractions are read as a Double and then rounded, so "2.5" gives 2 and "3.5" gives
    // 4.
    default: return DoubleToLong(v.ToDouble());
  }
}

Integer Variant::ToInteger() const {
  Long l = ToLong();
  if (l < -32768 || l > 32767) Raise(failures::kOverflow);
  return static_cast<Integer>(l);
}

Boolean Variant::ToBoolean() const {
  const Variant& v = Deref();
  // The words are matched without regard to case or surrounding blanks. Other text must parse as a
  // number, so "0" is False and "abc" is a type mismatch.
  if (v.type_ == VarType::kString) {
    Text lowered = Lower(Trim(std::get<Text>(v.value_)));
    if (lowered == u"true") return kTrue;
    if (lowered == u"false") return kFalse;
  }
  return ToBooleanValue(v.ToDouble() != 0);
}

ByteString Variant::ToBytes() const {
  const Variant& v = Deref();
  // Only a byte array qualifies; text is not encoded into bytes here.
  if (v.type_ == VarType::kByteArray) return std::get<ByteString>(v.value_);
  if (v.type_ == VarType::kNull) Raise(failures::kInvalidNull);
  Raise(failures::kTypeMismatch);
}

Ref<Dispatch> Variant::ToDispatch() const {
  const Variant& v = Deref();
  if (v.type_ == VarType::kObject) return Ref<Dispatch>(v.dispatch_value());
  if (v.type_ == VarType::kUnknown) {
    Ref<Unknown> u(v.unknown_value());
    // A null Unknown counts as Nothing and gives a null reference, whereas a live object without
    // the Dispatch interface falls through to the type mismatch.
    if (!u) return Ref<Dispatch>();
    Ref<Dispatch> d = u.As<Dispatch>();
    if (d) return d;
  }
  Raise(failures::kTypeMismatch);
}

Variant DefaultValue(Dispatch* object) {
  if (object == nullptr) Raise(failures::kObjectNotSet);
  return InvokeOrThrow(object, kDispIdValue, kDispatchPropertyGet, {});
}

}  // namespace dorvak
