// Running a VBScript program: the page's global slots, a frame per procedure call, the
// Err object and On Error, objects of the page's classes as Dispatch objects, and the
// stops (Response.End, the script timeout, the host's stop) that unwind it.
#ifndef DORVAK_HOST_ENGINES_VBSCRIPT_RUNTIME_H_
#define DORVAK_HOST_ENGINES_VBSCRIPT_RUNTIME_H_

#include <map>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "host/engines/engine.h"
#include "host/engines/vbscript/ast.h"
#include "host/engines/vbscript/locale.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/enum_variant.h"

namespace dorvak::host::vbscript {

class ScriptObject;
class ErrObject;
class ProcedureRef;

// The class name of an object of a page's class; empty for any other object.
Text ClassNameOf(Dispatch* object);

// Thrown when the run control says the page must unwind; On Error does not catch it.
struct Stopped {};

// The arguments of a call as the callee gets them. An item of an array passed by
// reference goes as a reference to a copy of it, which is written back into the array
// when the call is over (the array may be made anew by the callee, so no reference into
// it can be held across the call).
class ArgList {
 public:
  ArgList() = default;
  ArgList(ArgList&&) = default;
  ~ArgList();
  operator std::span<Variant>() { return {values.data(), values.size()}; }
  // The copy of an array's item at `index`, to be written back; `most` is how many
  // arguments there are (the copies must not move while the call runs).
  Variant* Temporary(Variant value, Variant* array, std::vector<Long> index, size_t most);

  // Most calls pass a few arguments: those stay inside the list, not on the heap.
  boost::container::small_vector<Variant, 4> values;

 private:
  struct Back {
    Variant* array;
    std::vector<Long> index;
    size_t temp;
  };
  std::vector<Variant> temps_;
  std::vector<Back> backs_;
};

// The locals of the running procedures: a stretch per call, taken and given back in the
// order of the calls, from pieces that stay where they are (a reference to a caller's
// local stays valid), so that a call allocates nothing once the pieces are there.
class SlotStack {
 public:
  // Where the stack stood before a Take: what Give puts back.
  struct Mark {
    size_t piece;
    size_t used;
  };
  // A stretch of `n` empty slots: a bump of the top while the piece in use has room.
  Variant* Take(size_t n, Mark* mark) {
    *mark = {piece_, used_};
    if (!pieces_.empty() && used_ + n <= pieces_[piece_].size) {
      Variant* base = pieces_[piece_].items.get() + used_;
      used_ += n;
      return base;
    }
    return TakeFromNextPiece(n);
  }
  // Gives back the stretch taken last, its values emptied in place, so that what the
  // locals held goes now (Class_Terminate runs as the procedure ends) while the stretch
  // is still taken, and it is ready for the next call.
  void Give(Variant* base, size_t n, Mark mark) {
    for (size_t i = 0; i < n; ++i) {
      if (!base[i].IsEmpty()) base[i] = Variant();
    }
    piece_ = mark.piece;
    used_ = mark.used;
  }

 private:
  Variant* TakeFromNextPiece(size_t n);

  static constexpr size_t kPiece = 4096;
  struct Piece {
    std::unique_ptr<Variant[]> items;
    size_t size;
  };
  std::vector<Piece> pieces_;
  size_t piece_ = 0;  // the piece in use
  size_t used_ = 0;   // of it
};

// One run of a script for a page: the tree walker here, the virtual machine in vm.cc.
class Interpreter {
 public:
  Interpreter(const Script& script, PageScope& scope);
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Runs the page's code to its end. Throws Failure for a runtime error that no On Error
  // took (line() is where), or Stopped.
  void Execute();
  int line() const { return line_; }

  PageScope& scope() { return scope_; }
  Variant ErrValue();
  // GetRef: a callable reference to a procedure of the page.
  Variant GetRef(const Text& name);
  // Server.CreateObject, for CreateObject.
  Variant CreateObject(const Variant& progid);
  // Ends the page's run if its control says so.
  void CheckStop();
  // Eval, Execute and ExecuteGlobal: code compiled while the page runs, in the scope of
  // the caller (Eval, Execute) or of the page (ExecuteGlobal).
  Variant EvalText(const Text& code);
  void ExecuteText(const Text& code, bool global);
  // A top-level procedure called from the page's code in its other language.
  Variant CallExported(const Procedure& p, std::span<Variant> args);

