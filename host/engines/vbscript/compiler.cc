// The compiler from the settled tree to the virtual machine's code: one pass over a body,
// with labels patched at the end, temporaries taken and given back per statement.
#include "host/engines/vbscript/compiler.h"

#include "host/engines/vbscript/code.h"
#include "platform/automation/dispatch.h"

namespace dorvak::host::vbscript {

namespace {

constexpr uint32_t kNoLabel = UINT32_MAX;

bool IsSlotKind(NameRef::Kind k) { return k == NameRef::kLocal || k == NameRef::kGlobal || k == NameRef::kField; }

// Where the name `e` leads.
const NameRef& RefOf(const Expr& e) { return As<NameExpr>(e).ref; }

// A name whose value is read straight from its slot: a variable the page declared or
// made (a local made by being used may instead stand for a procedure ExecuteGlobal
// defines later, which the tree walker settles).
bool Readable(const Expr& e) {
  return e.kind == Expr::kName && (RefOf(e).kind == NameRef::kGlobal || RefOf(e).kind == NameRef::kField ||
                                   (RefOf(e).kind == NameRef::kLocal && !RefOf(e).implicit));
}

// Whether evaluating `e` cannot run code that changes a variable.
bool Pure(const Expr& e) {
  switch (e.kind) {
    case Expr::kConstant:
    case Expr::kNothing: return true;
    case Expr::kName: return Readable(e);
    case Expr::kUnary: return Pure(*As<UnaryExpr>(e).operand);
    case Expr::kBinary: return Pure(*As<BinaryExpr>(e).left) && Pure(*As<BinaryExpr>(e).right);
    default: return false;
  }
}

// s = s & ...: the tree walker appends in place.
bool AppendsToItself(const AssignStmt& st) {
  const Expr* e = st.value.get();
  if (e->kind != Expr::kBinary || As<BinaryExpr>(*e).op != Op::kConcat) return false;
  while (e->kind == Expr::kBinary && As<BinaryExpr>(*e).op == Op::kConcat) e = As<BinaryExpr>(*e).left.get();
  if (e->kind != Expr::kName) return false;
  const NameRef& from = RefOf(*e);
  const NameRef& to = RefOf(*st.target);
  return from.kind == to.kind && from.index == to.index;
}

// Whether `code`, the code of `p`, is a Function of whole-number arithmetic only
// (Code::whole_leaf): +, -, *, \, Mod and copies over registers and constants that are
// whole numbers, no jump, no call, no parameter written, no array to make.
bool IsWholeLeaf(const Procedure* p, const Code& code) {
  if (p == nullptr || p->kind != Procedure::kFunction || !p->arrays.empty() || code.registers > kMostLeafRegisters) {
    return false;
  }
  auto readable = [&](Operand32 o) {
    if (KindOf(o) == OperandKind::kRegister) return IndexOf(o) < code.registers;
    if (KindOf(o) != OperandKind::kConstant) return false;
    VarType t = code.constants[IndexOf(o)].type();
    return t == VarType::kInteger || t == VarType::kLong;
  };
  auto writable = [&](Operand32 o) {
    return KindOf(o) == OperandKind::kRegister && IndexOf(o) >= p->params.size() && IndexOf(o) < code.registers;
  };
  for (const Instr& ins : code.instrs) {
    switch (ins.code) {
      case OpCode::kAdd:
      case OpCode::kSub:
      case OpCode::kMul:
      case OpCode::kMod:
      case OpCode::kIntDiv:
        if (!readable(ins.b)) return false;
        [[fallthrough]];
      case OpCode::kMove:
        if (!readable(ins.a) || !writable(ins.d)) return false;
        break;
      case OpCode::kLine: break;
      case OpCode::kReturn: return true;
      default: return false;
    }
  }
  return false;
}

// The For loops of `code` whose bodies are whole-number arithmetic only (WholeLoop).
std::vector<WholeLoop> WholeLoops(const Code& code) {
  std::vector<WholeLoop> loops(code.loops);
  for (uint32_t at = 0; at < code.instrs.size(); ++at) {
    const Instr& next = code.instrs[at];
    if (next.code != OpCode::kForNext || next.a >= at) continue;
    WholeLoop loop;
    loop.body = next.a;
    loop.next = at;
    bool fits = true;
    // A variable's number among the loop's (a register, a global, a field: each stays
    // where it is while the body runs, which calls nothing), or a whole-number constant
    // as it is; kNoOperand for any other operand.
    auto number = [&](Operand32 o, bool written) -> Operand32 {
      OperandKind kind = KindOf(o);
      if (kind == OperandKind::kConstant) {
        VarType t = code.constants[IndexOf(o)].type();
        return !written && (t == VarType::kInteger || t == VarType::kLong) ? o : kNoOperand;
      }
      for (uint32_t i = 0; i < loop.vars.size(); ++i) {
        if (loop.vars[i] == o) return MakeOperand(OperandKind::kRegister, i);
      }
      if (loop.vars.size() == kMostLeafRegisters) return kNoOperand;
      loop.vars.push_back(o);
      return MakeOperand(OperandKind::kRegister, static_cast<uint32_t>(loop.vars.size() - 1));
    };
    Operand32 counter = number(next.d, true);
    if (counter == kNoOperand) continue;
    loop.counter = IndexOf(counter);
    for (uint32_t i = loop.body; i < at && fits; ++i) {
      Instr step = code.instrs[i];
      switch (step.code) {
        case OpCode::kAdd:
        case OpCode::kSub:
        case OpCode::kMul:
        case OpCode::kMod:
        case OpCode::kIntDiv:
          step.b = number(step.b, false);
          fits = step.b != kNoOperand;
          [[fallthrough]];
        case OpCode::kMove:
        case OpCode::kAssign:
          step.a = number(step.a, false);
          step.d = number(step.d, true);
          fits = fits && step.a != kNoOperand && step.d != kNoOperand;
          break;
        case OpCode::kLine: break;
        default: fits = false;
      }
      loop.steps.push_back(step);
    }
    loop.whole = fits;
    if (fits) loops[next.x] = std::move(loop);
  }
  return loops;
}

class Compiler {
 public:
  explicit Compiler(const Procedure* p) : procedure_(p) {
    code_.main = p == nullptr;
    code_.locals = p != nullptr ? static_cast<uint32_t>(p->locals.size()) : 0;
    code_.registers = code_.locals;
    next_temp_ = code_.locals;
  }

