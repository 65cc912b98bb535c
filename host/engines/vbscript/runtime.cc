// The VBScript interpreter: it walks the compiled tree, keeping values as Variants and
// calling objects through Dispatch.
#include "host/engines/vbscript/runtime.h"

#include <pthread.h>

#include <atomic>
#include <optional>

#include "host/engines/vbscript/builtins.h"
#include "host/engines/vbscript/code.h"
#include "host/engines/vbscript/compiler.h"
#include "host/engines/vbscript/lexer.h"
#include "host/engines/vbscript/locale.h"
#include "host/engines/vbscript/operators.h"
#include "host/engines/vbscript/parser.h"
#include "host/engines/vbscript/regexp.h"
#include "host/engines/vbscript/vbscript_engine.h"
#include "platform/automation/enum_variant.h"
#include "platform/automation/object.h"

namespace dorvak::host::vbscript {

namespace {

// Runs a script tree against a page. The constructor sets out the globals and the name tables, and
// Execute then runs compiled main code where there is some, or walks the tree: ExecBlock and Exec
// take statements, Eval and Call expressions. frame_ carries the running procedure's variables,
// its object, the open With objects and the On Error state. Loop and procedure exits travel up as
// Flow values, errors as exceptions that ExecBlock may absorb. Objects handed to the page point
// back at the interpreter, so its destructor detaches them before it goes.
constexpr size_t kStackReserve = 192 * 1024;  // kept free below the deepest call
// Read once, when an Interpreter is constructed, so a change reaches only interpreters made later
// on the same thread.
thread_local bool tree_walk_only = false;

// Puts the name after the text as a colon, a space and the quoted name. ErrObject::Set looks for
// exactly those characters to take the name off again, so the two must change together.
[[noreturn]] void RaiseNamed(const FailureCode& code, const Text& name) {
  Raise(code.number, Text(code.text) + u": '" + name + u"'");
}

// ---- Err

using ErrInterface = DispatchInterface<Guid{0x3f1b2a10, 0x5c4e, 0x4d7a, {0x9b, 0x31, 0x6e, 0x20, 0x8a, 0x11, 0x52, 0x07}}>;

}  // namespace

// The public fields are what the page reads and writes. The raised_ fields carry source and help
// details from RaiseError to the Set that follows when a handler takes the failure, because Set
// reads only a number and a description from the Failure itself.
class ErrObject final : public DispatchImpl<ErrObject, ErrInterface> {
 public:
  static const TypeInfo& Type();
  // A failure that On Error took. Its text is the plain message (the name a message may
  // add, ": 'x'", is for the page's error, not for Err.Description); what Err.Raise gave
  // comes with it.
  void Set(const Failure& f) {
    number = f.Number;
    description = f.Description;
    Text plain = DescriptionOf(f.Number);
    // Cuts only where the standard text is followed by a colon, a space and a quote; a description
    // of the page's own that merely begins like the standard one stays whole.
    if (description.size() > plain.size() && description.compare(0, plain.size(), plain) == 0 &&
        description.compare(plain.size(), 3, u": '") == 0) {
      description = plain;
    }
    // The number is compared so that details left by one Raise are not put on a different failure.
    // They are used once, since raised_ is reset below.
    if (raised_ && raised_number_ == f.Number) {
      source = raised_source_;
      help_file = raised_help_file_;
      help_context = raised_help_context_;
    } else {
      source = u"Microsoft VBScript runtime error";
      help_file.clear();
      help_context = 0;
    }
    raised_ = false;
  }
  void Clear() {
    number = 0;
    description.clear();
    source.clear();
    help_file.clear();
    help_context = 0;
  }
  // Err.Raise number, [source], [description], [helpfile], [helpcontext]: what is left
  // out keeps what Err holds, as the language documents; a number the language has no
  // room for (0, or above 65535 and not a failure code) is 5.
  [[noreturn]] void RaiseError(std::span<Variant> a) {
    Long n = 0;
    try {
      n = Operand(a[0]).ToLong();
    } catch (const Failure&) {
      Raise(failures::kInvalidCall);
    }
    // Negative values pass, because failure codes are negative as a Long; 70000 is refused.
    if (n == 0 || n > 65535) Raise(failures::kInvalidCall);
    n = FromFailureCode(n);
    auto given = [&](size_t i) { return a.size() > i && !a[i].IsMissing(); };
    raised_source_ = given(1) ? Operand(a[1]).ToText() : (source.empty() ? Text(u"Microsoft VBScript runtime error") : source);
    Text text = given(2) ? Operand(a[2]).ToText() : (description.empty() ? DescriptionOf(n) : description);
    raised_help_file_ = given(3) ? Operand(a[3]).ToText() : help_file;
    raised_help_context_ = given(4) ? Operand(a[4]).ToLong() : help_context;
    raised_number_ = n;
    // Set last: a conversion above may itself fail, and that failure must not be taken for this
    // Raise.
    raised_ = true;
    Raise(n, text);
  }
  // A failure code (an HRESULT) of a kind the language has an error for: its error.
  static Long FromFailureCode(Long n) {
    uint32_t code = static_cast<uint32_t>(n);
    // The low half of such a code is the language's own number: 0x800A01B6 gives 438.
    if ((code & 0xFFFF0000u) == 0x800A0000u) return static_cast<Long>(code & 0xFFFF);
    static const std::pair<uint32_t, Long> kCodes[] = {
        {0x8007000Eu, 7},   {0x80070057u, 5},   {0x80070005u, 70},  {0x80070002u, 53},  {0x80070003u, 76},
        {0x80004001u, 445}, {0x80004002u, 430}, {0x8002000Bu, 9},   {0x80020005u, 13},  {0x80020006u, 438},
        {0x8002000Eu, 450}, {0x80020003u, 438}};
    for (const auto& [hr, number] : kCodes) {
      if (hr == code) return number;
    }
    return n;
  }
  // Finds the standard text for a number by a walk through the list. A number not in the list gets
  // the general text, so a new failure code has to be added here if Err.Raise with its number
  // alone is to describe it.
  static Text DescriptionOf(Long n) {
    using namespace failures;
    for (const FailureCode* c :
         {&kInvalidCall, &kOverflow, &kOutOfMemory, &kSubscript, &kFixedArray, &kDivisionByZero, &kTypeMismatch,
          &kOutOfStack, &kBadFileName, &kFileNotFound, &kFileExists, &kDiskFull, &kTooManyFiles, &kPermissionDenied,
          &kPathFileAccess, &kPathNotFound, &kObjectNotSet, &kInvalidNull, &kObjectRequired, &kCannotCreateObject,
          &kNoSuchMember, &kWrongArguments, &kNotCollection, &kKeyTaken, &kVariableUndefined,
          &kIllegalAssignment, &kClassNotDefined}) {
      if (c->number == n) return c->text;
    }
    return u"Unknown runtime error";
  }

  Long number = 0;
  Text description;
  Text source;
  Text help_file;
  Long help_context = 0;

 private:
  bool raised_ = false;
  Long raised_number_ = 0;
  Text raised_source_;
  Text raised_help_file_;
  Long raised_help_context_ = 0;
};

namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;
ErrObject* Self(Dispatch* s) { return static_cast<ErrObject*>(s); }

constexpr ParamInfo kLongValue[] = {{u"value", V::kLong}};
constexpr ParamInfo kTextValue[] = {{u"value", V::kString}};
constexpr ParamInfo kRaiseParams[] = {{u"number", V::kVariant},
                                      {u"source", V::kVariant, false, true},
                                      {u"description", V::kVariant, false, true},
                                      {u"helpfile", V::kVariant, false, true},
                                      {u"helpcontext", V::kVariant, false, true}};

// Get and let entries of one property share an id. Number has id 0, the default member's in
// Automation, so Err used as a value gives the number.
constexpr MemberInfo kErrMembers[] = {
    {u"Number", 0, K::kGet, {}, V::kLong, {}, 1, false, [](Dispatch* s, Args, Variant* r) { *r = Self(s)->number; }},
    {u"Number", 0, K::kLet, kLongValue, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->number = a[0].long_value(); }},
    {u"Description", 1, K::kGet, {}, V::kString, {}, 3, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self(s)->description; }},
    {u"Description", 1, K::kLet, kTextValue, V::kEmpty, {}, 4, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->description = a[0].text_value(); }},
    {u"Source", 2, K::kGet, {}, V::kString, {}, 5, false, [](Dispatch* s, Args, Variant* r) { *r = Self(s)->source; }},
    {u"Source", 2, K::kLet, kTextValue, V::kEmpty, {}, 6, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->source = a[0].text_value(); }},
    {u"Clear", 3, K::kMethod, {}, V::kEmpty, {}, 7, false, [](Dispatch* s, Args, Variant*) { Self(s)->Clear(); }},
    {u"Raise", 4, K::kMethod, kRaiseParams, V::kEmpty, {}, 8, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->RaiseError(a); }},
    {u"HelpFile", 5, K::kGet, {}, V::kString, {}, 9, false, [](Dispatch* s, Args, Variant* r) { *r = Self(s)->help_file; }},
    {u"HelpFile", 5, K::kLet, kTextValue, V::kEmpty, {}, 10, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->help_file = a[0].text_value(); }},
    {u"HelpContext", 6, K::kGet, {}, V::kLong, {}, 11, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self(s)->help_context; }},
    {u"HelpContext", 6, K::kLet, kLongValue, V::kEmpty, {}, 12, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->help_context = a[0].long_value(); }},
};

}  // namespace