  // For objects of the page's classes.
  Variant InvokeMember(ScriptObject* self, const ClassMember& member, uint16_t flags, std::span<Variant> args);
  void Terminate(ScriptObject* self);
  void Forget(ScriptObject* self) { live_.erase(self); }

 private:
  enum class Flow { kNormal, kExitFor, kExitDo, kExitProcedure };
  struct Frame {
    const Procedure* procedure = nullptr;
    ScriptObject* me = nullptr;
    Variant* locals = nullptr;
    bool resume_next = false;
    std::vector<Variant> with;
    std::unique_ptr<std::map<std::string, Variant>> made;  // variables that Execute made here
  };
  // Makes `frame` the running one for its scope, and the caller's again after, however the
  // scope ends.
  class FrameScope {
   public:
    FrameScope(Interpreter& run, Frame& frame) : run_(run), caller_(run.frame_) { run.frame_ = &frame; }
    ~FrameScope() { run_.frame_ = caller_; }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

   private:
    Interpreter& run_;
    Frame* caller_;
  };

  // A stretch of the run's slot stack for as long as a call (or the page's main code) runs.
  class Slots {
   public:
    Slots(SlotStack& s, size_t count) : stack_(s), n_(count), slots_(s.Take(count, &mark_)) {}
    ~Slots() { stack_.Give(slots_, n_, mark_); }
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    Variant* get() const { return slots_; }

   private:
    SlotStack& stack_;
    size_t n_;
    SlotStack::Mark mark_;
    Variant* slots_;
  };

  template <class F>
  bool HeaderFailed(F&& header);
  Flow ExecBlock(const StmtList& block);
  // The virtual machine (vm.cc): runs compiled code in the running frame, whose locals
  // are followed by the code's temporaries.
  void RunCode(const Code& code);
  class Operands;
  static size_t CodeRegisters(const Code& code);
  Flow Exec(const Stmt& st);
  Flow ExecFor(const ForStmt& st);
  Flow ExecForEach(const ForEachStmt& st);
  // What a For Each walks, for the tree walker and the virtual machine alike: an array's
  // items or a byte string's bytes (each read when its turn comes, so that the body sees
  // the array as it stands) or a collection's enumerator.
  struct EachWalk {
    Variant collection;
    std::shared_ptr<SafeArray> array;
    ByteString bytes;
    Ref<EnumVariant> items;
    size_t next = 0;
    bool once = false;  // compiled code: the header failed, the body runs once
  };
  // The walk over `collection`: the For Each's header, 451 for a value that is no
  // collection.
  void BeginEach(Variant collection, EachWalk& walk);
  // The walk's next item into `item`; false at its end.
  bool NextEach(EachWalk& walk, Variant& item);
  Flow ExecDo(const DoStmt& st);
  void ExecSelect(const SelectStmt& st, Flow* flow);
  void ExecReDim(const ReDimStmt& st);
  void ExecErase(const EraseStmt& st);
  bool AppendInPlace(const AssignStmt& st);

  Variant Eval(const Expr& e);
  bool EvalWhole(const Expr& e, int64_t* out, bool* small);
  Variant NameValue(const NameExpr& e);
  Variant Call(const CallExpr& call);
  void CallStatement(const Expr& target);
  Variant CallBuiltin(const NameExpr& name, const std::vector<std::unique_ptr<Expr>>& args);
  Variant NewObject(const NewExpr& e);
  Variant Base(const Expr* left);  // a member's object: the expression's, or With's
  void Assign(const Expr& target, Variant value, bool is_set);