  std::shared_ptr<const Code> Finish(const StmtList& body) {
    Statements(body);
    resume_ = kNoLabel;
    Emit({OpCode::kReturn});
    auto at = [&](uint32_t label) { return label == kNoLabel ? kNoLabel : labels_[label]; };
    for (size_t i = 0; i < code_.instrs.size(); ++i) {
      Instr& ins = code_.instrs[i];
      switch (ins.code) {
        case OpCode::kJump:
        case OpCode::kLoop:
        case OpCode::kForOnce:
        case OpCode::kEachOnce: ins.a = at(ins.a); break;
        case OpCode::kTest:
        case OpCode::kForPrep: ins.b = at(ins.b); break;
        case OpCode::kCaseIf:
        case OpCode::kCaseUnless: ins.x = at(ins.x); break;
        case OpCode::kExec:
        case OpCode::kForNext:
        case OpCode::kEachNext:
          ins.a = at(ins.a);
          ins.b = at(ins.b);
          break;
        default: break;
      }
      // Past the end of the code: the last instruction, which returns.
      uint32_t r = at(code_.resume[i]);
      code_.resume[i] = r == kNoLabel ? static_cast<uint32_t>(code_.instrs.size() - 1) : r;
    }
    code_.whole_leaf = IsWholeLeaf(procedure_, code_);
    code_.whole_loops = WholeLoops(code_);
    return std::make_shared<const Code>(std::move(code_));
  }

 private:
  struct Loop {
    bool is_for;
    uint32_t end;
  };