const TypeInfo& ErrObject::Type() {
  static const TypeInfo info{u"ErrObject", ErrInterface::kIid, kErrMembers};
  return info;
}

// ---- objects of the page's classes

class ScriptObject;
void DestroyObject(ScriptObject* object) noexcept;

// Counted by the platform's base; its last release runs Class_Terminate first (see
// DestroyObject below), with the object alive again for that while.
class ScriptObject final : public DynamicDispatchImpl<ScriptObject> {
 public:
  static constexpr Guid kIid = {0x3f1b2a11, 0x5c4e, 0x4d7a, {0x9b, 0x31, 0x6e, 0x20, 0x8a, 0x11, 0x52, 0x08}};

  // Makes one value per field of the class. class_ is a reference, so the tree holding the class
  // must live as long as the object is used.
  ScriptObject(Interpreter* run, const ClassDef& cls) : run_(run), class_(cls), fields_(cls.fields.size()) {}
  ~ScriptObject() {
    if (run_ != nullptr) run_->Forget(this);
  }

  // Also under its own identity, so that the engine can tell its objects from others.
  HResult QueryInterface(const Guid& iid, void** out) noexcept override {
    if (out == nullptr || iid != kIid) return DynamicDispatchImpl::QueryInterface(iid, out);
    *out = static_cast<Dispatch*>(this);
    AddRef();
    return hresult::kOk;
  }
  // An id is the member's place in the class plus one, which keeps 0 free for the default member
  // and lets Invoke find the member without a search. Private members are passed over. Only the
  // first name is looked up; the others are marked unknown though the call succeeds.
  HResult GetIDsOfNames(std::span<const Text> names, DispId* ids) noexcept override {
    if (names.empty()) return hresult::kUnknownName;
    std::string key = NameKey(names[0]);
    for (size_t i = 0; i < class_.members.size(); ++i) {
      if (class_.members[i].key == key && class_.members[i].is_public) {
        ids[0] = static_cast<DispId>(i + 1);
        for (size_t k = 1; k < names.size(); ++k) ids[k] = kDispIdUnknown;
        return hresult::kOk;
      }
    }
    ids[0] = kDispIdUnknown;
    return hresult::kUnknownName;
  }
  // No exception may cross this noexcept boundary, so each failure is turned into a result code
  // with its details in excep. A stop of the page also leaves as a failure; InvokeId on the
  // calling side checks for it and throws it anew.
  HResult Invoke(DispId id, uint16_t flags, std::span<Variant> args, Variant* result, ExcepInfo* excep) noexcept override {
    auto fail = [&](const Failure& f) { return FailedInvoke(f, excep); };
    // Ids start at 1, hence the + 1; a class whose default_member is -1 arrives at 0 and is
    // refused below as having no such member.
    if (id == kDispIdValue) id = class_.default_member + 1;
    if (run_ == nullptr) return fail(MakeFailure(failures::kObjectNotSet));
    if (id < 1 || static_cast<size_t>(id) > class_.members.size()) return fail(MakeFailure(failures::kNoSuchMember));
    try {
      Variant r = run_->InvokeMember(this, class_.members[static_cast<size_t>(id - 1)], flags, args);
      if (result != nullptr) *result = std::move(r);
      return hresult::kOk;
    } catch (const Stopped&) {
      // The caller notices the stop from the run control.
      return fail(Failure{0, u"the page has ended"});
    } catch (...) {
      return fail(CurrentFailure());
    }
  }

  std::vector<Variant>& fields() { return fields_; }
  const ClassDef& cls() const { return class_; }
  // After this the object may outlive the interpreter: Invoke answers with an error, and neither
  // Class_Terminate nor Forget is called.
  void Detach() { run_ = nullptr; }

 private:
  friend void DestroyObject(ScriptObject* object) noexcept;

  Interpreter* run_;
  const ClassDef& class_;
  std::vector<Variant> fields_;
  bool terminated_ = false;
};

// The last reference has gone: Class_Terminate runs once, holding a reference of its own,
// and the object is deleted when that goes too (unless the terminator kept it).
void DestroyObject(ScriptObject* object) noexcept {
  if (object->run_ != nullptr && object->class_.terminate != nullptr && !object->terminated_) {
    object->terminated_ = true;
    // Takes the count from zero back to one for the run. When alive goes, the count normally drops
    // to zero again, this function is entered a second time with terminated_ set, and the object
    // is deleted there; so nothing may touch object after Terminate. If Class_Terminate stored Me
    // somewhere, the object lives until that reference goes and is then deleted without a second
    // run.
    Ref<ScriptObject> alive(object);
    object->run_->Terminate(object);
    return;
  }
  delete object;
}

// GetRef("name"): an object whose default member calls a procedure of the page, for as
// long as the page runs.
class ProcedureRef final : public DynamicDispatchImpl<ProcedureRef> {
 public:
  ProcedureRef(Interpreter* run, const Procedure& procedure) : run_(run), procedure_(procedure) {}

  HResult GetIDsOfNames(std::span<const Text> names, DispId* ids) noexcept override {
    for (size_t k = 0; k < names.size(); ++k) ids[k] = kDispIdUnknown;
    return hresult::kUnknownName;
  }
  HResult Invoke(DispId id, uint16_t, std::span<Variant> args, Variant* result, ExcepInfo* excep) noexcept override {
    if (run_ == nullptr) return FailedInvoke(MakeFailure(failures::kObjectNotSet), excep);
    if (id != kDispIdValue) return FailedInvoke(MakeFailure(failures::kNoSuchMember), excep);
    try {
      // Goes through CallExported, which turns a stop of the page into an ordinary failure before
      // it reaches the catch below.
      Variant r = run_->CallExported(procedure_, args);
      if (result != nullptr) *result = std::move(r);
      return hresult::kOk;
    } catch (...) {
      return FailedInvoke(CurrentFailure(), excep);
    }
  }
  void Detach() { run_ = nullptr; }

 private:
  Interpreter* run_;
  const Procedure& procedure_;
};

// procedures_ holds only procedures outside classes, so a name that is only a method's fails as an
// invalid call, as an unknown one does. Each reference is also kept in refs_, for the destructor
// to detach.
Variant Interpreter::GetRef(const Text& name) {
  const Procedure* p = DynamicProcedure(NameKey(name));
  if (p == nullptr) Raise(failures::kInvalidCall);
  Ref<ProcedureRef> ref = MakeRef<ProcedureRef>(this, *p);
  refs_.push_back(ref);
  return Variant(Ref<Dispatch>(ref));
}

Text ClassNameOf(Dispatch* object) {
  Ref<ScriptObject> o = Ref<Dispatch>(object).As<ScriptObject>();
  return o ? o->cls().name : Text();
}

// ---- the run

Interpreter::Interpreter(const Script& script, PageScope& scope)
    : script_(script), scope_(scope), control_(scope.control()), locale_(scope.locale()), err_(MakeRef<ErrObject>()), compiled_(!tree_walk_only) {
  // Finds the lowest address of this thread's stack and puts the floor 192 KiB above it, since the
  // stack grows downward. If the stack cannot be read or is not larger than twice the reserve, the
  // floor is left unset here. The floor belongs to the constructing thread, so the script has to
  // run on that one.
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* base = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0 && size > 2 * kStackReserve) {
      stack_floor_ = static_cast<const char*>(base) + kStackReserve;
    }
    pthread_attr_destroy(&attr);
  }
  globals_.resize(script.globals.size());
  // A declared global exists from the start; one that the page makes by using it is marked unmade
  // until UnmadeGlobal or DynamicSlot meets it.
  for (bool implicit : script.implicit) made_.push_back(!implicit);
  for (size_t i = 0; i < script.globals.size(); ++i) global_names_[NameKey(script.globals[i])] = static_cast<uint32_t>(i);
  for (const auto& p : script.procedures) {
    if (p->owner == nullptr) procedures_[p->key] = p.get();
  }
  for (const auto& c : script.classes) classes_[c->key] = c.get();
  // Matched by place, not by name: the first page_objects names of the script must come in the
  // same order as the scope's list.
  const auto& objects = scope.Globals();
  for (size_t i = 0; i < script.page_objects && i < objects.size(); ++i) globals_[i] = Variant(objects[i].second);
}

Interpreter::~Interpreter() {
  // Class_Terminate runs for what the page's variables held; objects still alive after
  // that (cycles) are cut loose without it, so that nothing of the page outlives it.
  // The page's own objects go last, so that Class_Terminate can still write.
  for (size_t i = globals_.size(); i-- > script_.page_objects;) globals_[i] = Variant();
  for (Variant& g : globals_) g = Variant();
  // References held here keep each object alive through the loops below, so clearing one object's
  // fields cannot delete another that is still to be visited.
  std::vector<Ref<ScriptObject>> left;
  for (ScriptObject* o : live_) left.emplace_back(o);
  // This comes before any field is cleared: the release of a field may be an object's last, and a
  // detached object is deleted without running page code.
  for (auto& o : left) o->Detach();
  for (auto& ref : refs_) ref->Detach();
  live_.clear();
  for (auto& o : left) o->fields().clear();
}

Variant Interpreter::ErrValue() { return Variant(Ref<Dispatch>(err_.get())); }

