// VBScript's operators.
#include "host/engines/vbscript/operators.h"

#include <cmath>
#include <limits>

#include "host/engines/vbscript/locale.h"
#include "platform/automation/dispatch.h"

namespace dorvak::host::vbscript {

namespace {

// The numeric types in the order in which a result grows.
enum Rank : int { kByte, kInteger, kLong, kSingle, kDouble, kCurrency, kDate };

// An operand reduced to its rank and a double. A double holds any Long exactly, so whole-number
// results are exact until they outgrow a double's 53 bits.
struct Number {
  Rank rank;
  double value;
};

// Callers deal with Null first; here it would end in the default branch as a type mismatch. Empty
// counts as Integer 0 and a text as a Double, so "3" * 2 is the Double 6.
Number ToNumber(const Variant& v) {
  switch (v.type()) {
    case VarType::kEmpty: return {kInteger, 0};
    case VarType::kBoolean:
    case VarType::kInteger: return {kInteger, static_cast<double>(v.long_value())};
    case VarType::kByte: return {kByte, static_cast<double>(v.long_value())};
    case VarType::kLong: return {kLong, static_cast<double>(v.long_value())};
    case VarType::kSingle: return {kSingle, v.double_value()};
    case VarType::kDouble: return {kDouble, v.double_value()};
    case VarType::kCurrency: return {kCurrency, v.double_value()};
    case VarType::kDate: return {kDate, v.double_value()};
    case VarType::kString: {
      double d = 0;
      // The locale's reading comes first: under 1046 "2,5" is 2.5. Where it declines, the ordinary
      // conversion decides and its failure goes to the caller.
      return {kDouble, LocaleNumber(v.text_value(), &d) ? d : v.ToDouble()};
    }
    default: Raise(failures::kTypeMismatch);
  }
}

// The value in the smallest type from `rank` up that holds it.
Variant Fit(Rank rank, double v) {
  // The whole-number cases fall through to the next wider type. Bytes 200 + 100 give 300, past
  // 255, so an Integer; 5 - 10 gives -5, also an Integer. A result beyond a Long ends as a Double.
  switch (rank) {
    case kByte:
      if (v >= 0 && v <= 255) return Variant::Byte(static_cast<uint8_t>(v));
      [[fallthrough]];
    case kInteger:
      if (v >= -32768 && v <= 32767) return Variant::Int16(static_cast<Integer>(v));
      [[fallthrough]];
    case kLong:
      if (v >= -2147483648.0 && v <= 2147483647.0) return Variant(static_cast<Long>(v));
      return Variant(v);
    case kSingle:
      if (std::fabs(v) <= std::numeric_limits<float>::max() || !std::isfinite(v)) {
        return Variant::Single(static_cast<float>(v));
      }
      return Variant(v);
    case kDouble:
      if (!std::isfinite(v)) Raise(failures::kOverflow);
      return Variant(v);
    case kCurrency: return Variant::Currency(v);
    case kDate: return Variant::Date(v);
  }
  return Variant(v);
}

Rank Wider(Rank a, Rank b) {
  // The enum puts Currency above Single and Double, so a plain maximum would pick it; mixed with
  // either of them the result is a Double instead.
  if ((a == kCurrency && (b == kSingle || b == kDouble)) || (b == kCurrency && (a == kSingle || a == kDouble))) {
    return kDouble;
  }
  return a > b ? a : b;
}

Long RoundToLong(const Variant& v) {
  if (v.IsEmpty()) return 0;
  return v.ToLong();
}

bool IsSmall(const Variant& v) {
  VarType t = v.type();
  return t == VarType::kEmpty || t == VarType::kBoolean || t == VarType::kInteger || t == VarType::kByte;
}

// Logic operands: a Boolean stays one; a text "True"/"False" counts as one.
struct Logic {
  bool boolean;
  int64_t bits;
};

// A text that spells a Boolean: "True", "False", "#TRUE#", "#FALSE#", in any case.
bool BooleanText(const Variant& v, bool* value) {
  if (v.type() != VarType::kString) return false;
  Text lowered = Lower(Trim(v.text_value()));
  if (lowered == u"true" || lowered == u"#true#") return *value = true, true;
  if (lowered == u"false" || lowered == u"#false#") return *value = false, true;
  return false;
}

// True is -1, all bits set, so the bitwise operators serve Booleans as well: True And False is -1
// & 0 = 0.
Logic ToLogic(const Variant& v) {
  if (v.type() == VarType::kBoolean) return {true, v.long_value()};
  bool b = false;
  if (BooleanText(v, &b)) return {true, b ? -1 : 0};
  return {false, v.IsEmpty() ? 0 : v.ToLong()};
}

Variant LogicResult(bool boolean, bool small, int64_t bits) {
  if (boolean) return Variant::Bool(bits != 0);
  if (small) return Variant::Int16(static_cast<Integer>(bits));
  return Variant(static_cast<Long>(bits));
}

// An Integer or a Long (and the types that act as an Integer here: Empty, Boolean).
bool IsWhole(const Variant& v) { return IsSmall(v) ? v.type() != VarType::kByte : v.type() == VarType::kLong; }
int64_t WholeValue(const Variant& v) { return v.IsEmpty() ? 0 : v.long_value(); }

Variant Arithmetic(Op op, const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return Variant::Null();
  if (op == Op::kAdd && a.IsText() && b.IsText()) return Variant(JoinTexts(a.text_value(), b.text_value()));
  // Bytes stay out of this path, since their result may be a Byte, which the kernel does not
  // produce. When the kernel declines, for 2147483647 + 1 say, the code below goes on and Fit
  // makes the sum a Double.
  if (IsWhole(a) && IsWhole(b)) {
    int64_t r;
    bool small;
    if (WholeArithmetic(op, WholeValue(a), IsSmall(a), WholeValue(b), IsSmall(b), &r, &small)) {
      return small ? Variant::Int16(static_cast<Integer>(r)) : Variant(static_cast<Long>(r));
    }
  }
  if (op == Op::kIntDiv || op == Op::kMod) {
    Long x = RoundToLong(a), y = RoundToLong(b);
    if (y == 0) Raise(failures::kDivisionByZero);
    // Rounded to Longs, with y not 0: the kernel's result always fits.
    int64_t r = 0;
    bool small = false;
    bool both_small = IsSmall(a) && IsSmall(b);
    WholeArithmetic(op, x, both_small, y, both_small, &r, &small);
    return small ? Variant::Int16(static_cast<Integer>(r)) : Variant(static_cast<Long>(r));
  }
  // A false from the kernel means another operator or a result that is not finite; the general
  // rules below then compute it again, and Fit raises the overflow.
  if (IsDoubleOperands(a, b)) {
    double r;
    if (DoubleArithmetic(op, DoubleOperand(a), DoubleOperand(b), &r)) {
      return Variant(r);
    }
  }
  Number x = ToNumber(a), y = ToNumber(b);
  switch (op) {
    case Op::kPow: {
      double r = std::pow(x.value, y.value);
      // A negative base with a fractional exponent, such as (-8) ^ 0.5, has no real result: pow
      // gives NaN.
      if (std::isnan(r) && !std::isnan(x.value)) Raise(failures::kInvalidCall);
      return Fit(kDouble, r);
    }
    case Op::kDiv: {
      // 0 / 0 is an overflow, 1 / 0 a division by zero.
      if (y.value == 0) Raise(x.value == 0 ? failures::kOverflow : failures::kDivisionByZero);
      // A Single comes out when one side is a Single and neither ranks higher; otherwise a Double,
      // so 6 / 3 on Integers is the Double 2. Currency is settled on the next line.
      Rank r = (x.rank == kSingle || y.rank == kSingle) && x.rank <= kSingle && y.rank <= kSingle ? kSingle : kDouble;
      if (x.rank == kCurrency || y.rank == kCurrency) r = Wider(x.rank == kDate ? kDouble : x.rank, y.rank);
      return Fit(r == kDate ? kDouble : r, x.value / y.value);
    }
    case Op::kAdd:
    case Op::kSub: {
      Rank r = Wider(x.rank, y.rank);
      // Two dates subtract to a plain count of days, while a date plus 1 stays a date.
      if (r == kDate && op == Op::kSub && x.rank == kDate && y.rank == kDate) r = kDouble;
      double v = op == Op::kAdd ? x.value + y.value : x.value - y.value;
      return Fit(r, v);
    }
    case Op::kMul: {
      Rank r = Wider(x.rank, y.rank);
      if (r == kDate) r = kDouble;
      return Fit(r, x.value * y.value);
    }
    default: break;
  }
  Raise(failures::kInternal);
}

// The text of an operand for "&": Null and Empty are "".
Text ConcatText(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return Text();
  return LocaleText(v);
}

bool IsNumberLike(const Variant& v) { return v.IsNumeric() || v.type() == VarType::kDate; }

// The number a text spells, if it spells one.
bool NumberOf(const Variant& text, double* out) {
  try {
    *out = text.ToDouble();
    return true;
  } catch (const Failure&) {
    return false;
  }
}

}  // namespace

Variant Operand(const Variant& v) {
  const Variant& d = v.Deref();
  if (d.type() == VarType::kObject) return DefaultValue(d.dispatch_value());
  return d;
}

bool ToTruth(const Variant& value) {
  Variant v = Operand(value);
  bool b = false;
  if (BooleanText(v, &b)) return b;
  return v.ToBoolean() != 0;
}

bool Truth(const Variant& value) {
  Variant v = Operand(value);
  if (v.IsNull()) return false;
  // v goes on rather than value, so an object's default member is not read a second time.
  return ToTruth(v);
}

Variant Concat(const Variant& av, const Variant& bv) {
  Variant a = Operand(av), b = Operand(bv);
  // Both Null gives Null; one Null beside a text counts as "", so Null & "a" is "a".
  if (a.IsNull() && b.IsNull()) return Variant::Null();
  if (a.IsBytes() || b.IsBytes()) {
    // Byte strings join as bytes; a text brings its two bytes a character.
    std::string bytes;
    for (const Variant* v : {&a, &b}) {
      if (v->IsBytes()) {
        bytes += v->bytes_value().view();
      } else {
        for (char16_t c : ConcatText(*v)) {
          // Low byte first, as in UTF-16LE: "A" adds the bytes 41 and 00 (hexadecimal).
          bytes.push_back(static_cast<char>(c & 0xFF));
          bytes.push_back(static_cast<char>(c >> 8));
        }
      }
    }
    // The limit counts characters, and two bytes stand for one.
    CheckLength(bytes.size() / 2);
    return Variant(ByteString::Copy(bytes));
  }
  if (a.IsText() && b.IsText()) return Variant(JoinTexts(a.text_value(), b.text_value()));
  return Variant(JoinTexts(ConcatText(a), ConcatText(b)));
}

int Compare(const Variant& av, const Variant& bv, bool a_literal, bool b_literal, bool* null, bool text) {
  Variant a = Operand(av), b = Operand(bv);
  *null = false;
  if (a.IsNull() || b.IsNull()) {
    *null = true;
    return 0;
  }
  if (a.IsEmpty() && b.IsEmpty()) return 0;
  auto texts = [&](const Text& x, const Text& y) { return text ? Order(Lower(x), Lower(y)) : Order(x, y); };
  if (a.IsText() && b.IsText()) return texts(a.text_value(), b.text_value());
  // Empty takes the other side's kind: "" beside a text, 0 beside a number, so Empty equals both
  // "" and 0.
  if (a.IsEmpty()) return b.IsText() ? texts(Text(), b.text_value()) : Order(0.0, ToNumber(b).value);
  if (b.IsEmpty()) return a.IsText() ? texts(a.text_value(), Text()) : Order(ToNumber(a).value, 0.0);
  if (IsNumberLike(a) && IsNumberLike(b)) {
    // A Single meets the other side at its own precision: CSng(0.1) = 0.1.
    if (a.type() == VarType::kSingle || b.type() == VarType::kSingle) {
      return Order(static_cast<float>(a.ToDouble()), static_cast<float>(b.ToDouble()));
    }
    return Order(a.ToDouble(), b.ToDouble());
  }
  // A number and a text: beside a number written in the page, a text that spells a number
  // is that number; beside a text written in the page, the number is its text; else (and
  // where the text spells no number) a number is less than any text.
  if (IsNumberLike(a) && b.IsText()) {
    double y = 0;
    // With 10 = x and x holding "10", the literal makes the text a number and the result is 0. If
    // neither side is a literal, the -1 below puts 10 before "10".
    if (a_literal && NumberOf(b, &y)) return Order(a.ToDouble(), y);
    if (b_literal && !a_literal) return texts(a.ToText(), b.text_value());
    return -1;
  }
  if (a.IsText() && IsNumberLike(b)) {
    double x = 0;
    // Mirrors the branch above; a change to one must be made in both, or a < b and b > a would
    // disagree.
    if (b_literal && NumberOf(a, &x)) return Order(x, b.ToDouble());
    if (a_literal && !b_literal) return texts(a.text_value(), b.ToText());
    return 1;
  }
  Raise(failures::kTypeMismatch);
}

Variant UnaryOp(Op op, const Variant& value) {
  Variant v = Operand(value);
  if (v.IsNull()) return v;
  if (op == Op::kNot) {
    // Not True is ~(-1) = 0, hence False; Not 5 is -6, an Integer.
    Logic l = ToLogic(v);
    return LogicResult(l.boolean, IsSmall(v), ~l.bits);
  }
  Number n = ToNumber(v);
  if (v.IsEmpty()) return Variant::Int16(0);
  // A negated Byte is never a Byte, whose range has no negatives. From Integer up Fit widens as
  // needed, so -(-32768) becomes the Long 32768.
  if (n.rank == kByte) n.rank = kInteger;
  return Fit(n.rank, -n.value);
}

Variant BinaryOp(Op op, const Variant& av, const Variant& bv, bool a_literal, bool b_literal) {
  // Handled before Operand, which would replace an object by its default value and lose its
  // identity.
  if (op == Op::kIs) {
    const Variant& a = av.Deref();
    const Variant& b = bv.Deref();
    if (!a.IsObject() || !b.IsObject()) Raise(failures::kObjectRequired);
    return Variant::Bool(a.unknown_value() == b.unknown_value());
  }
  if (op == Op::kConcat) return Concat(av, bv);
  Variant a = Operand(av), b = Operand(bv);
  switch (op) {
    case Op::kEq:
    case Op::kNe:
    case Op::kLt:
    case Op::kGt:
    case Op::kLe:
    case Op::kGe: {
      bool null = false;
      int c = Compare(a, b, a_literal, b_literal, &null);
      if (null) return Variant::Null();
      return Variant::Bool(Holds(op, c));
    }
    case Op::kAnd:
    case Op::kOr:
    case Op::kXor:
    case Op::kEqv:
    case Op::kImp: {
      bool small = IsSmall(a) && IsSmall(b);
      if (a.IsNull() || b.IsNull()) {
        // Null is "unknown": the known side decides where it can.
        const Variant& known = a.IsNull() ? b : a;
        bool a_null = a.IsNull();
        if (known.IsNull()) return Variant::Null();
        Logic k = ToLogic(known);
        // And with 0, or Or with -1, gives the same result whatever the unknown side holds: False
        // And Null is False, while True And Null stays Null.
        if (op == Op::kAnd && k.bits == 0) return LogicResult(k.boolean, small, 0);
        if (op == Op::kOr && k.bits == -1) return LogicResult(k.boolean, small, -1);
        if (op == Op::kImp && a_null && k.bits == -1) return LogicResult(k.boolean, small, -1);
        if (op == Op::kImp && !a_null && k.bits == 0) return LogicResult(k.boolean, small, -1);
        return Variant::Null();
      }
      Logic x = ToLogic(a), y = ToLogic(b);
      int64_t r = 0;
      switch (op) {
        case Op::kAnd: r = x.bits & y.bits; break;
        case Op::kOr: r = x.bits | y.bits; break;
        case Op::kXor: r = x.bits ^ y.bits; break;
        case Op::kEqv: r = ~(x.bits ^ y.bits); break;
        default: r = ~x.bits | y.bits; break;
      }
      // A Boolean comes out when both sides are one; True And 3 is -1 & 3 = 3, an Integer.
      return LogicResult(x.boolean && y.boolean, small, r);
    }
    default: return Arithmetic(op, a, b);
  }
}

}  // namespace dorvak::host::vbscript