  uint32_t NewLabel() {
    labels_.push_back(kNoLabel);
    return static_cast<uint32_t>(labels_.size() - 1);
  }
  void Place(uint32_t label) { labels_[label] = static_cast<uint32_t>(code_.instrs.size()); }
  void Emit(Instr ins) {
    ins.line = line_;
    code_.instrs.push_back(ins);
    code_.resume.push_back(resume_);
  }
  Operand32 Temp() {
    Operand32 t = MakeOperand(OperandKind::kRegister, next_temp_++);
    if (next_temp_ > code_.registers) code_.registers = next_temp_;
    return t;
  }
  Operand32 Constant(const Variant& v) {
    code_.constants.push_back(v);
    return MakeOperand(OperandKind::kConstant, static_cast<uint32_t>(code_.constants.size() - 1));
  }
  // The slot of a variable named by `e` (a local, a global, a field).
  Operand32 SlotOf(const Expr& e) {
    const NameRef& ref = RefOf(e);
    switch (ref.kind) {
      case NameRef::kLocal: return MakeOperand(OperandKind::kRegister, ref.index);
      case NameRef::kField: return MakeOperand(OperandKind::kField, ref.index);
      default:
        if (code_.main) return MakeOperand(OperandKind::kGlobal, ref.index);
        code_.globals.push_back(ref);
        return MakeOperand(OperandKind::kGlobal, static_cast<uint32_t>(code_.globals.size() - 1));
    }
  }
  uint32_t StmtIndex(const Stmt& st) {
    code_.stmts.push_back(&st);
    return static_cast<uint32_t>(code_.stmts.size() - 1);
  }
  uint32_t InnermostLoop(bool is_for) const {
    for (size_t i = loops_.size(); i-- > 0;) {
      if (loops_[i].is_for == is_for) return loops_[i].end;
    }
    return kNoLabel;
  }

  void Statements(const StmtList& block) {
    for (const auto& st : block) Statement(*st);
  }

  // One statement; On Error Resume Next goes on after it.
  void Statement(const Stmt& st) {
    uint32_t mark = next_temp_;
    uint32_t next = NewLabel();
    line_ = st.line;
    resume_ = next;
    switch (st.kind) {
      case Stmt::kAssign:
        if (!Assign(As<AssignStmt>(st))) Exec(st);
        break;
      case Stmt::kSet:
        if (!SetObject(As<SetStmt>(st))) Exec(st);
        break;
      case Stmt::kCall:
        if (!CallStatement(As<CallStmt>(st))) Exec(st);
        break;
      case Stmt::kIf: If(As<IfStmt>(st), next); break;
      case Stmt::kFor:
        if (!For(As<ForStmt>(st), next)) Exec(st);
        break;
      case Stmt::kForEach:
        if (!ForEach(As<ForEachStmt>(st), next)) Exec(st);
        break;
      case Stmt::kDo: Do(As<DoStmt>(st), next); break;
      case Stmt::kSelect:
        if (!Select(As<SelectStmt>(st), next)) Exec(st);
        break;
      case Stmt::kExit: {
        ExitStmt::What what = As<ExitStmt>(st).what;
        if (what == ExitStmt::kExitProcedure || InnermostLoop(what == ExitStmt::kExitFor) == kNoLabel) {
          Emit({OpCode::kReturn});
        } else {
          Instr jump{OpCode::kJump};
          jump.a = InnermostLoop(what == ExitStmt::kExitFor);
          Emit(jump);
        }
        break;
      }
      default: Exec(st);
    }
    Place(next);
    next_temp_ = mark;
  }

  void Exec(const Stmt& st) {
    Instr ins{OpCode::kExec};
    ins.x = StmtIndex(st);
    ins.a = InnermostLoop(true);
    ins.b = InnermostLoop(false);
    Emit(ins);
  }