// Throws past On Error Resume Next: handlers call this before they note a failure, so that a
// failure caused by the stop ends the run instead of being skipped over.
void Interpreter::CheckStop() {
  if (control_.Aborting()) throw Stopped{};
}

// Compares the current frame's address with the floor, so runaway recursion in a page becomes an
// error it can handle while there is still room to handle it. With no floor set there is no check.
void Interpreter::CheckStack() {
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  if (stack_floor_ != nullptr && here < stack_floor_) Raise(failures::kOutOfStack);
}

void Interpreter::SetErr(const Failure& f) { err_->Set(f); }

void SetTreeWalkOnly(bool on) { tree_walk_only = on; }

void Interpreter::Execute() {
  MakeArrays(script_.arrays, nullptr);
  Frame top;
  if (compiled_ && script_.code) {
    // The main code's temporaries.
    Slots temps(slots_, script_.code->registers);
    top.locals = temps.get();
    FrameScope scope(*this, top);
    RunCode(*script_.code);
    return;
  }
  FrameScope scope(*this, top);
  ExecBlock(script_.main);
}

// Fills globals_, or the given slots for an object's fields. Each upper bound u gives u + 1 items:
// Dim a(2, 3) has counts 3 and 4 and 12 items in all, and a bound of -1 makes an empty dimension.
// Without bounds the array is resizable and starts with no dimensions and no items.
void Interpreter::MakeArrays(const std::vector<ArrayDecl>& decls, Variant* slots) {
  for (const ArrayDecl& d : decls) {
    auto a = std::make_shared<SafeArray>();
    a->fixed = !d.upper.empty();
    size_t total = d.upper.empty() ? 0 : 1;
    for (Long u : d.upper) {
      if (u < -1) Raise(failures::kSubscript);
      a->lower.push_back(0);
      a->count.push_back(u + 1);
      total *= static_cast<size_t>(u + 1);
      if (total > kMostItems) Raise(failures::kOutOfMemory);
    }
    a->items.resize(total);
    Variant& slot = slots != nullptr ? slots[d.slot] : globals_[d.slot];
    slot = Variant::Array(std::move(a));
  }
}

// ---- statements

// Runs `header`, a construct's condition or bounds. Under On Error Resume Next a failure
// in it is noted in Err and the run goes on into the construct's body, as the classic
// engine does: true then.
template <class F>
bool Interpreter::HeaderFailed(F&& header) {
  if (!frame_->resume_next) {
    header();
    return false;
  }
  try {
    header();
    return false;
  } catch (const Failure& f) {
    CheckStop();
    SetErr(f);
  } catch (const std::exception&) {
    CheckStop();
    SetErr(CurrentFailure());
  }
  return true;
}

Interpreter::Flow Interpreter::ExecBlock(const StmtList& block) {
  for (const auto& st : block) {
    // Noted before the statement runs, so that a failure inside it is reported there and code
    // given to Execute takes this line.
    line_ = st->line;
    Flow flow;
    // On Error as it stands when the failure comes: an On Error GoTo 0 inside the
    // statement (in a block of it) takes effect at once.
    try {
      flow = Exec(*st);
    } catch (const Failure& f) {
      // By now the frames of called procedures are gone, so frame_ is this block's own. A failure
      // in a procedure without Resume Next therefore ends that procedure, and the caller, if it
      // has Resume Next, goes on with the statement after the call.
      if (!frame_->resume_next) throw;
      CheckStop();
      SetErr(f);
      continue;
    } catch (const std::exception&) {
      if (!frame_->resume_next) throw;
      CheckStop();
      SetErr(CurrentFailure());
      continue;
    }
    // An exit ends this block as well; the enclosing loop or procedure decides whether it was
    // meant for it.
    if (flow != Flow::kNormal) return flow;
  }
  return Flow::kNormal;
}

Interpreter::Flow Interpreter::Exec(const Stmt& st) {
  switch (st.kind) {
    case Stmt::kAssign: {
      const AssignStmt& a = As<AssignStmt>(st);
      // Whole-number arithmetic into a variable goes straight into its slot without making a
      // Variant. If EvalWhole declines, no value has been stored yet and the general path below
      // starts afresh.
      if (a.value->kind == Expr::kBinary && a.target->kind == Expr::kName) {
        int64_t r;
        bool small;
        Variant* slot = Slot(*a.target);
        if (slot != nullptr && EvalWhole(*a.value, &r, &small)) {
          slot->Deref().SetWhole(static_cast<Long>(r), small);
          break;
        }
      }
      if (AppendInPlace(a)) break;
      Variant value = Eval(*a.value);
      // An object has to go through Assign, which takes its default value; so does a target that
      // is no plain variable. The slot is looked up after the value is evaluated, since that may
      // run code that makes the variable or defines a procedure of the name.
      Variant* slot = value.IsObject() ? nullptr : Slot(*a.target);
      if (slot != nullptr) {
        slot->Deref() = std::move(value);
      } else {
        Assign(*a.target, std::move(value), false);
      }
      break;
    }
    case Stmt::kSet: Assign(*As<SetStmt>(st).target, Eval(*As<SetStmt>(st).value), true); break;
    case Stmt::kCall: CallStatement(*As<CallStmt>(st).call); break;
    case Stmt::kIf: {
      const IfStmt& s = As<IfStmt>(st);
      for (size_t i = 0; i < s.conditions.size(); ++i) {
        bool truth = false;
        if (HeaderFailed([&] { truth = Truth(Eval(*s.conditions[i])); }) || truth) return ExecBlock(s.blocks[i]);
      }
      if (s.blocks.size() > s.conditions.size()) return ExecBlock(s.blocks.back());
      break;
    }
    case Stmt::kSelect: {
      Flow flow = Flow::kNormal;
      ExecSelect(As<SelectStmt>(st), &flow);
      return flow;
    }
    case Stmt::kFor: return ExecFor(As<ForStmt>(st));
    case Stmt::kForEach: return ExecForEach(As<ForEachStmt>(st));
    case Stmt::kDo: return ExecDo(As<DoStmt>(st));
    case Stmt::kExit:
      switch (As<ExitStmt>(st).what) {
        case ExitStmt::kExitFor: return Flow::kExitFor;
        case ExitStmt::kExitDo: return Flow::kExitDo;
        case ExitStmt::kExitProcedure: return Flow::kExitProcedure;
      }
      break;
    case Stmt::kReDim: ExecReDim(As<ReDimStmt>(st)); break;
    case Stmt::kErase: ExecErase(As<EraseStmt>(st)); break;
    case Stmt::kWith: {
      const WithStmt& with = As<WithStmt>(st);
      Variant object = Eval(*with.object);
      if (!object.Deref().IsObject()) Raise(failures::kObjectRequired);
      frame_->with.push_back(object.Deref());
      // Pops on each way out of the body, by its end, an exit or an exception; otherwise a later
      // leading dot would find the wrong object.
      struct Pop {
        Frame* f;
        ~Pop() { f->with.pop_back(); }
      } pop{frame_};
      return ExecBlock(with.body);
    }
    case Stmt::kOnError:
      // The setting is kept in the frame of the running code, and both forms of the statement
      // clear Err.
      frame_->resume_next = As<OnErrorStmt>(st).resume_next;
      err_->Clear();
      break;
    case Stmt::kDeclare: DynamicSlot(As<DeclareStmt>(st).key, true); break;
    case Stmt::kLiteral: scope_.WriteLiteral(As<LiteralStmt>(st).literal); break;
    case Stmt::kWrite: {
      Variant v = Eval(*As<WriteStmt>(st).value);
      scope_.WriteValue(v);
      break;
    }
  }
  return Flow::kNormal;
}

namespace {

// Whether evaluating an expression can run script code of the page (and so change a
// variable): calls of the page's procedures, members of objects.
bool Plain(const Expr& e) {
  switch (e.kind) {
    case Expr::kConstant: return true;
    case Expr::kName: {
      const NameRef& ref = As<NameExpr>(e).ref;
      // An implicit local is excluded because reading it while it is Empty may call a procedure of
      // that name, as NameValue does.
      return (ref.kind == NameRef::kLocal && !ref.implicit) || ref.kind == NameRef::kGlobal ||
             ref.kind == NameRef::kField;
    }
    case Expr::kUnary: return Plain(*As<UnaryExpr>(e).operand);
    case Expr::kBinary: return Plain(*As<BinaryExpr>(e).left) && Plain(*As<BinaryExpr>(e).right);
    case Expr::kCall: {
      const CallExpr& call = As<CallExpr>(e);
      if (call.callee->kind != Expr::kName) return false;
      const NameRef& ref = As<NameExpr>(*call.callee).ref;
      if (ref.kind != NameRef::kBuiltin || ref.builtin->runs_code) return false;
      for (const auto& a : call.args) {
        if (a && !Plain(*a)) return false;
      }
      return true;
    }
    default: return false;
  }
}

bool SameSlot(const Expr& a, const Expr& b) {
  if (a.kind != Expr::kName || b.kind != Expr::kName) return false;
  const NameRef& x = As<NameExpr>(a).ref;
  const NameRef& y = As<NameExpr>(b).ref;
  // The index alone is not enough: local 0 and global 0 are different variables.
  return x.kind == y.kind && x.index == y.index &&
         (x.kind == NameRef::kLocal || x.kind == NameRef::kGlobal || x.kind == NameRef::kField);
}

}  // namespace

