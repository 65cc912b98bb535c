// VBScript's operators over Variants, each with the language's rules for the types it
// meets: Null through arithmetic, "+" on texts, the result type growing on overflow,
// comparisons between texts and numbers, logic that is bitwise on numbers.
#ifndef DORVAK_HOST_ENGINES_VBSCRIPT_OPERATORS_H_
#define DORVAK_HOST_ENGINES_VBSCRIPT_OPERATORS_H_

#include <cmath>
#include <cstdint>

#include "host/engines/vbscript/ast.h"
#include "platform/automation/failures.h"
#include "platform/automation/variant.h"

namespace dorvak::host::vbscript {

// The longest text a page may make (256 MiB of characters), and the most items of an
// array: past them the page gets 7 "Out of memory" rather than taking the host's.
inline constexpr size_t kMostChars = size_t{1} << 27;
inline constexpr size_t kMostItems = size_t{1} << 24;
inline void CheckLength(size_t chars) {
  if (chars > kMostChars) Raise(failures::kOutOfMemory);
}

// The value an operator sees: references followed, an object's default member read.
Variant Operand(const Variant& v);

Variant UnaryOp(Op op, const Variant& a);
// `a_literal`/`b_literal`: the operand is written in the page (a number or a text literal,
// or a constant of one), which decides how a text compares with a number.
Variant BinaryOp(Op op, const Variant& a, const Variant& b, bool a_literal = false, bool b_literal = false);

// -1, 0, 1; `*null` when either side is Null (then the result is 0). `text` compares texts
// without regard to letter case.
int Compare(const Variant& a, const Variant& b, bool a_literal, bool b_literal, bool* null, bool text = false);

// The truth of a condition: Null is false.
bool Truth(const Variant& v);
// A value as a Boolean, as CBool and conditions read it: the texts "True", "False",
// "#TRUE#" and "#FALSE#" (in any letter case) are Booleans, a number is nonzero.
bool ToTruth(const Variant& v);

// The one kernel of whole-number arithmetic, which every path uses (constant folding, the
// run's fast paths, the general rules): x op y for +, -, *, \ and Mod on Integers
// (`small`) and Longs, each within a Long's range. The result is an Integer when both operands are and it fits one,
// else a Long; false where the general rules decide instead: another operator, a result
// beyond a Long, a division by zero.
// Written here, inline, because the virtual machine's loops call it at every step.
[[gnu::always_inline]] inline bool WholeArithmetic(Op op, int64_t x, bool x_small, int64_t y, bool y_small, int64_t* result, bool* small) {
  int64_t r;
  switch (op) {
    case Op::kAdd: r = x + y; break;
    case Op::kSub: r = x - y; break;
    case Op::kMul: r = x * y; break;
    // 32-bit division (the operands are Integers and Longs), with -1 apart (the quotient
    // of the smallest Long by -1 overflows).
    case Op::kMod:
      if (y == 0) return false;
      r = y == -1 ? 0 : static_cast<int32_t>(x) % static_cast<int32_t>(y);
      break;
    case Op::kIntDiv:
      if (y == 0) return false;
      r = y == -1 ? -x : static_cast<int32_t>(x) / static_cast<int32_t>(y);
      break;
    default: return false;
  }
  if (x_small && y_small && r >= -32768 && r <= 32767) {
    *small = true;
  } else if (r >= INT32_MIN && r <= INT32_MAX) {
    *small = false;
  } else {
    return false;
  }
  *result = r;
  return true;
}

// The operands the Double kernel takes (a Double, and a Double or a whole number), and
// an operand's value for it.
inline bool IsDoubleOperands(const Variant& a, const Variant& b) {
  auto fits = [](VarType t) { return t == VarType::kDouble || t == VarType::kInteger || t == VarType::kLong; };
  return (a.type() == VarType::kDouble || b.type() == VarType::kDouble) && fits(a.type()) && fits(b.type());
}
inline double DoubleOperand(const Variant& v) {
  return v.type() == VarType::kDouble ? v.double_value() : static_cast<double>(v.long_value());
}

// The kernel of Double arithmetic, which the general rules and the virtual machine's
// typed instructions both call: x op y for +, - and * where either operand is a Double and
// the other a Double or a whole number, whose result is a Double; false where the general
// rules decide instead (another operator, a result beyond a Double, which is 6 "Overflow").
inline bool DoubleArithmetic(Op op, double x, double y, double* result) {
  double r;
  switch (op) {
    case Op::kAdd: r = x + y; break;
    case Op::kSub: r = x - y; break;
    case Op::kMul: r = x * y; break;
    default: return false;
  }
  if (!std::isfinite(r)) return false;
  *result = r;
  return true;
}

// a & b.
Variant Concat(const Variant& a, const Variant& b);

// The kernel of joining texts, which `&` and `+` on two texts call on every path: x then
// y, within the longest text a page may make.
inline Text JoinTexts(const Text& x, const Text& y) {
  CheckLength(x.size() + y.size());
  Text r;
  r.reserve(x.size() + y.size());
  r += x;
  r += y;
  return r;
}

// The order of two values of one kind (-1, 0, 1), and whether a comparison operator
// holds for it: the rules of =, <>, <, >, <= and >= once, for the general rules and the
// virtual machine's whole numbers and texts alike.
template <class T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
inline bool Holds(Op op, int order) {
  switch (op) {
    case Op::kEq: return order == 0;
    case Op::kNe: return order != 0;
    case Op::kLt: return order < 0;
    case Op::kGt: return order > 0;
    case Op::kLe: return order <= 0;
    default: return order >= 0;
  }
}

}  // namespace dorvak::host::vbscript

#endif  // DORVAK_HOST_ENGINES_VBSCRIPT_OPERATORS_H_