  // target = value, to a variable.
  bool Assign(const AssignStmt& st) {
    const Expr& target = *st.target;
    if (target.kind != Expr::kName || !IsSlotKind(RefOf(target).kind) || AppendsToItself(st)) return false;
    Operand32 slot = SlotOf(target);
    const Expr& value = *st.value;
    if (value.kind == Expr::kBinary || value.kind == Expr::kUnary) {
      // An operator's value is never an object: straight into the variable.
      Value(value, slot);
      return true;
    }
    Instr ins{OpCode::kAssign};
    ins.a = Value(value, kNoOperand);
    ins.d = slot;
    ins.x = StmtIndex(st);
    Emit(ins);
    return true;
  }

  // Set target = value, to a variable: the value must be an object.
  bool SetObject(const SetStmt& st) {
    const Expr& target = *st.target;
    if (target.kind != Expr::kName || !IsSlotKind(RefOf(target).kind)) return false;
    Instr ins{OpCode::kSet};
    ins.a = Value(*st.value, kNoOperand);
    ins.d = SlotOf(target);
    Emit(ins);
    return true;
  }

  // A procedure of the page called as a statement (Call f(x), f x, f), its value dropped.
  bool CallStatement(const CallStmt& st) {
    const Expr& target = *st.call;
    if (target.kind == Expr::kName && RefOf(target).kind == NameRef::kProcedure) {
      code_.calls.push_back({RefOf(target).procedure, {}, {}});
      Instr ins{OpCode::kCall};
      ins.x = static_cast<uint32_t>(code_.calls.size() - 1);
      ins.d = kNoOperand;
      Emit(ins);
      return true;
    }
    return (target.kind == Expr::kCall && Call(target, kNoOperand, true) != kNoOperand) ||
           Member(target, kNoOperand, true) != kNoOperand;
  }

  // If c1 Then b1 ElseIf c2 Then b2 ... Else be End If. A failure in a condition goes
  // on into its block.
  void If(const IfStmt& st, uint32_t end) {
    for (size_t i = 0; i < st.conditions.size(); ++i) {
      uint32_t mark = next_temp_;
      uint32_t block = NewLabel(), skip = NewLabel();
      line_ = st.line;
      resume_ = block;
      Test(*st.conditions[i], false, skip);
      Place(block);
      next_temp_ = mark;
      Statements(st.blocks[i]);
      line_ = 0;  // the line stays the block's
      Instr jump{OpCode::kJump};
      jump.a = end;
      Emit(jump);
      Place(skip);
    }
    if (st.blocks.size() > st.conditions.size()) Statements(st.blocks.back());
  }

  // Select Case value / Case items / Case Else, where the value is read where it stands
  // at every item (a variable no item can change, a constant) or made once (an operator,
  // whose value is never an object). A failure in the value goes on into the first Case's
  // body; one in an item, into that Case's body.
  bool Select(const SelectStmt& st, uint32_t end) {
    const Expr& v = *st.value;
    bool items_pure = true;
    for (const Case& c : st.cases) {
      for (const CaseItem& item : c.items) {
        items_pure = items_pure && Pure(*item.low) && (!item.high || Pure(*item.high));
      }
    }
    bool made = v.kind == Expr::kUnary || v.kind == Expr::kBinary;
    if (!made && !(Pure(v) && items_pure)) return false;
    std::vector<uint32_t> bodies;
    for (size_t i = 0; i < st.cases.size(); ++i) bodies.push_back(NewLabel());
    if (bodies.empty()) bodies.push_back(end);
    resume_ = bodies[0];
    Operand32 value = Value(v, made ? Temp() : kNoOperand);
    // To `to` when value op item is (kCaseIf) or is not (kCaseUnless) true; the value's
    // register is left as it is for the next item.
    auto compare_jump = [&](OpCode code, Op op, const Expr& b_expr, Operand32 b, uint32_t to) {
      Instr ins{code};
      ins.op = op;
      ins.a = value;
      ins.b = b;
      ins.a_literal = v.kind == Expr::kConstant;
      ins.b_literal = b_expr.kind == Expr::kConstant;
      ins.x = to;
      Emit(ins);
    };
    for (size_t i = 0; i < st.cases.size(); ++i) {
      const Case& c = st.cases[i];
      uint32_t next_case = NewLabel();
      resume_ = bodies[i];
      for (const CaseItem& item : c.items) {
        uint32_t mark = next_temp_;
        if (item.high) {
          // Both bounds first, then value >= low and value <= high.
          Operand32 low = Value(*item.low, item.low->kind == Expr::kConstant ? kNoOperand : Temp());
          Operand32 high = Value(*item.high, item.high->kind == Expr::kConstant ? kNoOperand : Temp());
          uint32_t next_item = NewLabel();
          compare_jump(OpCode::kCaseUnless, Op::kGe, *item.low, low, next_item);
          compare_jump(OpCode::kCaseIf, Op::kLe, *item.high, high, bodies[i]);
          Place(next_item);
        } else {
          compare_jump(OpCode::kCaseIf, item.is_op, *item.low, Value(*item.low, kNoOperand), bodies[i]);
        }
        next_temp_ = mark;
      }
      if (!c.items.empty()) {
        Instr skip{OpCode::kJump};
        skip.a = next_case;
        Emit(skip);
      }
      Place(bodies[i]);
      Statements(c.body);
      line_ = 0;  // the line stays the body's
      Instr done{OpCode::kJump};
      done.a = end;
      Emit(done);
      Place(next_case);
      line_ = st.line;
    }
    return true;
  }