// s = s & a & b ...: appended to s where it stands, so that building a text in a loop
// costs what it adds, not the whole text each time. Taken only where the rest cannot
// change s while it is evaluated.
bool Interpreter::AppendInPlace(const AssignStmt& st) {
  constexpr size_t kMostParts = 16;
  const Expr* e = st.value.get();
  auto concat = [](const Expr* x) { return x->kind == Expr::kBinary && As<BinaryExpr>(*x).op == Op::kConcat; };
  if (!concat(e) || st.target->kind != Expr::kName) return false;
  const Expr* parts[kMostParts];
  size_t count = 0;
  // s & a & b is held as (s & a) & b, so going down the left side collects b, then a, and ends at
  // s; the parts are therefore in reverse and later read from the last to the first.
  while (concat(e)) {
    const BinaryExpr& b = As<BinaryExpr>(*e);
    if (count == kMostParts || !Plain(*b.right)) return false;
    parts[count++] = b.right.get();
    e = b.left.get();
  }
  if (!SameSlot(*e, *st.target)) return false;
  Variant* slot = Slot(*st.target);
  if (slot == nullptr || !slot->Deref().IsText()) return false;
  bool constant_texts = true;
  for (size_t i = 0; i < count && constant_texts; ++i) {
    constant_texts = parts[i]->kind == Expr::kConstant && As<ConstantExpr>(*parts[i]).value.IsText();
  }
  if (constant_texts) {
    // s = s & "x": nothing to evaluate.
    Text& text = slot->Deref().mutable_text();
    size_t total = text.size();
    for (size_t i = 0; i < count; ++i) total += As<ConstantExpr>(*parts[i]).value.text_value().size();
    // Checked before the first append, so that a text grown too long leaves s as it was.
    CheckLength(total);
    for (size_t i = count; i-- > 0;) text += As<ConstantExpr>(*parts[i]).value.text_value();
    return true;
  }
  Variant values[kMostParts];
  for (size_t i = 0; i < count; ++i) {
    // All parts are evaluated before s is touched, so that s = s & s with "ab" in s appends the
    // old text once and gives "abab".
    values[i] = Operand(Eval(*parts[count - 1 - i]));
    if (values[i].IsBytes()) return false;
  }
  Variant& target = slot->Deref();
  if (!target.IsText()) return false;
  Text& text = target.mutable_text();
  size_t total = text.size();
  for (size_t i = 0; i < count; ++i) total += values[i].IsText() ? values[i].text_value().size() : 24;
  CheckLength(total);
  for (size_t i = 0; i < count; ++i) {
    const Variant& v = values[i];
    if (v.IsText()) {
      text += v.text_value();
    } else if (!v.IsNull() && !v.IsEmpty()) {
      text += LocaleText(v);
    }
  }
  return true;
}

Interpreter::Flow Interpreter::ExecFor(const ForStmt& st) {
  Variant* counter_slot = nullptr;
  Variant start, end, step;
  // Texts count as the numbers they spell: For x = "1" To "2" Step "0.5" runs over numbers.
  auto number = [this](const Expr& e) {
    Variant v = Operand(Eval(e));
    return v.IsText() ? Variant(v.ToDouble()) : v;
  };
  if (HeaderFailed([&] {
        counter_slot = &SlotOrFail(*st.counter);
        start = number(*st.from);
        end = number(*st.to);
        step = st.step ? number(*st.step) : Variant::Int16(1);
      })) {
    // The bounds failed under Resume Next: the body runs once and there is no looping.
    Flow flow = ExecBlock(st.body);
    return flow == Flow::kExitFor ? Flow::kNormal : flow;
  }
  Variant& counter = *counter_slot;
  // Empty counts as 0 and a Boolean as its number, so For i = False To 3 also takes the
  // whole-number path.
  auto whole = [](const Variant& v) {
    VarType t = v.type();
    return t == VarType::kInteger || t == VarType::kLong || t == VarType::kByte || t == VarType::kEmpty ||
           t == VarType::kBoolean;
  };
  if (whole(start) && whole(end) && whole(step)) {
    int64_t to = end.IsEmpty() ? 0 : end.long_value();
    int64_t by = step.IsEmpty() ? 0 : step.long_value();
    // The counter is kept as an Integer unless the start, the end or the step is a Long; one Long
    // among them makes it a Long from the first pass.
    bool wide = start.type() == VarType::kLong || end.type() == VarType::kLong || step.type() == VarType::kLong;
    // Kept in 64 bits so that adding the step cannot overflow near the limit of Long.
    int64_t i = start.IsEmpty() ? 0 : start.long_value();
    while (by >= 0 ? i <= to : i >= to) {
      if (!wide && (i < -32768 || i > 32767)) wide = true;
      if (i < INT32_MIN || i > INT32_MAX) Raise(failures::kOverflow);
      counter.Deref().SetWhole(static_cast<Long>(i), !wide);
      Flow flow = ExecBlock(st.body);
      if (flow == Flow::kExitFor) return Flow::kNormal;
      if (flow != Flow::kNormal) return flow;
      Tick();
      const Variant& now = counter.Deref();
      // Read back from the variable, because the body may have changed it: in For i = 1 To 10, a
      // body that once sets i to 5 goes on with 6.
      i = (now.type() == VarType::kInteger || now.type() == VarType::kLong) ? now.long_value() : now.ToLong();
      i += by;
    }
    // The variable is left at the first value past the end, as 4 after For i = 1 To 3. After 32766
    // To 32767 that is 32768, stored as a Long; past 2147483647 it is an overflow.
    if (i < INT32_MIN || i > INT32_MAX) Raise(failures::kOverflow);
    counter.Deref() = wide || i < -32768 || i > 32767 ? Variant(static_cast<Long>(i)) : Variant::Int16(static_cast<Integer>(i));
    return Flow::kNormal;
  }
  // For fractions and other types the comparison is done in doubles, but the step is added by
  // BinaryOp, so the counter takes the type the language gives the sum.
  double to = end.ToDouble(), by = step.ToDouble();
  Variant i = start;
  while (by >= 0 ? i.ToDouble() <= to : i.ToDouble() >= to) {
    counter.Deref() = i;
    Flow flow = ExecBlock(st.body);
    if (flow == Flow::kExitFor) return Flow::kNormal;
    if (flow != Flow::kNormal) return flow;
    Tick();
    i = BinaryOp(Op::kAdd, counter.Deref(), step);
  }
  counter.Deref() = i;
  return Flow::kNormal;
}

void Interpreter::BeginEach(Variant collection, EachWalk& walk) {
  walk = EachWalk{};
  if (collection.type() == VarType::kArray) {
    // The walk shares the array. A write to the page's variable inside the loop then finds it
    // shared and copies it first, so the loop goes on over the items as they were at its start.
    walk.array = collection.array_value();
  } else if (collection.IsBytes()) {
    walk.bytes = collection.bytes_value();
  } else {
    if (!collection.IsObject()) Raise(failures::kNotCollection);
    Variant e = InvokeId(collection.ToDispatch().get(), kDispIdNewEnum, kDispatchMethod | kDispatchPropertyGet, {});
    walk.items = Ref<Unknown>(e.Deref().unknown_value()).As<EnumVariant>();
    if (!walk.items) Raise(failures::kNotCollection);
  }
  walk.collection = std::move(collection);
}

bool Interpreter::NextEach(EachWalk& walk, Variant& item) {
  if (walk.array) {
    if (walk.next >= walk.array->items.size()) return false;
    item = walk.array->items[walk.next++];
    return true;
  }
  if (walk.collection.IsBytes()) {
    if (walk.next >= walk.bytes.size()) return false;
    item = Variant::Byte(walk.bytes[walk.next++]);
    return true;
  }
  Variant next;
  uint32_t fetched = 0;
  if (walk.items->Next(1, &next, &fetched) != hresult::kOk || fetched == 0) return false;
  item = std::move(next);
  return true;
}

Interpreter::Flow Interpreter::ExecForEach(const ForEachStmt& st) {
  EachWalk walk;
  if (HeaderFailed([&] { BeginEach(Eval(*st.collection).Deref(), walk); })) {
    Flow flow = ExecBlock(st.body);
    return flow == Flow::kExitFor ? Flow::kNormal : flow;
  }
  Variant item;
  while (NextEach(walk, item)) {
    SlotOrFail(*st.item).Deref() = std::move(item);
    Flow flow = ExecBlock(st.body);
    Tick();
    if (flow == Flow::kExitFor) return Flow::kNormal;
    if (flow != Flow::kNormal) return flow;
  }
  return Flow::kNormal;
}

Interpreter::Flow Interpreter::ExecDo(const DoStmt& st) {
  auto goes_on = [&] {
    bool on = false;
    // While goes on when the test is true, Until when it is false, hence the comparison with
    // until. A test that failed under Resume Next counts as going on.
    return HeaderFailed([&] { on = Truth(Eval(*st.test)) != st.until; }) || on;
  };
  while (true) {
    if (st.test && st.test_first && !goes_on()) break;
    Flow flow = ExecBlock(st.body);
    // Only Exit Do ends here. An Exit For that reaches this point belongs to a For around the loop
    // and is passed up.
    if (flow == Flow::kExitDo) break;
    if (flow != Flow::kNormal) return flow;
    Tick();
    if (st.test && !st.test_first && !goes_on()) break;
  }
  return Flow::kNormal;
}

