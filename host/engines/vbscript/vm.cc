// The virtual machine: the dispatch loop over compiled code (code.h). Whole numbers go
// through the arithmetic kernel without a Variant being made, Doubles through the Double
// kernel, two texts through the text kernels; For loops and Functions of whole-number
// arithmetic only run over plain numbers while their values are whole numbers. Everything
// else takes the operators' general rules, and what the compiler left to the tree walker
// goes to it. The run control is asked at every loop's way back and every call, as the
// tree walker asks it.
#include <optional>

#include <boost/container/small_vector.hpp>

#include "host/engines/vbscript/code.h"
#include "host/engines/vbscript/operators.h"
#include "host/engines/vbscript/runtime.h"

namespace dorvak::host::vbscript {

namespace {

// What every loop step runs is inlined into the dispatch loop, whatever the size the
// loop has grown to.
#define DORVAK_VM_INLINE [[gnu::always_inline]] inline

// A For loop while it runs: its counter as a whole number, or as any number.
struct ForState {
  bool whole = false;
  bool wide = false;  // the counter is a Long
  bool once = false;  // its header failed: the body runs once
  int64_t i = 0, to = 0, by = 0;
  double to_number = 0, by_number = 0;
  Variant value, step;
};

bool IsWholeBound(const Variant& v) {
  VarType t = v.type();
  return t == VarType::kInteger || t == VarType::kLong || t == VarType::kByte || t == VarType::kEmpty ||
         t == VarType::kBoolean;
}

bool IsIntegerOrLong(VarType t) { return t == VarType::kInteger || t == VarType::kLong; }

// The order of a and b when both are whole numbers or both are texts, by the kernel the
// general rules use for them; false for any other pair.
DORVAK_VM_INLINE bool FastOrder(const Variant& a, const Variant& b, int* order) {
  VarType ta = a.type(), tb = b.type();
  if (IsIntegerOrLong(ta) && IsIntegerOrLong(tb)) {
    *order = Order(a.long_value(), b.long_value());
    return true;
  }
  if (ta == VarType::kString && tb == VarType::kString) {
    *order = Order(a.text_value(), b.text_value());
    return true;
  }
  return false;
}

// A whole number's value and whether it is an Integer, for SetWhole.
DORVAK_VM_INLINE bool IsWholeValue(const Variant& v) { return IsIntegerOrLong(v.type()); }
DORVAK_VM_INLINE bool IsInteger(const Variant& v) { return v.type() == VarType::kInteger; }

bool Goes(int64_t i, int64_t to, int64_t by) { return by >= 0 ? i <= to : i >= to; }

// The counter's next value as a whole number: an Integer while it fits one and every
// bound is one.
inline void SetCounter(ForState& s, Variant& counter) {
  if (!s.wide && (s.i < -32768 || s.i > 32767)) s.wide = true;
  if (s.i < INT32_MIN || s.i > INT32_MAX) Raise(failures::kOverflow);
  counter.SetWhole(static_cast<Long>(s.i), !s.wide);
}

}  // namespace

size_t Interpreter::CodeRegisters(const Code& code) { return code.registers; }

// Where the operands of one run of compiled code are, held once for the run (not read
// through `code` and the run at every instruction), and the machine's work on them. What
// every loop step does is inline in the dispatch loop; what is rare or long (the general
// rules, calls, loops' headers) is a function of its own, so that the loop stays small.
class Interpreter::Operands {
 public:
  Operands(Interpreter& run, const Code& code, Variant* regs)
      : run_(run),
        regs_(regs),
        globals_(run.globals_.data()),
        made_(run.made_.data()),
        constants_(code.constants.data()),
        global_refs_(code.globals.data()),
        locals_(code.locals),
        main_(code.main) {}