  // To `to` when the truth of `e` is `when`.
  void Test(const Expr& e, bool when, uint32_t to) {
    Instr ins{OpCode::kTest};
    ins.a = Value(e, kNoOperand);
    ins.a_literal = when;
    ins.b = to;
    Emit(ins);
  }

  // A loop's body, which Exit For or Exit Do (as `loop` says) leaves for its end. What
  // the loop emits after it leaves the line as the body left it, as the tree walker does.
  void LoopBody(const StmtList& body, Loop loop) {
    loops_.push_back(loop);
    Statements(body);
    loops_.pop_back();
    line_ = 0;
  }

  // Do [While|Until c] ... Loop [While|Until c]. A failure in the test goes on into the
  // body.
  void Do(const DoStmt& st, uint32_t end) {
    Emit({OpCode::kLine});
    // From here on the loop's own instructions leave the line as the body left it, as the
    // tree walker does.
    line_ = 0;
    uint32_t top = NewLabel();
    Place(top);
    if (st.test && st.test_first) {
      uint32_t body = NewLabel();
      resume_ = body;
      Test(*st.test, st.until, end);
      Place(body);
    }
    LoopBody(st.body, {false, end});
    resume_ = end;
    if (st.test && !st.test_first) {
      uint32_t test = NewLabel();
      Instr tick{OpCode::kLoop};
      tick.a = test;
      Emit(tick);
      Place(test);
      resume_ = top;
      Test(*st.test, !st.until, top);
    } else {
      Instr back{OpCode::kLoop};
      back.a = top;
      Emit(back);
    }
  }

  // For counter = start To end [Step step] ... Next, its counter a variable. A failure in
  // the header runs the body once.
  bool For(const ForStmt& st, uint32_t end) {
    const Expr& counter = *st.counter;
    if (counter.kind != Expr::kName || !IsSlotKind(RefOf(counter).kind)) return false;
    Operand32 slot = SlotOf(counter);
    uint32_t loop = code_.loops++;
    Operand32 bounds = Temp();
    Temp();
    Temp();
    uint32_t failed = NewLabel(), body = NewLabel(), finish = NewLabel();
    resume_ = failed;
    const Expr* parts[3] = {st.from.get(), st.to.get(), st.step.get()};
    for (uint32_t i = 0; i < 3; ++i) {
      Instr number{OpCode::kNumber};
      number.d = bounds + i;
      number.a = parts[i] != nullptr ? Value(*parts[i], kNoOperand) : Constant(Variant::Int16(1));
      Emit(number);
    }
    resume_ = end;
    Instr prep{OpCode::kForPrep};
    prep.d = slot;
    prep.a = bounds;
    prep.b = finish;
    prep.x = loop;
    Emit(prep);
    Place(body);
    // The way back and the counter's last value leave the line as the body left it (or
    // the header, when the body did not run).
    LoopBody(st.body, {true, end});
    resume_ = end;
    Instr next{OpCode::kForNext};
    next.d = slot;
    next.a = body;
    next.b = end;
    next.x = loop;
    Emit(next);
    Place(finish);
    Instr last{OpCode::kForFinish};
    last.d = slot;
    last.x = loop;
    Emit(last);
    Instr jump{OpCode::kJump};
    jump.a = end;
    Emit(jump);
    Place(failed);
    Instr once{OpCode::kForOnce};
    once.a = body;
    once.x = loop;
    Emit(once);
    return true;
  }