void Interpreter::ExecSelect(const SelectStmt& st, Flow* flow) {
  Variant value;
  // A failure in the tested value goes on into the first Case's body; one in a Case's
  // values, into that Case's body.
  bool failed = HeaderFailed([&] { value = Eval(*st.value); });
  bool literal = st.value->kind == Expr::kConstant;
  for (const Case& c : st.cases) {
    bool match = c.items.empty() || failed;
    for (const CaseItem& item : c.items) {
      if (match) break;
      // The lambda sets match itself and a failure adds true. The loop stops at the first match,
      // so the values after it are not evaluated.
      match = HeaderFailed([&] {
                Variant low = Eval(*item.low);
                bool low_literal = item.low->kind == Expr::kConstant;
                if (item.high) {
                  Variant high = Eval(*item.high);
                  // Through the operators, as a single value is: an object by its default value.
                  match = Truth(BinaryOp(Op::kGe, value, low, literal, low_literal)) &&
                          Truth(BinaryOp(Op::kLe, value, high, literal, item.high->kind == Expr::kConstant));
                } else {
                  Variant r = BinaryOp(item.is_op, value, low, literal, low_literal);
                  // A comparison with Null gives Null, which is no match rather than an error.
                  match = !r.IsNull() && r.ToBoolean() != 0;
                }
              }) ||
              match;
    }
    if (match) {
      *flow = ExecBlock(c.body);
      return;
    }
  }
}

void Interpreter::ExecReDim(const ReDimStmt& st) {
  for (const Redim& r : st.redims) {
    std::vector<Long> upper;
    // The bounds are evaluated before the old array is looked at, as evaluating them may run code
    // that changes the variable.
    for (const auto& b : r.bounds) upper.push_back(Operand(Eval(*b)).ToLong());
    Variant& slot = SlotOrFail(*r.target).Deref();
    std::shared_ptr<SafeArray> old = slot.type() == VarType::kArray ? slot.array_value() : nullptr;
    if (old && old->fixed) Raise(failures::kFixedArray);
    // A new array is built in place of changing the old, which other variables may share; the old
    // one stays if a check below fails.
    auto a = std::make_shared<SafeArray>();
    size_t total = 1;
    for (Long u : upper) {
      if (u < -1) Raise(failures::kSubscript);
      a->lower.push_back(0);
      a->count.push_back(u + 1);
      total *= static_cast<size_t>(u + 1);
      if (total > kMostItems) Raise(failures::kOutOfMemory);
    }
    a->items.resize(total);
    if (st.preserve && old && !old->count.empty()) {
      // Only the last dimension may change; items keep their places.
      if (old->count.size() != upper.size()) Raise(failures::kSubscript);
      for (size_t d = 0; d + 1 < upper.size(); ++d) {
        if (old->count[d] != a->count[d]) Raise(failures::kSubscript);
      }
      // Items are laid out with the last dimension outermost, so changing only that keeps each
      // item's place: from a(1, 2) to a(1, 3) the first 6 of 8 items are copied over.
      size_t keep = std::min(old->items.size(), a->items.size());
      for (size_t i = 0; i < keep; ++i) a->items[i] = old->items[i];
    }
    slot = Variant::Array(std::move(a));
  }
}

void Interpreter::ExecErase(const EraseStmt& st) {
  Variant& slot = SlotOrFail(*st.array).Deref();
  if (slot.type() != VarType::kArray) Raise(failures::kTypeMismatch);
  std::shared_ptr<SafeArray> old = slot.array_value();
  // Built new, as the old one may be shared. A resizable array loses its dimensions too and must
  // be given bounds by ReDim again.
  auto a = std::make_shared<SafeArray>();
  if (old->fixed) {
    // A fixed array keeps its size; its items start again.
    *a = *old;
    for (Variant& v : a->items) v = Variant();
  }
  slot = Variant::Array(std::move(a));
}

// ---- names and calls

// A global that the page makes by using it exists once the page's own code has used it;
// before that a procedure has its own variable of that name.
Variant& Interpreter::UnmadeGlobal(const NameRef& ref) {
  // A null procedure means page-level code, and a use there makes the global from then on. A
  // procedure that comes first gets its local_fallback instead, where it has one.
  if (frame_->procedure == nullptr) {
    made_[ref.index] = 1;
  } else if (!made_[ref.index] && ref.local_fallback != kNoSlot) {
    return frame_->locals[ref.local_fallback];
  }
  return globals_[ref.index];
}

Variant& Interpreter::Field(uint32_t index) { return frame_->me->fields()[index]; }

// Finds the variable a name stands for. Null means it is something else, such as a procedure, a
// method, a built-in or no name at all, and leaves the caller to choose between calling and
// failing.
Variant* Interpreter::Slot(const Expr& e) {
  if (e.kind != Expr::kName) return nullptr;
  const NameExpr& name = As<NameExpr>(e);
  switch (name.ref.kind) {
    case NameRef::kLocal: return &frame_->locals[name.ref.index];
    case NameRef::kGlobal: return &Global(name.ref);
    case NameRef::kField: return &frame_->me->fields()[name.ref.index];
    case NameRef::kDynamic:
      if (DynamicProcedure(name.key) != nullptr || DynamicMethod(name.key) != nullptr) return nullptr;
      // Makes the variable if needed: in code given to Execute, using a name as a target or an
      // argument creates it.
      return DynamicSlot(name.key, true);
    // Not made here; it is found only if code run meanwhile has created it.
    case NameRef::kUndefined: return DynamicSlot(name.key, false);
    default: return nullptr;
  }
}

Variant& Interpreter::SlotOrFail(const Expr& e) {
  Variant* slot = Slot(e);
  if (slot != nullptr) return *slot;
  if (e.kind == Expr::kName && As<NameExpr>(e).ref.kind == NameRef::kUndefined) {
    RaiseNamed(failures::kVariableUndefined, As<NameExpr>(e).name);
  }
  Raise(failures::kIllegalAssignment);
}

// Runs when the caller's argument list goes out of scope, after the call and also when the call
// failed. A destructor must not throw, hence the catch for everything.
ArgList::~ArgList() {
  // An item of an array passed by reference gets back what the callee left in its copy.
  for (const Back& b : backs_) {
    try {
      Variant& a = b.array->Deref();
      if (a.type() != VarType::kArray) continue;
      const SafeArray& items = *a.array_value();
      // Worked out anew, since the callee may have resized the array and the old place would be
      // wrong.
      size_t at = items.Offset(b.index.data(), b.index.size());
      if (a.array_value().use_count() > 1) a = Variant::Array(std::make_shared<SafeArray>(*a.array_value()));
      a.array_value()->items[at] = temps_[b.temp].Deref();
    } catch (...) {
      // The callee made the array smaller, or something else of it: nothing to write to.
    }
  }
}

Variant* ArgList::Temporary(Variant value, Variant* array, std::vector<Long> index, size_t most) {
  // Room for most items is taken at once: addresses handed out earlier would dangle if the vector
  // grew, so one list may not ask for more temporaries than most.
  if (temps_.capacity() == 0) temps_.reserve(most);
  temps_.push_back(std::move(value));
  backs_.push_back({array, std::move(index), temps_.size() - 1});
  return &temps_.back();
}

ArgList Interpreter::Arguments(const std::vector<std::unique_ptr<Expr>>& args) {
  ArgList out;
  out.values.reserve(args.size());
  for (const auto& a : args) {
    if (!a) {
      out.values.push_back(Variant::Missing());
      continue;
    }
    // A variable goes by reference, so that the callee can write to it; so does an item
    // of an array, through a copy that is written back after the call.
    Variant* slot = a->parenthesized ? nullptr : Slot(*a);
    if (slot != nullptr) {
      out.values.push_back(Variant::ByRef(slot));
      continue;
    }
    if (!a->parenthesized && a->kind == Expr::kCall && !As<CallExpr>(*a).args.empty()) {
      const CallExpr& element = As<CallExpr>(*a);
      Variant* array = Slot(*element.callee);
      if (array != nullptr && array->Deref().type() == VarType::kArray) {
        // Evaluated once and kept for the write back, so an index with side effects runs a single
        // time.
        std::vector<Long> index;
        for (const auto& i : element.args) {
          if (!i) Raise(failures::kSubscript);
          index.push_back(Operand(Eval(*i)).ToLong());
        }
        const SafeArray& items = *array->Deref().array_value();
        Variant item = items.items[items.Offset(index.data(), index.size())];
        out.values.push_back(Variant::ByRef(out.Temporary(std::move(item), array, std::move(index), args.size())));
        continue;
      }
    }
    // Everything else, an argument in parentheses included, goes as a value, and what the callee
    // writes to it is lost.
    out.values.push_back(Eval(*a));
  }
  return out;
}

Variant* SlotStack::TakeFromNextPiece(size_t n) {
  if (!pieces_.empty()) ++piece_;
  // The Variants sit in blocks of their own that an insertion here does not move, so pointers to
  // slots in use stay good while calls nest. A piece too small for n is pushed further up by a new
  // one in front of it, of kPiece slots, or n if that is more.
  if (piece_ == pieces_.size() || pieces_[piece_].size < n) {
    size_t size = std::max(kPiece, n);
    pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(piece_), Piece{std::make_unique<Variant[]>(size), size});
  }
  used_ = n;
  return pieces_[piece_].items.get();
}

