// The compact code that the compiler makes of a procedure's body or a page's main code,
// and that the virtual machine runs: instructions over operands that name a register of
// the frame (a local or a temporary), a global of the page, a field of the object or a
// constant, with the line and the place to resume at (under On Error Resume Next) of
// each instruction beside it.
#ifndef DORVAK_HOST_ENGINES_VBSCRIPT_CODE_H_
#define DORVAK_HOST_ENGINES_VBSCRIPT_CODE_H_

#include <cstdint>
#include <vector>

#include "host/engines/vbscript/ast.h"
#include "host/engines/vbscript/builtins.h"

namespace dorvak::host::vbscript {

// An operand: its kind in the top two bits, an index below them.
using Operand32 = uint32_t;
inline constexpr uint32_t kOperandShift = 30;
inline constexpr uint32_t kOperandIndex = (uint32_t{1} << kOperandShift) - 1;
enum class OperandKind : uint32_t {
  kRegister = 0,  // the frame's slots: the procedure's locals, then the temporaries
  kGlobal = 1,    // an entry of Code::globals; in the page's main code, the global itself
  kConstant = 2,  // an entry of Code::constants
  kField = 3,     // a variable of the object the procedure runs for
};
inline constexpr Operand32 MakeOperand(OperandKind kind, uint32_t index) {
  return (static_cast<uint32_t>(kind) << kOperandShift) | index;
}
inline constexpr OperandKind KindOf(Operand32 o) { return static_cast<OperandKind>(o >> kOperandShift); }
inline constexpr uint32_t IndexOf(Operand32 o) { return o & kOperandIndex; }
inline constexpr Operand32 kNoOperand = UINT32_MAX;  // an argument left out

enum class OpCode : uint8_t {
  kMove,        // d = a (a's value, references followed)
  kUnary,       // d = op a
  kBinary,      // d = a op b by the general rules (any operator)
  kAdd,         // d = a + b, and the four after it: whole numbers through the kernel
  kSub,         // without a Variant made; any other operands by the general rules
  kMul,
  kMod,
  kIntDiv,
  kCompare,     // d = a op b for =, <>, <, >, <=, >=: whole numbers and texts compared
                // directly
  kConcat,      // d = a & b: two texts joined directly
  kNumber,      // d = a as a For loop's bound: a text counts as the number it spells
  kAssign,      // the variable d = a; an object goes to its default member (Stmt `x`)
  kSet,         // Set the variable d = a, which must be an object
  kCall,        // d = the page's procedure of call site `x`, with its arguments; the
                // value dropped when d is kNoOperand
  kBuiltin,     // d = the built-in function of site `x`, with its arguments' values
  kMember,      // d = the member of member site `x` called on its object, with its
                // arguments; the value dropped when d is kNoOperand
  kEval,        // d = the tree's value of expression `x` (the hand-off for the rest)
  kExec,        // the tree runs statement `x`; its Exit For/Exit Do go to a/b
  kJump,        // to a
  kLoop,        // a loop's way back: the run control's check, then to a
  kTest,        // to b when the truth of a (Null is false) is a_literal
  kCaseIf,      // a Case item: to x when a op b (a comparison) is true, to x unless it
  kCaseUnless,  // is; b is used up, a (the Select's value) is left for the next item
  kForPrep,     // loop x: the counter d from registers a (start), a+1 (end), a+2 (step)
  kForNext,     // loop x: the next value of the counter d, back to a, or on
  kForFinish,   // loop x: the counter's value after the loop
  kForOnce,     // loop x: its header failed under On Error Resume Next: the body once
  kEachBegin,   // For Each x: the walk over the value of a (the loop's header)
  kEachNext,    // For Each x: its next item into the variable d and to a, or to b at the
                // end; the run control's check first when a_literal (the way back)
  kEachOnce,    // For Each x: its header failed under On Error Resume Next: the body once
  kEachEnd,     // For Each x: the walk let go (what it holds goes as the loop ends)
  kLine,        // nothing but its line (a loop's own instructions have none)
  kReturn,      // the end of the code
};

struct Instr {
  OpCode code;
  Op op = Op::kAdd;
  // kBinary: the operand is written in the page (it decides how a text compares with a
  // number); kTest: the truth that jumps.
  uint8_t a_literal = 0, b_literal = 0;
  int line = 0;  // 0: the line stays as it was
  Operand32 d = 0, a = 0, b = 0;
  uint32_t x = 0;
};

// A call of a procedure of the page: its arguments' operands, and which of them go by
// reference (a variable) rather than by value.
struct CallSite {
  const Procedure* procedure;
  std::vector<Operand32> args;
  std::vector<uint8_t> by_ref;
};

// A call of a built-in function: its arguments' operands (kNoOperand: left out), whose
// number the function takes (checked when compiling).
struct BuiltinSite {
  const Builtin* builtin;
  std::vector<Operand32> args;
};

// The most registers of a Function run over plain numbers (Code::whole_leaf).
inline constexpr uint32_t kMostLeafRegisters = 8;

// A For loop whose body is whole-number arithmetic only: +, -, *, \, Mod, copies and
// assignments over variables (registers, globals, fields) and whole-number
// constants, straight through. While its variables hold whole numbers the machine runs
// its way back and its body over plain numbers, and hands back to the instructions
// themselves (at the step that needs them) where a value stops being one.
struct WholeLoop {
  bool whole = false;            // the loop qualifies
  uint32_t body = 0;             // the body's first instruction
  uint32_t next = 0;             // the loop's kForNext
  uint32_t counter = 0;          // the counter's number among `vars`
  std::vector<Operand32> vars;   // every variable the body and the counter name
  std::vector<Instr> steps;      // the body, each variable as kRegister of its number
};

// A member of an object called (o.M a, b; o.M(a); o.P): the operand its object was
// taken into, the member's name, its arguments' operands (kNoOperand: left out) and which
// of them go by reference (a variable) rather than by value.
struct MemberSite {
  Operand32 object;
  Text name;
  std::vector<Operand32> args;
  std::vector<uint8_t> by_ref;
};

struct Code {
  std::vector<Instr> instrs;
  std::vector<uint32_t> resume;  // per instruction: where On Error Resume Next goes on
  std::vector<Variant> constants;
  std::vector<NameRef> globals;
  std::vector<const Expr*> exprs;
  std::vector<const Stmt*> stmts;
  std::vector<CallSite> calls;
  std::vector<BuiltinSite> builtins;
  std::vector<MemberSite> members;
  uint32_t locals = 0;     // registers 0 .. locals-1 are the procedure's locals
  uint32_t registers = 0;  // locals and temporaries
  uint32_t loops = 0;      // For loops, each with its state while it runs
  uint32_t each_loops = 0;  // For Each loops, each with its walk
  bool main = false;       // the page's main code, whose globals are always the page's
  // A Function whose code is whole-number arithmetic over its registers and constants,
  // straight to its end, writing no parameter: the machine may run a call of it over
  // plain numbers, without a frame, while its arguments are whole numbers.
  bool whole_leaf = false;
  std::vector<WholeLoop> whole_loops;  // per For loop (`loops` of them), see WholeLoop
};

}  // namespace dorvak::host::vbscript

#endif  // DORVAK_HOST_ENGINES_VBSCRIPT_CODE_H_