  // For Each item In collection ... Next, its item a variable. A failure in the header
  // runs the body once; one in taking an item goes on after the loop. Every way out
  // (the end, Exit For, a failure) passes the walk's end.
  bool ForEach(const ForEachStmt& st, uint32_t end) {
    const Expr& item = *st.item;
    if (item.kind != Expr::kName || !IsSlotKind(RefOf(item).kind)) return false;
    Operand32 slot = SlotOf(item);
    uint32_t loop = code_.each_loops++;
    uint32_t failed = NewLabel(), body = NewLabel(), done = NewLabel();
    resume_ = failed;
    Instr begin{OpCode::kEachBegin};
    begin.a = Value(*st.collection, kNoOperand);
    begin.x = loop;
    Emit(begin);
    resume_ = done;
    Instr next{OpCode::kEachNext};
    next.d = slot;
    next.a = body;
    next.b = done;
    next.x = loop;
    Emit(next);
    Place(body);
    LoopBody(st.body, {true, done});
    resume_ = done;
    next.a_literal = 1;
    Emit(next);
    Place(done);
    Instr let_go{OpCode::kEachEnd};
    let_go.x = loop;
    Emit(let_go);
    Instr jump{OpCode::kJump};
    jump.a = end;
    Emit(jump);
    Place(failed);
    Instr once{OpCode::kEachOnce};
    once.a = body;
    once.x = loop;
    Emit(once);
    return true;
  }

  // Where `dest` says, or a temporary (kNoOperand); a constant or a variable's slot
  // stands for itself when there is no `dest`.
  Operand32 Into(Operand32 dest) { return dest != kNoOperand ? dest : Temp(); }

  Operand32 Value(const Expr& e, Operand32 dest) {
    Operand32 direct = kNoOperand;
    if (e.kind == Expr::kConstant) direct = Constant(As<ConstantExpr>(e).value);
    // Nothing holds no object, so one constant serves every run.
    if (e.kind == Expr::kNothing) direct = Constant(Variant(Ref<Dispatch>()));
    if (Readable(e)) direct = SlotOf(e);
    if (direct != kNoOperand) {
      if (dest == kNoOperand) return direct;
      Instr move{OpCode::kMove};
      move.d = dest;
      move.a = direct;
      Emit(move);
      return dest;
    }
    switch (e.kind) {
      case Expr::kUnary: {
        const UnaryExpr& u = As<UnaryExpr>(e);
        Instr ins{OpCode::kUnary};
        ins.op = u.op;
        ins.a = Value(*u.operand, kNoOperand);
        ins.d = Into(dest);
        Emit(ins);
        return ins.d;
      }
      case Expr::kBinary: {
        const BinaryExpr& b = As<BinaryExpr>(e);
        Instr ins{BinaryCode(b.op)};
        ins.op = b.op;
        ins.a = Value(*b.left, kNoOperand);
        if (KindOf(ins.a) != OperandKind::kConstant && !IsTemp(ins.a) && !Pure(*b.right)) {
          // The right side may change the variable: its value now, as the left side.
          Instr move{OpCode::kMove};
          move.d = Temp();
          move.a = ins.a;
          Emit(move);
          ins.a = move.d;
        }
        ins.b = Value(*b.right, kNoOperand);
        ins.a_literal = b.left->kind == Expr::kConstant;
        ins.b_literal = b.right->kind == Expr::kConstant;
        ins.d = Into(dest);
        Emit(ins);
        return ins.d;
      }
      case Expr::kCall:
        if (Operand32 r = Call(e, dest); r != kNoOperand) return r;
        if (Operand32 r = CallBuiltin(*As<CallExpr>(e).callee, &As<CallExpr>(e).args, dest); r != kNoOperand) return r;
        if (Operand32 r = Member(e, dest); r != kNoOperand) return r;
        break;
      case Expr::kMember:
        if (Operand32 r = Member(e, dest); r != kNoOperand) return r;
        break;
      case Expr::kName:
        if (Operand32 r = CallBuiltin(e, nullptr, dest); r != kNoOperand) return r;
        break;
      default: break;
    }
    Instr ins{OpCode::kEval};
    code_.exprs.push_back(&e);
    ins.x = static_cast<uint32_t>(code_.exprs.size() - 1);
    ins.d = Into(dest);
    Emit(ins);
    return ins.d;
  }