Variant Interpreter::CallProcedure(const Procedure& p, ScriptObject* me, std::span<Variant> args) {
  // The count must match exactly, and a place skipped with a comma is refused too: the page's
  // procedures have no optional parameters.
  if (args.size() != p.params.size()) WrongArguments(p);
  return Enter(p, me, [&](Variant* slots) {
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i].IsMissing()) WrongArguments(p);
      // The reference is stored only for a by-reference parameter given a variable; a by-value
      // one, or a plain value, gets its own copy.
      if (args[i].IsByRef() && !p.params[i].by_value) {
        slots[i] = args[i];
      } else {
        slots[i] = args[i].Deref();
      }
    }
  });
}

void Interpreter::WrongArguments(const Procedure& p) { RaiseNamed(failures::kWrongArguments, p.name); }

Variant Interpreter::InvokeId(Dispatch* object, DispId id, uint16_t flags, std::span<Variant> args, bool indexed) {
  try {
    Variant r = indexed ? InvokeIndexed(object, id, flags, args) : InvokeOrThrow(object, id, flags, args);
    // The called object may have ended the page, and a ScriptObject reports that as an ordinary
    // failure. Checking after success and after failure turns it back into Stopped, whatever the
    // callee answered.
    CheckStop();
    return r.Deref();
  } catch (const Failure&) {
    CheckStop();
    throw;
  }
}

Variant Interpreter::InvokeName(const Variant& object, const Text& name, uint16_t flags, std::span<Variant> args) {
  const Variant& o = object.Deref();
  if (!o.IsObject()) RaiseNamed(failures::kObjectRequired, name);
  Ref<Dispatch> d = o.ToDispatch();
  // A member of Nothing: the language calls it "Object required".
  if (!d) RaiseNamed(failures::kObjectRequired, name);
  Text names[1] = {name};
  DispId id = kDispIdUnknown;
  if (!Succeeded(d->GetIDsOfNames(names, &id))) RaiseNamed(failures::kNoSuchMember, name);
  return InvokeId(d.get(), id, flags, args, true);
}

Variant Interpreter::Index(const Variant& value, std::span<Variant> args, bool call_default) {
  const Variant& v = value.Deref();
  // Without arguments a name gives its value, objects included; call_default is for o(), which
  // asks the object for its default member instead.
  if (args.empty() && !call_default) return v;
  if (v.type() == VarType::kArray) {
    std::vector<Long> index;
    for (Variant& a : args) index.push_back(Operand(a).ToLong());
    const SafeArray& a = *v.array_value();
    return a.items[a.Offset(index.data(), index.size())];
  }
  if (v.IsBytes()) {
    if (args.size() != 1) Raise(failures::kSubscript);
    Long i = Operand(args[0]).ToLong();
    if (i < 0 || static_cast<size_t>(i) >= v.bytes_value().size()) Raise(failures::kSubscript);
    return Variant::Byte(v.bytes_value()[static_cast<size_t>(i)]);
  }
  if (v.IsObject()) {
    Ref<Dispatch> d = v.ToDispatch();
    if (!d) Raise(failures::kObjectNotSet);
    return InvokeId(d.get(), kDispIdValue, kDispatchMethod | kDispatchPropertyGet, args);
  }
  Raise(failures::kTypeMismatch);
}

// A null left side is a leading dot, as in .Name: it means the innermost With object, or an error
// outside a With.
Variant Interpreter::Base(const Expr* left) {
  if (left != nullptr) return Eval(*left);
  if (frame_->with.empty()) Raise(failures::kObjectRequired);
  return frame_->with.back();
}

Variant Interpreter::CallBuiltin(const NameExpr& name, const std::vector<std::unique_ptr<Expr>>& args) {
  const Builtin& b = *name.ref.builtin;
  if (static_cast<int>(args.size()) < b.min_args || static_cast<int>(args.size()) > b.max_args) {
    RaiseNamed(failures::kWrongArguments, name.name);
  }
  std::vector<Variant> values;
  values.reserve(args.size());
  for (const auto& a : args) values.push_back(a ? Eval(*a).Deref() : Variant::Missing());
  return b.call(*this, values);
}

Variant Interpreter::Call(const CallExpr& call) {
  if (call.callee->kind == Expr::kName) {
    const NameExpr& f = As<NameExpr>(*call.callee);
    switch (f.ref.kind) {
      case NameRef::kProcedure: {
        // Held in a variable until the call has returned, because its destructor writes array
        // items back.
        ArgList args = Arguments(call.args);
        return CallProcedure(*f.ref.procedure, nullptr, args);
      }
      case NameRef::kMethod: {
        ArgList args = Arguments(call.args);
        return InvokeMember(frame_->me, frame_->me->cls().members[f.ref.index], kDispatchMethod | kDispatchPropertyGet,
                            args);
      }
      case NameRef::kBuiltin: return CallBuiltin(f, call.args);
      case NameRef::kDynamic: return CallDynamic(f, &call.args);
      case NameRef::kUndefined:
        // A name the parser could not settle may have been defined since by ExecuteGlobal;
        // otherwise it is undefined.
        if (DynamicProcedure(f.key) != nullptr || DynamicSlot(f.key, false) != nullptr) return CallDynamic(f, &call.args);
        RaiseNamed(failures::kVariableUndefined, f.name);
      default: {
        Variant* slot = Slot(f);
        if (slot == nullptr) Raise(failures::kTypeMismatch);
        if (const Procedure* made = MadeProcedure(f)) {
          ArgList args = Arguments(call.args);
          return CallProcedure(*made, nullptr, args);
        }
        ArgList args = Arguments(call.args);
        // o() on an object is its default member, even without arguments.
        if (args.values.empty() && slot->Deref().IsObject()) return Index(*slot, args, true);
        return Index(*slot, args);
      }
    }
  }
  if (call.callee->kind == Expr::kMember) {
    const MemberExpr& f = As<MemberExpr>(*call.callee);
    Variant object = Base(f.object.get());
    ArgList args = Arguments(call.args);
    return InvokeName(object, f.name, kDispatchMethod | kDispatchPropertyGet, args);
  }
  Variant base = Eval(*call.callee);
  ArgList args = Arguments(call.args);
  return Index(base, args, true);
}

void Interpreter::CallStatement(const Expr& target) {
  switch (target.kind) {
    case Expr::kCall: {
      const CallExpr& call = As<CallExpr>(target);
      Call(call);
      if (call.callee->kind == Expr::kName && As<NameExpr>(*call.callee).ref.kind == NameRef::kBuiltin &&
          As<NameExpr>(*call.callee).ref.builtin->conversion) {
        // A conversion's value cannot be dropped: Call CInt(1) is an error once CInt is done.
        Raise(458, u"Variable uses an Automation type not supported in VBScript");
      }
      return;
    }
    case Expr::kMember: {
      const MemberExpr& member = As<MemberExpr>(target);
      InvokeName(Base(member.object.get()), member.name, kDispatchMethod | kDispatchPropertyGet, {});
      return;
    }
    case Expr::kName: {
      const NameExpr& name = As<NameExpr>(target);
      if (name.ref.kind == NameRef::kLocal || name.ref.kind == NameRef::kGlobal || name.ref.kind == NameRef::kField) {
        // A variable standing alone as a statement: an object runs its default member, a procedure
        // defined later under that name is called, and any other value is an error.
        const Variant& v = Slot(name)->Deref();
        if (v.IsObject()) {
          InvokeId(v.ToDispatch().get(), kDispIdValue, kDispatchMethod, {});
          return;
        }
        if (const Procedure* made = MadeProcedure(name)) {
          CallProcedure(*made, nullptr, {});
          return;
        }
        Raise(failures::kTypeMismatch);
      }
      NameValue(name);
      return;
    }
    default: Raise(failures::kTypeMismatch);
  }
}

Variant Interpreter::NameValue(const NameExpr& e) {
  switch (e.ref.kind) {
    case NameRef::kLocal: {
      const Variant& v = frame_->locals[e.ref.index].Deref();
      if (e.ref.implicit && v.IsEmpty()) {
        if (const Procedure* made = MadeProcedure(e)) return CallProcedure(*made, nullptr, {});
      }
      return v;
    }
    case NameRef::kGlobal: return Global(e.ref).Deref();
    case NameRef::kField: return frame_->me->fields()[e.ref.index].Deref();
    case NameRef::kProcedure: return CallProcedure(*e.ref.procedure, nullptr, {});
    case NameRef::kMethod:
      return InvokeMember(frame_->me, frame_->me->cls().members[e.ref.index], kDispatchMethod | kDispatchPropertyGet, {});
    case NameRef::kBuiltin: {
      static const std::vector<std::unique_ptr<Expr>> kNone;
      return CallBuiltin(e, kNone);
    }
    case NameRef::kDynamic: return CallDynamic(e, nullptr);
    case NameRef::kUndefined:
    default:
      if (Variant* made = DynamicSlot(e.key, false)) return made->Deref();
      RaiseNamed(failures::kVariableUndefined, e.name);
  }
}