  // The slot a name stands for, or null for a name that is not a variable.
  Variant* Slot(const Expr& name);
  Variant& Global(const NameRef& ref) {
    if (made_[ref.index]) return globals_[ref.index];
    return UnmadeGlobal(ref);
  }
  Variant& UnmadeGlobal(const NameRef& ref);
  // A variable of the object the running procedure runs for.
  Variant& Field(uint32_t index);
  Variant& SlotOrFail(const Expr& name);
  ArgList Arguments(const std::vector<std::unique_ptr<Expr>>& args);
  Variant CallProcedure(const Procedure& p, ScriptObject* me, std::span<Variant> args);
  // A call whose caller writes the arguments into the callee's slots, `fill(slots)`, once
  // they are taken: the compiled code's calls, without an argument list between.
  template <class Fill>
  Variant Enter(const Procedure& p, ScriptObject* me, Fill&& fill);
  // The same, with the result's slot handed to `result(slot)` before the callee's locals
  // go (a Function's or a Property Get's), so that a caller may take a whole number from
  // it without a Variant between.
  template <class Fill, class Result>
  void Enter(const Procedure& p, ScriptObject* me, Fill&& fill, Result&& result);
  [[noreturn]] void WrongArguments(const Procedure& p);
  Variant InvokeName(const Variant& object, const Text& name, uint16_t flags, std::span<Variant> args);
  // `indexed`: arguments that the member does not take go to its value (InvokeIndexed).
  Variant InvokeId(Dispatch* object, DispId id, uint16_t flags, std::span<Variant> args, bool indexed = false);
  // x(args) on a value: an item of an array or the default member of an object.
  // `call_default`: an object's default member is called even with no arguments.
  Variant Index(const Variant& value, std::span<Variant> args, bool call_default = false);
  void SetErr(const Failure& f);
  // A name of code given to Execute or Eval: a variable (made when `make`), or null.
  Variant* DynamicSlot(const std::string& key, bool make);
  const Procedure* DynamicProcedure(const std::string& key) const;
  const Procedure* MadeProcedure(const NameExpr& name);
  const ClassMember* DynamicMethod(const std::string& key) const;
  Variant CallDynamic(const NameExpr& name, const std::vector<std::unique_ptr<Expr>>* args);
  void MakeArrays(const std::vector<ArrayDecl>& decls, Variant* slots);
  // The run control's check at a loop's way back and a call: two relaxed loads of the
  // control's flags, its full answer only when one is set.
  void Tick() {
    if (control_.StopMayBeDue() && control_.Aborting()) throw Stopped{};
  }
  void CheckStack();

  const Script& script_;
  PageScope& scope_;
  RunControl& control_;  // the scope's, asked once
  FollowedLocale locale_;
  std::vector<Variant> globals_;  // sized once: references into it stay valid
  SlotStack slots_;
  std::vector<char> made_;  // per global: declared, or made by the page's code using it
  Frame* frame_ = nullptr;
  Ref<ErrObject> err_;
  std::set<ScriptObject*> live_;
  std::vector<Ref<ProcedureRef>> refs_;  // what GetRef gave, cut loose when the run ends
  std::vector<std::unique_ptr<Script>> fragments_;  // what Execute compiled, kept for its procedures
  std::map<std::string, uint32_t> global_names_;
  std::map<std::string, Variant> made_globals_;  // variables that ExecuteGlobal made
  std::map<std::string, const Procedure*> procedures_;
  std::map<std::string, const ClassDef*> classes_;
  int line_ = 0;
  const char* stack_floor_ = nullptr;
  bool compiled_ = true;  // the compiled code runs where there is some
};

template <class Fill, class Result>
void Interpreter::Enter(const Procedure& p, ScriptObject* me, Fill&& fill, Result&& result) {
  CheckStack();
  Tick();
  const Code* code = compiled_ ? p.code.get() : nullptr;
  // The compiled code's temporaries follow the locals.
  Slots locals(slots_, code != nullptr ? CodeRegisters(*code) : p.locals.size());
  Variant* slots = locals.get();
  fill(slots);
  if (!p.arrays.empty()) MakeArrays(p.arrays, slots);
  Frame frame;
  frame.procedure = &p;
  frame.me = me;
  frame.locals = slots;
  FrameScope scope(*this, frame);
  // An error after the call, in the caller's expression, belongs to the caller's line.
  int caller_line = line_;
  if (code != nullptr) {
    RunCode(*code);
  } else {
    ExecBlock(p.body);
  }
  line_ = caller_line;
  // The result slot is the callee's own (never a reference), emptied as the call ends.
  if (p.kind == Procedure::kFunction || p.kind == Procedure::kPropertyGet) result(slots[p.result_slot]);
}

template <class Fill>
Variant Interpreter::Enter(const Procedure& p, ScriptObject* me, Fill&& fill) {
  Variant r;
  Enter(p, me, std::forward<Fill>(fill), [&r](Variant& value) { r = std::move(value); });
  return r;
}

}  // namespace dorvak::host::vbscript

#endif  // DORVAK_HOST_ENGINES_VBSCRIPT_RUNTIME_H_