  // An operand's slot, as it stands (a variable may hold a reference to another): a
  // register or a global here, a field or a global not made yet in Elsewhere.
  DORVAK_VM_INLINE Variant& Slot(Operand32 o) const {
    uint32_t i = IndexOf(o);
    OperandKind kind = KindOf(o);
    if (kind == OperandKind::kRegister) return regs_[i];
    if (kind == OperandKind::kGlobal) {
      if (main_) {
        // The page's code makes a global by using it (see Interpreter::Global).
        made_[i] = 1;
        return globals_[i];
      }
      const NameRef& ref = global_refs_[i];
      if (made_[ref.index]) return globals_[ref.index];
    }
    return Elsewhere(o);
  }
  DORVAK_VM_INLINE const Variant& Value(Operand32 o) const {
    if (KindOf(o) == OperandKind::kConstant) return constants_[IndexOf(o)];
    return Slot(o).Deref();
  }
  DORVAK_VM_INLINE Variant& Target(Operand32 o) const { return Slot(o).Deref(); }
  DORVAK_VM_INLINE bool IsTemp(Operand32 o) const {
    return KindOf(o) == OperandKind::kRegister && IndexOf(o) >= locals_;
  }
  // A temporary is emptied once used, so that what it held goes when the tree walker
  // would let it go (an object's Class_Terminate).
  Variant Take(Operand32 o) const {
    if (IsTemp(o)) return std::move(regs_[IndexOf(o)]);
    return Value(o);
  }
  void Used(Operand32 o) const {
    if (IsTemp(o)) regs_[IndexOf(o)] = Variant();
  }

  // d = a op b where both are Integers or Longs and the kernel gives a whole number: in
  // place, no Variant made; false for the rest.
  template <Op kOp>
  DORVAK_VM_INLINE bool Whole(const Instr& ins) const {
    const Variant& a = Value(ins.a);
    const Variant& b = Value(ins.b);
    VarType ta = a.type(), tb = b.type();
    if (!IsIntegerOrLong(ta) || !IsIntegerOrLong(tb)) return false;
    int64_t r;
    bool small;
    if (!WholeArithmetic(kOp, a.long_value(), ta == VarType::kInteger, b.long_value(), tb == VarType::kInteger, &r,
                         &small)) {
      return false;
    }
    Target(ins.d).SetWhole(static_cast<Long>(r), small);
    return true;
  }
  // d = a op b where one is a Double and the other a Double or a whole number, by the
  // Double kernel; false for the rest.
  template <Op kOp>
  DORVAK_VM_INLINE bool Double(const Instr& ins) const {
    if constexpr (kOp != Op::kAdd && kOp != Op::kSub && kOp != Op::kMul) {
      return false;
    } else {
      const Variant& a = Value(ins.a);
      const Variant& b = Value(ins.b);
      double d;
      if (!IsDoubleOperands(a, b) || !DoubleArithmetic(kOp, DoubleOperand(a), DoubleOperand(b), &d)) return false;
      Target(ins.d) = Variant(d);
      return true;
    }
  }
  // d = a op b by the operators' general rules.
  [[gnu::noinline]] void General(const Instr& ins) const;
  // d = the page's procedure of `site` with its arguments (the value dropped when d is
  // kNoOperand).
  void Call(const CallSite& site, Operand32 d) const;
  // d = the member of `site` called on its object (dropped when d is kNoOperand).
  void Member(const MemberSite& site, Operand32 d) const;
  // The same for a Function of whole-number arithmetic (Code::whole_leaf) whose
  // arguments are whole numbers, run over plain numbers; false, with nothing done, where
  // a value is not one (or the kernel leaves it to the general rules), for Call to run.
  bool CallWholeLeaf(const CallSite& site, const Code& code, Operand32 d) const;
  // The way back of a For loop whose body is whole-number arithmetic (WholeLoop) and its
  // runs of the body over plain numbers, its variables written back as it ends: true
  // with `pc` where the instructions go on (after the loop, or the step a value needs
  // the general rules for); false, with the variables as they were, where one does not
  // hold a whole number or the run control must be asked (the instruction then runs).
  bool RunWholeLoop(const WholeLoop& loop, ForState& s, uint32_t* pc) const;

 private:
  [[gnu::noinline]] Variant& Elsewhere(Operand32 o) const;