// Looks from the inside out: the procedure's declared variables, those made in this call, the
// object's fields, the page's globals, then globals made while running. When none fits and make is
// set, the variable is made in the running procedure, or for page-level code among the made
// globals.
Variant* Interpreter::DynamicSlot(const std::string& key, bool make) {
  if (frame_->procedure != nullptr) {
    const std::vector<std::string>& locals = frame_->procedure->locals;
    for (size_t i = 0; i < locals.size(); ++i) {
      if (locals[i] == key) return &frame_->locals[i];
    }
    if (frame_->made) {
      auto it = frame_->made->find(key);
      if (it != frame_->made->end()) return &it->second;
    }
  }
  if (frame_->me != nullptr) {
    const ClassMember* m = frame_->me->cls().Find(key);
    if (m != nullptr && m->field >= 0) return &frame_->me->fields()[static_cast<size_t>(m->field)];
  }
  auto g = global_names_.find(key);
  if (g != global_names_.end()) {
    // Finding it counts as the page having made it, even when make is false.
    made_[g->second] = 1;
    return &globals_[g->second];
  }
  auto d = made_globals_.find(key);
  if (d != made_globals_.end()) return &d->second;
  if (!make) return nullptr;
  if (frame_->procedure != nullptr) {
    if (!frame_->made) frame_->made = std::make_unique<std::map<std::string, Variant>>();
    // A map keeps its entries in place, so the pointer stays valid while others are added.
    return &(*frame_->made)[key];
  }
  return &made_globals_[key];
}

// A name the page's code took for a variable of its own (made by being used, and still
// Empty) where ExecuteGlobal has since defined a procedure of that name: the procedure.
const Procedure* Interpreter::MadeProcedure(const NameExpr& name) {
  bool implicit = name.ref.kind == NameRef::kLocal
                      ? name.ref.implicit
                      : name.ref.kind == NameRef::kGlobal && script_.implicit[name.ref.index];
  if (!implicit) return nullptr;
  Variant* slot = Slot(name);
  // Once something has been stored there, the variable wins.
  if (slot == nullptr || !slot->Deref().IsEmpty()) return nullptr;
  return DynamicProcedure(name.key);
}

const Procedure* Interpreter::DynamicProcedure(const std::string& key) const {
  auto it = procedures_.find(key);
  return it == procedures_.end() ? nullptr : it->second;
}

const ClassMember* Interpreter::DynamicMethod(const std::string& key) const {
  if (frame_->me == nullptr) return nullptr;
  const ClassMember* m = frame_->me->cls().Find(key);
  return m != nullptr && m->field < 0 ? m : nullptr;
}

// A name of code given to Execute or Eval, used as a value or called with `args`.
Variant Interpreter::CallDynamic(const NameExpr& name, const std::vector<std::unique_ptr<Expr>>* args) {
  static const std::vector<std::unique_ptr<Expr>> kNone;
  const auto& given = args != nullptr ? *args : kNone;
  if (frame_->procedure != nullptr || frame_->me != nullptr) {
    // A procedure's own variables come before anything of the page.
    Variant* local = nullptr;
    if (frame_->procedure != nullptr) {
      const std::vector<std::string>& locals = frame_->procedure->locals;
      for (size_t i = 0; i < locals.size() && local == nullptr; ++i) {
        if (locals[i] == name.key) local = &frame_->locals[i];
      }
    }
    if (local != nullptr) {
      ArgList values = Arguments(given);
      return Index(*local, values);
    }
  }
  // Methods of the running object come before procedures of the page, which come before other
  // variables.
  if (const ClassMember* m = DynamicMethod(name.key)) {
    ArgList values = Arguments(given);
    return InvokeMember(frame_->me, *m, kDispatchMethod | kDispatchPropertyGet, values);
  }
  if (const Procedure* p = DynamicProcedure(name.key)) {
    ArgList values = Arguments(given);
    return CallProcedure(*p, nullptr, values);
  }
  // Looked up without being made: a lone unknown name reads as a default Variant and creates
  // nothing, while with arguments it is a type mismatch.
  Variant* slot = DynamicSlot(name.key, false);
  ArgList values = Arguments(given);
  if (slot == nullptr) {
    if (values.values.empty()) return Variant();
    RaiseNamed(failures::kTypeMismatch, name.name);
  }
  return Index(*slot, values);
}

Variant Interpreter::CallExported(const Procedure& p, std::span<Variant> args) {
  try {
    return CallProcedure(p, nullptr, args);
  } catch (const Stopped&) {
    // Raised as a failure with number 0, so callers outside the interpreter see an ordinary error
    // and not the internal Stopped.
    Raise(0, u"the page has ended");
  }
}

Variant Interpreter::EvalText(const Text& code) {
  std::vector<Token> tokens = TokenizeCode(ToUtf8(code), line_);
  // Each token takes the line of the statement that called, as lines within the text would mean
  // nothing in the page.
  for (Token& t : tokens) t.line = line_;
  std::unique_ptr<Script> fragment;
  try {
    fragment = ParseFragment(tokens, true);
  } catch (const SyntaxError& e) {
    // A syntax error in the text becomes a runtime error, which On Error Resume Next can take.
    Raise(1002, FromUtf8(e.message));
  }
  Variant value = Eval(*fragment->expression);
  fragments_.push_back(std::move(fragment));
  return value;
}

void Interpreter::ExecuteText(const Text& code, bool global) {
  int line = line_;
  std::vector<Token> tokens = TokenizeCode(ToUtf8(code), line_);
  for (Token& t : tokens) t.line = line;
  std::unique_ptr<Script> fragment;
  try {
    fragment = ParseFragment(tokens, false);
  } catch (const SyntaxError& e) {
    Raise(1002, FromUtf8(e.message));
  }
  // Its procedures run compiled, like the page's; its statements, once, in the tree.
  CompileCode(*fragment, false);
  // A procedure of the same name is replaced from here on for lookups by name; calls the parser
  // already settled keep the procedure they point to.
  for (const auto& p : fragment->procedures) {
    if (p->owner == nullptr) procedures_[p->key] = p.get();
  }
  for (const auto& c : fragment->classes) classes_[c->key] = c.get();
  const Script& kept = *fragment;
  // procedures_ and classes_ now point into the tree, so it is stored before its statements run.
  // The reference kept stays good, as moving the owner does not move the tree.
  fragments_.push_back(std::move(fragment));
  if (!global) {
    // Runs in the current frame, so the code sees and makes the variables of the calling
    // procedure.
    ExecBlock(kept.main);
  } else {
    Frame top;
    // A frame without procedure or object makes new names global. It starts with the caller's On
    // Error setting, but a change made by the code ends with this frame.
    top.resume_next = frame_->resume_next;
    FrameScope scope(*this, top);
    ExecBlock(kept.main);
  }
  line_ = line;
}

Variant Interpreter::NewObject(const NewExpr& e) {
  // The language's own RegExp comes first, whatever class of that name the page has.
  if (e.key == "regexp") return Variant(MakeRegExp());
  const ClassDef* cls = e.class_def;
  // The parser may have left the class open, as for one that ExecuteGlobal defines later; then it
  // is looked up by name now.
  if (cls == nullptr) {
    auto made = classes_.find(e.key);
    if (made != classes_.end()) cls = made->second;
  }
  if (cls == nullptr) {
    RaiseNamed(failures::kClassNotDefined, e.name);
  }
  Ref<ScriptObject> object = MakeRef<ScriptObject>(this, *cls);
  // Registered before Class_Initialize runs, so the destructor can find the object even if it ends
  // up in a cycle.
  live_.insert(object.get());
  // This precedes Class_Initialize, which may already use the arrays.
  MakeArrays(cls->arrays, object->fields().data());
  if (cls->initialize != nullptr) CallProcedure(*cls->initialize, object.get(), {});
  return Variant(Ref<Dispatch>(object));
}

void Interpreter::Terminate(ScriptObject* self) {
  // The terminator can run in the middle of a statement that drops a reference, so the line of
  // that statement is put back afterwards.
  int line = line_;
  try {
    CallProcedure(*self->cls().terminate, self, {});
  } catch (...) {
    // An error in Class_Terminate ends only Class_Terminate.
  }
  line_ = line;
}

Variant Interpreter::InvokeMember(ScriptObject* self, const ClassMember& m, uint16_t flags, std::span<Variant> args) {
  bool put = flags & (kDispatchPropertyPut | kDispatchPropertyPutRef);
  if (m.field >= 0) {
    Variant& field = self->fields()[static_cast<size_t>(m.field)];
    if (put) {
      if (args.empty()) Raise(failures::kWrongArguments);
      // The value being assigned comes last, after any indexes; Assign builds its argument lists
      // that way.
      Variant value = args.back().Deref();
      if (args.size() == 1) {
        field.Deref() = std::move(value);
        return Variant();
      }
      Variant& target = field.Deref();
      if (target.type() != VarType::kArray) Raise(failures::kTypeMismatch);
      std::vector<Long> index;
      for (size_t i = 0; i + 1 < args.size(); ++i) index.push_back(Operand(args[i]).ToLong());
      if (target.array_value().use_count() > 1) target = Variant::Array(std::make_shared<SafeArray>(*target.array_value()));
      SafeArray& a = *target.array_value();
      a.items[a.Offset(index.data(), index.size())] = std::move(value);
      return Variant();
    }
    return Index(field, args);
  }
  if (put) {
    // Set prefers Property Set and falls back to Property Let; a plain assignment prefers Let and
    // falls back to Set.
    const Procedure* p = (flags & kDispatchPropertyPutRef) && m.set ? m.set : (m.let ? m.let : m.set);
    if (p == nullptr) RaiseNamed(failures::kNoSuchMember, m.name);
    CallProcedure(*p, self, args);
    return Variant();
  }
  const Procedure* p = m.get ? m.get : m.method;
  if (p == nullptr) RaiseNamed(failures::kNoSuchMember, m.name);
  // A member without parameters called with arguments is run first and its result indexed:
  // o.Items(2) calls Items and takes item 2 of what it returns.
  if (p->params.empty() && !args.empty()) return Index(CallProcedure(*p, self, {}), args);
  return CallProcedure(*p, self, args);
}