  static OpCode BinaryCode(Op op) {
    switch (op) {
      case Op::kAdd: return OpCode::kAdd;
      case Op::kSub: return OpCode::kSub;
      case Op::kMul: return OpCode::kMul;
      case Op::kMod: return OpCode::kMod;
      case Op::kIntDiv: return OpCode::kIntDiv;
      case Op::kEq:
      case Op::kNe:
      case Op::kLt:
      case Op::kGt:
      case Op::kLe:
      case Op::kGe: return OpCode::kCompare;
      case Op::kConcat: return OpCode::kConcat;
      default: return OpCode::kBinary;
    }
  }

  bool IsTemp(Operand32 o) const { return KindOf(o) == OperandKind::kRegister && IndexOf(o) >= code_.locals; }

  // Whether a compiled call can pass each of `args`: left out, a variable (by reference) or
  // a value that is not an item of an array (which the tree walker writes back).
  static bool PassableArguments(const std::vector<std::unique_ptr<Expr>>& args) {
    for (const auto& a : args) {
      if (!a || a->parenthesized) continue;
      if (a->kind == Expr::kName) {
        const NameRef::Kind kind = RefOf(*a).kind;
        if (!IsSlotKind(kind) && kind != NameRef::kProcedure && kind != NameRef::kBuiltin && kind != NameRef::kMethod) {
          return false;
        }
      }
      if (a->kind == Expr::kCall && !As<CallExpr>(*a).args.empty()) return false;
    }
    return true;
  }

  // The operands of `args` in turn (kNoOperand where one is left out), each a variable
  // passed by reference or a value.
  void TakeArguments(const std::vector<std::unique_ptr<Expr>>& args, std::vector<Operand32>* operands,
                     std::vector<uint8_t>* by_ref) {
    for (const auto& a : args) {
      if (!a) {
        operands->push_back(kNoOperand);
        by_ref->push_back(0);
      } else if (!a->parenthesized && a->kind == Expr::kName && IsSlotKind(RefOf(*a).kind)) {
        operands->push_back(SlotOf(*a));
        by_ref->push_back(1);
      } else {
        // A value is taken now, before the arguments after it run.
        operands->push_back(a->kind == Expr::kConstant ? Value(*a, kNoOperand) : Value(*a, Temp()));
        by_ref->push_back(0);
      }
    }
  }