  Interpreter& run_;
  Variant* const regs_;
  Variant* const globals_;
  char* const made_;
  const Variant* const constants_;
  const NameRef* const global_refs_;
  const uint32_t locals_;
  const bool main_;
};

Variant& Interpreter::Operands::Elsewhere(Operand32 o) const {
  uint32_t i = IndexOf(o);
  switch (KindOf(o)) {
    case OperandKind::kRegister: return regs_[i];
    case OperandKind::kGlobal: return run_.UnmadeGlobal(global_refs_[i]);
    case OperandKind::kField: return run_.Field(i);
    case OperandKind::kConstant: break;
  }
  Raise(failures::kInternal);
}

void Interpreter::Operands::General(const Instr& ins) const {
  Variant r = BinaryOp(ins.op, Value(ins.a), Value(ins.b), ins.a_literal != 0, ins.b_literal != 0);
  Used(ins.a);
  Used(ins.b);
  Target(ins.d) = std::move(r);
}

bool Interpreter::Operands::CallWholeLeaf(const CallSite& site, const Code& code, Operand32 d) const {
  struct Whole {
    Long value;
    bool small;  // an Integer
    bool set;    // holds a whole number (a local not yet written holds Empty)
  };
  Whole regs[kMostLeafRegisters] = {};
  auto read = [&](Operand32 o, Whole* w) {
    if (KindOf(o) == OperandKind::kRegister) {
      *w = regs[IndexOf(o)];
      return w->set;
    }
    const Variant& c = code.constants[IndexOf(o)];
    *w = {c.long_value(), c.type() == VarType::kInteger, true};
    return true;
  };
  for (size_t i = 0; i < site.args.size(); ++i) {
    if (site.args[i] == kNoOperand) return false;
    const Variant& v = Value(site.args[i]);
    if (!IsIntegerOrLong(v.type())) return false;
    regs[i] = {v.long_value(), v.type() == VarType::kInteger, true};
  }
  for (const Instr* ins = code.instrs.data();; ++ins) {
    Whole a, b;
    switch (ins->code) {
      case OpCode::kReturn: {
        const Whole& r = regs[site.procedure->result_slot];
        if (!r.set) return false;
        run_.Tick();
        if (d != kNoOperand) Target(d).SetWhole(r.value, r.small);
        return true;
      }
      case OpCode::kLine: break;
      case OpCode::kMove:
        if (!read(ins->a, &a)) return false;
        regs[IndexOf(ins->d)] = a;
        break;
      default: {
        int64_t r;
        bool small;
        if (!read(ins->a, &a) || !read(ins->b, &b) ||
            !WholeArithmetic(ins->op, a.value, a.small, b.value, b.small, &r, &small)) {
          return false;
        }
        regs[IndexOf(ins->d)] = {static_cast<Long>(r), small, true};
      }
    }
  }
}

bool Interpreter::Operands::RunWholeLoop(const WholeLoop& loop, ForState& s, uint32_t* pc) const {
  struct Whole {
    Long value;
    bool small;  // an Integer
  };
  Variant* vars[kMostLeafRegisters];
  Whole values[kMostLeafRegisters];
  const size_t n = loop.vars.size();
  for (size_t i = 0; i < n; ++i) {
    Variant& v = Target(loop.vars[i]);
    if (!IsIntegerOrLong(v.type())) return false;
    // Two names of one variable (a parameter by reference and the variable itself).
    for (size_t j = 0; j < i; ++j) {
      if (vars[j] == &v) return false;
    }
    vars[i] = &v;
    values[i] = {v.long_value(), v.type() == VarType::kInteger};
  }
  auto write_back = [&] {
    for (size_t i = 0; i < n; ++i) vars[i]->SetWhole(values[i].value, values[i].small);
  };
  auto read = [&](Operand32 o) -> Whole {
    if (KindOf(o) == OperandKind::kRegister) return values[IndexOf(o)];
    const Variant& c = constants_[IndexOf(o)];
    return {c.long_value(), c.type() == VarType::kInteger};
  };
  Whole& counter = values[loop.counter];
  const Instr* const steps = loop.steps.data();
  const size_t count = loop.steps.size();
  while (true) {
    // The way back, as kForNext takes it.
    if (run_.control_.StopMayBeDue()) break;
    int64_t i = int64_t{counter.value} + s.by;
    if (!Goes(i, s.to, s.by)) {
      s.i = i;
      write_back();
      *pc = loop.next + 1;
      return true;
    }
    if (i < INT32_MIN || i > INT32_MAX) break;
    s.i = i;
    if (!s.wide && (i < -32768 || i > 32767)) s.wide = true;
    counter = {static_cast<Long>(i), !s.wide};
    for (size_t k = 0; k < count; ++k) {
      const Instr& step = steps[k];
      switch (step.code) {
        case OpCode::kLine: break;
        case OpCode::kMove:
        case OpCode::kAssign: values[IndexOf(step.d)] = read(step.a); break;
        default: {
          Whole a = read(step.a), b = read(step.b);
          int64_t r;
          bool small;
          if (!WholeArithmetic(step.op, a.value, a.small, b.value, b.small, &r, &small)) {
            // This step by the general rules (its instruction carries its line).
            write_back();
            *pc = loop.body + static_cast<uint32_t>(k);
            return true;
          }
          values[IndexOf(step.d)] = {static_cast<Long>(r), small};
        }
      }
    }
  }
  // The way back by its instruction: the run control asked, or the counter past a Long.
  write_back();
  return false;
}

void Interpreter::Operands::Member(const MemberSite& site, Operand32 d) const {
  boost::container::small_vector<Variant, 4> args;
  for (size_t i = 0; i < site.args.size(); ++i) {
    Operand32 o = site.args[i];
    if (o == kNoOperand) {
      args.push_back(Variant::Missing());
    } else if (site.by_ref[i]) {
      args.push_back(Variant::ByRef(&Slot(o)));
    } else {
      args.push_back(Take(o));
    }
  }
  Variant object = Take(site.object);
  Variant r = run_.InvokeName(object, site.name, kDispatchMethod | kDispatchPropertyGet, {args.data(), args.size()});
  if (d != kNoOperand) Target(d) = std::move(r);
}

void Interpreter::Operands::Call(const CallSite& site, Operand32 d) const {
  const Procedure& p = *site.procedure;
  if (site.args.size() != p.params.size()) run_.WrongArguments(p);
  if (p.code != nullptr && p.code->whole_leaf && CallWholeLeaf(site, *p.code, d)) return;
  // A whole number comes out of the result's slot as itself; anything else as a Variant.
  bool whole = false, small = false;
  Long number = 0;
  std::optional<Variant> result;
  run_.Enter(
      p, nullptr,
      [&](Variant* slots) {
        // Each argument straight into the callee's slot: a variable by reference (unless
        // the parameter is ByVal), a value as it is.
        for (size_t i = 0; i < site.args.size(); ++i) {
          Operand32 o = site.args[i];
          if (o == kNoOperand) run_.WrongArguments(p);
          if (!site.by_ref[i]) {
            slots[i] = Take(o);
          } else if (p.params[i].by_value) {
            slots[i] = Value(o);
          } else {
            slots[i] = Variant::ByRef(&Slot(o));
          }
        }
      },
      [&](Variant& value) {
        VarType t = value.type();
        if (IsIntegerOrLong(t)) {
          whole = true;
          small = t == VarType::kInteger;
          number = value.long_value();
        } else {
          result.emplace(std::move(value));
        }
      });
  if (d == kNoOperand) return;
  if (whole) {
    Target(d).SetWhole(number, small);
  } else {
    Target(d) = result ? std::move(*result) : Variant();
  }
}

void Interpreter::RunCode(const Code& code) {
  Frame* const frame = frame_;
  Variant* const regs = frame->locals;
  const Instr* const instrs = code.instrs.data();
  boost::container::small_vector<ForState, 2> loops(code.loops);
  std::vector<EachWalk> walks(code.each_loops);
  uint32_t pc = 0;

  const Operands ops(*this, code, regs);
  auto value = [&ops](Operand32 o) -> const Variant& { return ops.Value(o); };
  auto target = [&ops](Operand32 o) -> Variant& { return ops.Target(o); };
  auto take = [&ops](Operand32 o) { return ops.Take(o); };
  auto used = [&ops](Operand32 o) { ops.Used(o); };

  while (true) {
    try {
      while (true) {
        const Instr& ins = instrs[pc];
        if (ins.line != 0) line_ = ins.line;
        switch (ins.code) {
          case OpCode::kEachBegin:
            BeginEach(take(ins.a).Deref(), walks[ins.x]);
            ++pc;
            break;
          case OpCode::kEachNext: {
            EachWalk& walk = walks[ins.x];
            if (walk.once) {
              pc = ins.b;
              break;
            }
            if (ins.a_literal) Tick();
            // Straight into the variable, which the end of the walk leaves as it was.
            pc = NextEach(walk, target(ins.d)) ? ins.a : ins.b;
            break;
          }
          case OpCode::kEachOnce:
            walks[ins.x].once = true;
            pc = ins.a;
            break;
          case OpCode::kEachEnd:
            walks[ins.x] = EachWalk{};
            ++pc;
            break;
          case OpCode::kLine:
            ++pc;
            break;
          case OpCode::kMove: {
            const Variant& v = value(ins.a);
            if (IsWholeValue(v)) {
              target(ins.d).SetWhole(v.long_value(), IsInteger(v));
            } else {
              target(ins.d) = v;
            }
            ++pc;
            break;
          }
#define DORVAK_VM_ARITHMETIC(name)             \
  case OpCode::k##name:                        \
    if (!ops.Whole<Op::k##name>(ins) && !ops.Double<Op::k##name>(ins)) ops.General(ins); \
    ++pc;                                      \
    break;
          DORVAK_VM_ARITHMETIC(Add)
          DORVAK_VM_ARITHMETIC(Sub)
          DORVAK_VM_ARITHMETIC(Mul)
          DORVAK_VM_ARITHMETIC(Mod)
          DORVAK_VM_ARITHMETIC(IntDiv)
#undef DORVAK_VM_ARITHMETIC
          case OpCode::kCompare: {
            int order;
            if (FastOrder(value(ins.a), value(ins.b), &order)) {
              bool holds = Holds(ins.op, order);
              used(ins.a);
              used(ins.b);
              target(ins.d) = Variant::Bool(holds);
            } else {
              ops.General(ins);
            }
            ++pc;
            break;
          }
          case OpCode::kConcat: {
            // Two texts joined by the kernel, without the copies of the general rules.
            const Variant& a = value(ins.a);
            const Variant& b = value(ins.b);
            if (a.IsText() && b.IsText()) {
              Variant r(JoinTexts(a.text_value(), b.text_value()));
              used(ins.a);
              used(ins.b);
              target(ins.d) = std::move(r);
            } else {
              ops.General(ins);
            }
            ++pc;
            break;
          }
          case OpCode::kBinary:
            ops.General(ins);
            ++pc;
            break;
          case OpCode::kUnary: {
            Variant r = UnaryOp(ins.op, value(ins.a));
            used(ins.a);
            target(ins.d) = std::move(r);
            ++pc;
            break;
          }
          case OpCode::kNumber: {
            // Texts count as the numbers they spell: For x = "1" To "2" Step "0.5".
            Variant v = Operand(value(ins.a));
            used(ins.a);
            target(ins.d) = v.IsText() ? Variant(v.ToDouble()) : std::move(v);
            ++pc;
            break;
          }
          case OpCode::kAssign: {
            // A whole number straight into the variable (a temporary that held it may
            // keep it: a number holds nothing that must go).
            if (const Variant& w = value(ins.a); IsWholeValue(w)) {
              target(ins.d).SetWhole(w.long_value(), IsInteger(w));
              ++pc;
              break;
            }
            Variant v = take(ins.a);
            if (v.IsObject()) {
              Assign(*As<AssignStmt>(*code.stmts[ins.x]).target, std::move(v), false);
            } else {
              target(ins.d) = std::move(v);
            }
            ++pc;
            break;
          }
          case OpCode::kCall:
            ops.Call(code.calls[ins.x], ins.d);
            ++pc;
            break;
          case OpCode::kMember:
            ops.Member(code.members[ins.x], ins.d);
            ++pc;
            break;
          case OpCode::kSet: {
            Variant v = take(ins.a).Deref();
            if (!v.IsObject()) Raise(failures::kObjectRequired);
            target(ins.d) = std::move(v);
            ++pc;
            break;
          }
          case OpCode::kBuiltin: {
            const BuiltinSite& site = code.builtins[ins.x];
            boost::container::small_vector<Variant, 4> args;
            for (Operand32 o : site.args) args.push_back(o == kNoOperand ? Variant::Missing() : take(o).Deref());
            Variant r = site.builtin->call(*this, {args.data(), args.size()});
            target(ins.d) = std::move(r);
            ++pc;
            break;
          }
          case OpCode::kEval: {
            Variant r = Eval(*code.exprs[ins.x]);
            target(ins.d) = std::move(r);
            ++pc;
            break;
          }
          case OpCode::kExec: {
            Flow flow = Exec(*code.stmts[ins.x]);
            if (flow == Flow::kNormal) {
              ++pc;
              break;
            }
            uint32_t to = flow == Flow::kExitFor ? ins.a : flow == Flow::kExitDo ? ins.b : UINT32_MAX;
            if (to == UINT32_MAX) return;
            pc = to;
            break;
          }
          case OpCode::kJump: pc = ins.a; break;
          case OpCode::kLoop:
            Tick();
            pc = ins.a;
            break;
          case OpCode::kTest: {
            // A comparison's Boolean, or a whole number, without the general rule's copies.
            const Variant& t = value(ins.a);
            VarType tt = t.type();
            bool truth = tt == VarType::kBoolean || IsIntegerOrLong(tt) ? t.long_value() != 0 : Truth(t);
            used(ins.a);
            pc = truth == (ins.a_literal != 0) ? ins.b : pc + 1;
            break;
          }
          case OpCode::kCaseIf:
          case OpCode::kCaseUnless: {
            // Whole numbers and texts compared directly; anything else by the general rules,
            // whose Null is not true.
            const Variant& a = value(ins.a);
            const Variant& b = value(ins.b);
            int order;
            bool truth = FastOrder(a, b, &order) ? Holds(ins.op, order)
                                                 : Truth(BinaryOp(ins.op, a, b, ins.a_literal != 0, ins.b_literal != 0));
            used(ins.b);
            pc = truth == (ins.code == OpCode::kCaseIf) ? ins.x : pc + 1;
            break;
          }
          case OpCode::kForPrep: {
            ForState& s = loops[ins.x];
            const Variant& start = regs[IndexOf(ins.a)];
            const Variant& end = regs[IndexOf(ins.a) + 1];
            const Variant& step = regs[IndexOf(ins.a) + 2];
            s.once = false;
            s.whole = IsWholeBound(start) && IsWholeBound(end) && IsWholeBound(step);
            bool goes;
            if (s.whole) {
              s.to = end.IsEmpty() ? 0 : end.long_value();
              s.by = step.IsEmpty() ? 0 : step.long_value();
              s.wide = start.type() == VarType::kLong || end.type() == VarType::kLong || step.type() == VarType::kLong;
              s.i = start.IsEmpty() ? 0 : start.long_value();
              goes = Goes(s.i, s.to, s.by);
              if (goes) SetCounter(s, target(ins.d));
            } else {
              s.to_number = end.ToDouble();
              s.by_number = step.ToDouble();
              s.value = start;
              s.step = step;
              goes = s.by_number >= 0 ? s.value.ToDouble() <= s.to_number : s.value.ToDouble() >= s.to_number;
              if (goes) target(ins.d) = s.value;
            }
            pc = goes ? pc + 1 : ins.b;
            break;
          }
          case OpCode::kForNext: {
            ForState& s = loops[ins.x];
            if (s.once) {
              pc = ins.b;
              break;
            }
            if (s.whole && code.whole_loops[ins.x].whole &&
                ops.RunWholeLoop(code.whole_loops[ins.x], s, &pc)) {
              break;
            }
            Tick();
            Variant& counter = target(ins.d);
            bool goes;
            if (s.whole) {
              s.i = IsIntegerOrLong(counter.type()) ? counter.long_value() : counter.ToLong();
              s.i += s.by;
              goes = Goes(s.i, s.to, s.by);
              if (goes) SetCounter(s, counter);
            } else {
              s.value = BinaryOp(Op::kAdd, counter, s.step);
              goes = s.by_number >= 0 ? s.value.ToDouble() <= s.to_number : s.value.ToDouble() >= s.to_number;
              if (goes) counter = s.value;
            }
            pc = goes ? ins.a : pc + 1;
            break;
          }
          case OpCode::kForFinish: {
            ForState& s = loops[ins.x];
            Variant& counter = target(ins.d);
            if (s.whole) {
              if (s.i < INT32_MIN || s.i > INT32_MAX) Raise(failures::kOverflow);
              bool wide = s.wide || s.i < -32768 || s.i > 32767;
              counter = wide ? Variant(static_cast<Long>(s.i)) : Variant::Int16(static_cast<Integer>(s.i));
            } else {
              counter = s.value;
            }
            ++pc;
            break;
          }
          case OpCode::kForOnce:
            loops[ins.x].once = true;
            pc = ins.a;
            break;
          case OpCode::kReturn: return;
          // The compiler makes no other: no bounds check before the jump table.
          default: __builtin_unreachable();
        }
      }
    } catch (const Failure& f) {
      if (!frame->resume_next) throw;
      CheckStop();
      SetErr(f);
    } catch (const std::exception&) {
      if (!frame->resume_next) throw;
      CheckStop();
      SetErr(CurrentFailure());
    }
    // On Error Resume Next: on at the statement after the one that failed, or into the
    // body of the construct whose header failed.
    pc = code.resume[pc];
  }
}

}  // namespace dorvak::host::vbscript