void Interpreter::Assign(const Expr& target, Variant value, bool is_set) {
  Variant v = value.Deref();
  // Set takes objects only. A plain assignment stores an object's default value, so the object
  // itself is not what ends up in the variable.
  if (is_set) {
    if (!v.IsObject()) Raise(failures::kObjectRequired);
  } else if (v.type() == VarType::kObject) {
    v = DefaultValue(v.dispatch_value());
  }
  uint16_t put = is_set ? kDispatchPropertyPutRef : kDispatchPropertyPut;
  switch (target.kind) {
    case Expr::kName:
      // Inside a class a property's name as the target calls its Let or Set procedure, with the
      // value as the only argument.
      if (As<NameExpr>(target).ref.kind == NameRef::kMethod) {
        Variant args[1] = {std::move(v)};
        InvokeMember(frame_->me, frame_->me->cls().members[As<NameExpr>(target).ref.index], put, args);
        return;
      }
      SlotOrFail(target).Deref() = std::move(v);
      return;
    case Expr::kMember: {
      const MemberExpr& member = As<MemberExpr>(target);
      Variant object = Base(member.object.get());
      Variant args[1] = {std::move(v)};
      InvokeName(object, member.name, put, args);
      return;
    }
    case Expr::kCall: {
      const Expr& f = *As<CallExpr>(target).callee;
      ArgList args = Arguments(As<CallExpr>(target).args);
      if (f.kind == Expr::kName && As<NameExpr>(f).ref.kind == NameRef::kMethod) {
        // Goes last in the list, where InvokeMember looks for the value.
        args.values.push_back(std::move(v));
        InvokeMember(frame_->me, frame_->me->cls().members[As<NameExpr>(f).ref.index], put, args);
        return;
      }
      if (f.kind == Expr::kMember) {
        Variant object = Base(As<MemberExpr>(f).object.get());
        args.values.push_back(std::move(v));
        InvokeName(object, As<MemberExpr>(f).name, put, args);
        return;
      }
      Variant* slot = Slot(f);
      if (slot != nullptr && slot->Deref().type() == VarType::kArray) {
        Variant& a = slot->Deref();
        std::vector<Long> index;
        for (Variant& arg : args.values) index.push_back(Operand(arg).ToLong());
        // Arrays are values: one shared with another variable is copied before it changes.
        if (a.array_value().use_count() > 1) a = Variant::Array(std::make_shared<SafeArray>(*a.array_value()));
        SafeArray& items = *a.array_value();
        items.items[items.Offset(index.data(), index.size())] = std::move(v);
        return;
      }
      // Anything that is not an array has to be an object, whose default member is given the
      // indexes and the value, as in d("k") = 1.
      Variant object = slot != nullptr ? slot->Deref() : Eval(f);
      if (!object.Deref().IsObject()) Raise(failures::kTypeMismatch);
      Ref<Dispatch> d = object.Deref().ToDispatch();
      if (!d) Raise(failures::kObjectNotSet);
      args.values.push_back(std::move(v));
      InvokeId(d.get(), kDispIdValue, put, args);
      return;
    }
    default: Raise(failures::kIllegalAssignment);
  }
}

// ---- expressions

namespace {

// The common case of two Integers or Longs, without the general rules' conversions: the
// arithmetic kernel's result, or a comparison of the two.
bool WholeNumbers(Op op, const Variant& a, const Variant& b, Variant* out) {
  VarType ta = a.type(), tb = b.type();
  if ((ta != VarType::kInteger && ta != VarType::kLong) || (tb != VarType::kInteger && tb != VarType::kLong)) {
    return false;
  }
  int64_t x = a.long_value(), y = b.long_value();
  switch (op) {
    case Op::kEq: *out = Variant::Bool(x == y); return true;
    case Op::kNe: *out = Variant::Bool(x != y); return true;
    case Op::kLt: *out = Variant::Bool(x < y); return true;
    case Op::kGt: *out = Variant::Bool(x > y); return true;
    case Op::kLe: *out = Variant::Bool(x <= y); return true;
    case Op::kGe: *out = Variant::Bool(x >= y); return true;
    default: break;
  }
  int64_t r;
  bool small;
  if (!WholeArithmetic(op, x, ta == VarType::kInteger, y, tb == VarType::kInteger, &r, &small)) return false;
  *out = small ? Variant::Int16(static_cast<Integer>(r)) : Variant(static_cast<Long>(r));
  return true;
}

}  // namespace

// Integer and Long arithmetic on variables and constants alone, without Variants; false
// where the general rules must decide (another type, a call, an overflow of Long, a
// division by zero), and then nothing has been changed or called.
bool Interpreter::EvalWhole(const Expr& e, int64_t* out, bool* small) {
  switch (e.kind) {
    case Expr::kConstant: {
      const Variant& value = As<ConstantExpr>(e).value;
      VarType t = value.type();
      if (t != VarType::kInteger && t != VarType::kLong) return false;
      *out = value.long_value();
      *small = t == VarType::kInteger;
      return true;
    }
    case Expr::kName: {
      const NameRef& ref = As<NameExpr>(e).ref;
      const Variant* slot;
      switch (ref.kind) {
        case NameRef::kLocal: slot = &frame_->locals[ref.index]; break;
        case NameRef::kGlobal: slot = &Global(ref); break;
        case NameRef::kField: slot = &frame_->me->fields()[ref.index]; break;
        // A name that may call something is refused, so trying this way and giving up runs no page
        // code.
        default: return false;
      }
      const Variant& v = slot->Deref();
      VarType t = v.type();
      if (t != VarType::kInteger && t != VarType::kLong) return false;
      *out = v.long_value();
      *small = t == VarType::kInteger;
      return true;
    }
    case Expr::kBinary: {
      const BinaryExpr& b = As<BinaryExpr>(e);
      if (b.op != Op::kAdd && b.op != Op::kSub && b.op != Op::kMul && b.op != Op::kMod && b.op != Op::kIntDiv) {
        return false;
      }
      int64_t x, y;
      bool sx, sy;
      // Both sides must qualify, at any depth: with an Integer i, (i + 1) * 2 does and i + 1.5
      // does not.
      if (!EvalWhole(*b.left, &x, &sx) || !EvalWhole(*b.right, &y, &sy)) return false;
      return WholeArithmetic(b.op, x, sx, y, sy, out, small);
    }
    default: return false;
  }
}

Variant Interpreter::Eval(const Expr& e) {
  if (e.kind == Expr::kBinary) {
    int64_t r;
    bool small;
    // Where this fails, the operands are evaluated below by Eval, which tries the short way again
    // on each that is itself an operation.
    if (EvalWhole(e, &r, &small)) return small ? Variant::Int16(static_cast<Integer>(r)) : Variant(static_cast<Long>(r));
  }
  switch (e.kind) {
    case Expr::kConstant: return As<ConstantExpr>(e).value;
    case Expr::kName: return NameValue(As<NameExpr>(e));
    case Expr::kMember: {
      const MemberExpr& m = As<MemberExpr>(e);
      return InvokeName(Base(m.object.get()), m.name, kDispatchMethod | kDispatchPropertyGet, {});
    }
    case Expr::kCall: return Call(As<CallExpr>(e));
    case Expr::kUnary: return UnaryOp(As<UnaryExpr>(e).op, Eval(*As<UnaryExpr>(e).operand));
    case Expr::kBinary: {
      const BinaryExpr& bin = As<BinaryExpr>(e);
      Variant a = Eval(*bin.left);
      Variant b = Eval(*bin.right);
      Variant fast;
      // Catches whole numbers that came from calls or members, which EvalWhole refuses, and the
      // comparisons.
      if (WholeNumbers(bin.op, a, b, &fast)) return fast;
      return BinaryOp(bin.op, a, b, bin.left->kind == Expr::kConstant, bin.right->kind == Expr::kConstant);
    }
    case Expr::kNew: return NewObject(As<NewExpr>(e));
    case Expr::kMe: return Variant(Ref<Dispatch>(frame_->me));
    case Expr::kNothing: return Variant(Ref<Dispatch>());
  }
  Raise(failures::kInternal);
}

Variant Interpreter::CreateObject(const Variant& progid) {
  // The language's own RegExp is made here; any other class goes to the page's Server object,
  // found among the page objects in any letter case. Without one, nothing else can be created.
  if (progid.Deref().IsText() && IsRegExpClass(progid.Deref().text_value())) return Variant(MakeRegExp());
  for (size_t i = 0; i < script_.page_objects; ++i) {
    if (Lower(script_.globals[i]) == u"server") {
      Variant args[1] = {progid};
      return InvokeName(globals_[i], u"CreateObject", kDispatchMethod, args);
    }
  }
  Raise(failures::kCannotCreateObject);
}

}  // namespace dorvak::host::vbscript