  // f(args) of a procedure of the page, where each argument is left out, a variable (by
  // reference) or a value that is not an item of an array; kNoOperand otherwise. When
  // `drop`, the value goes nowhere (a call as a statement) and the call's index stands
  // for it in the answer.
  Operand32 Call(const Expr& e, Operand32 dest, bool drop = false) {
    const CallExpr& call = As<CallExpr>(e);
    const Expr& f = *call.callee;
    if (f.kind != Expr::kName || RefOf(f).kind != NameRef::kProcedure) return kNoOperand;
    if (!PassableArguments(call.args)) return kNoOperand;
    CallSite site{RefOf(f).procedure, {}, {}};
    TakeArguments(call.args, &site.args, &site.by_ref);
    code_.calls.push_back(std::move(site));
    Instr ins{OpCode::kCall};
    ins.x = static_cast<uint32_t>(code_.calls.size() - 1);
    ins.d = drop ? kNoOperand : Into(dest);
    Emit(ins);
    return drop ? ins.x : ins.d;
  }

  // A built-in function called with as many arguments as it takes (otherwise the tree
  // walker raises 450 before any argument runs), each argument's value taken in turn;
  // kNoOperand for any other call. Eval and Execute, which run the page's code in the
  // caller's scope, stay with the tree walker.
  Operand32 CallBuiltin(const Expr& f, const std::vector<std::unique_ptr<Expr>>* args, Operand32 dest) {
    if (f.kind != Expr::kName || RefOf(f).kind != NameRef::kBuiltin || RefOf(f).builtin->runs_code) return kNoOperand;
    const Builtin& b = *RefOf(f).builtin;
    int count = args != nullptr ? static_cast<int>(args->size()) : 0;
    if (count < b.min_args || count > b.max_args) return kNoOperand;
    BuiltinSite site{&b, {}};
    if (args != nullptr) {
      for (const auto& a : *args) {
        if (!a) {
          site.args.push_back(kNoOperand);
        } else {
          // A value is taken now, before the arguments after it run.
          site.args.push_back(a->kind == Expr::kConstant ? Value(*a, kNoOperand) : Value(*a, Temp()));
        }
      }
    }
    code_.builtins.push_back(std::move(site));
    Instr ins{OpCode::kBuiltin};
    ins.x = static_cast<uint32_t>(code_.builtins.size() - 1);
    ins.d = Into(dest);
    Emit(ins);
    return ins.d;
  }

  const Procedure* const procedure_;
  // o.M(args), o.M args or o.P (`e` a call of a member, or a member) on an object that
  // an expression gives (not With's), each argument left out, a variable (by reference)
  // or a value that is not an item of an array; kNoOperand otherwise. The object is
  // taken first, then the arguments in turn, as the tree walker takes them. When `drop`,
  // the value goes nowhere and the site's index stands for it in the answer.
  Operand32 Member(const Expr& e, Operand32 dest, bool drop = false) {
    const Expr& callee = e.kind == Expr::kCall ? *As<CallExpr>(e).callee : e;
    if (callee.kind != Expr::kMember || !As<MemberExpr>(callee).object) return kNoOperand;
    const MemberExpr& m = As<MemberExpr>(callee);
    static const std::vector<std::unique_ptr<Expr>> kNone;
    const auto& args = e.kind == Expr::kCall ? As<CallExpr>(e).args : kNone;
    if (!PassableArguments(args)) return kNoOperand;
    MemberSite site{Value(*m.object, Temp()), m.name, {}, {}};
    TakeArguments(args, &site.args, &site.by_ref);
    code_.members.push_back(std::move(site));
    Instr ins{OpCode::kMember};
    ins.x = static_cast<uint32_t>(code_.members.size() - 1);
    ins.d = kNoOperand;
    if (!drop) ins.d = Into(dest);
    Emit(ins);
    return drop ? ins.x : ins.d;
  }

  Code code_;
  std::vector<uint32_t> labels_;
  std::vector<Loop> loops_;
  uint32_t next_temp_ = 0;
  uint32_t resume_ = kNoLabel;
  int line_ = 0;
};

}  // namespace

void CompileCode(Script& script, bool main) {
  for (auto& p : script.procedures) p->code = Compiler(p.get()).Finish(p->body);
  if (main) script.code = Compiler(nullptr).Finish(script.main);
}

}  // namespace dorvak::host::vbscript
