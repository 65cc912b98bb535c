// The VBScript parser: statements and expressions by recursive descent, then a pass that
// settles every name against the scopes of the page, its classes and its procedures.
#include "host/engines/vbscript/parser.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>

#include "host/engines/vbscript/builtins.h"
#include "host/engines/vbscript/operators.h"

namespace dorvak::host::vbscript {

namespace {

// Turns the token list into a Script in two passes. ParseAll reads statements and expressions by
// recursive descent and hangs procedures and classes on the Script as it meets them; ResolveAll
// then walks the finished trees and points names at locals, fields, procedures, constants, globals
// or built-ins. Array bounds and constants are resolved while parsing, because their values are
// needed at once. The current procedure and class decide where a declaration goes. A fault throws
// SyntaxError and ends the parse, so counters are not restored on that path. The limit below keeps
// deep nesting from exhausting the stack.
constexpr int kMaxNesting = 200;

// A node of type T that starts on `line`.
template <class T>
std::unique_ptr<T> NewNode(int line) {
  auto n = std::make_unique<T>();
  n->line = line;
  return n;
}

// Holds references to the tokens and the Script, so both must outlive it. One instance parses one
// piece of code: its maps and counters are not reset between runs.
class Parser {
 public:
  Parser(const std::vector<Token>& tokens, const std::vector<std::string>& page_objects, Script& script,
         bool dynamic = false)
      : t_(tokens), script_(script), dynamic_(dynamic) {
    // Page objects are declared first, which gives them the lowest global slots in the order
    // passed.
    for (const std::string& name : page_objects) DeclareGlobal(NameKey(FromUtf8(name)), FromUtf8(name));
    script_.page_objects = page_objects.size();
  }

  // eval-code := expression
  void ParseExpressionOnly() {
    SkipEols();
    script_.expression = Expression();
    SkipEols();
    if (Peek().kind != Tok::kEnd) Fail("Expected end of statement");
    // An empty scope: the expression belongs to no procedure or class, so a name leads to a
    // constant, a built-in or, in dynamic code, a lookup by name at run time.
    Scope top;
    ResolveExpr(script_.expression, top);
  }

  // script := { statement end-of-statement }
  void ParseAll() {
    while (true) {
      SkipEols();
      if (Peek().kind == Tok::kEnd) break;
      Statement(script_.main);
      EndOfStatement();
    }
  }

  // Runs after the whole page is parsed, so a call may stand above the procedure it names. The
  // main code goes first: the globals it makes by use exist before procedure bodies are settled,
  // and a name in a procedure can then lead to them. Class methods are in procedures too, with
  // owner set.
  void ResolveAll() {
    Scope top;
    ResolveBlock(script_.main, top);
    for (const auto& p : script_.procedures) {
      Scope s;
      s.procedure = p.get();
      s.owner = p->owner;
      ResolveBlock(p->body, s);
    }
  }

 private:
  // ---- tokens

  const Token& Peek(size_t k = 0) const { return t_[std::min(p_ + k, t_.size() - 1)]; }
  // The last token is never passed: reading on at the end returns it again, so lookahead needs no
  // bounds checks. The list must hold at least one token. The reference stays good because the
  // list is not changed.
  const Token& Next() {
    const Token& t = Peek();
    if (p_ < t_.size() - 1) ++p_;
    return t;
  }
  // A keyword, a symbol, or a name that spells the context word `w`.
  bool Is(Tok w, size_t k = 0) const {
    const Token& t = Peek(k);
    return t.kind == w || (t.kind == Tok::kName && t.word == w);
  }
  bool Accept(Tok w) {
    if (!Is(w)) return false;
    Next();
    return true;
  }
  // Reports the line of the token not yet read. Callers that have already moved past the faulty
  // name throw SyntaxError themselves with the saved line.
  [[noreturn]] void Fail(const std::string& message) const { throw SyntaxError{Peek().line, message}; }
  void Expect(Tok w, const char* shown) {
    if (!Accept(w)) Fail(std::string("Expected '") + shown + "'");
  }
  bool IsLineEnd(size_t k = 0) const {
    Tok t = Peek(k).kind;
    return t == Tok::kEol || t == Tok::kColon || t == Tok::kEnd;
  }
  void SkipEols() {
    while (Peek().kind == Tok::kEol || Peek().kind == Tok::kColon) Next();
  }
  // "End Sub" and the other ends of a definition may follow a statement on its line.
  bool AtDefinitionEnd() const {
    // Looks at two tokens, since "End If" or "End With" must not count.
    return Is(Tok::kEndWord) && (Is(Tok::kSub, 1) || Is(Tok::kFunction, 1) || Is(Tok::kProperty, 1) || Is(Tok::kClass, 1));
  }
  bool AtEnd() const {
    // Else ends a statement only inside a one-line If; the counter tells. Without it "If a Then f
    // Else g" would take Else as the start of f's arguments.
    return IsLineEnd() || Peek().kind == Tok::kWriteClose || (single_line_ > 0 && Is(Tok::kElse)) || AtDefinitionEnd();
  }
  void EndOfStatement() {
    if (IsLineEnd() || AtDefinitionEnd()) return;
    Fail("Expected end of statement");
  }
  const Token& Name(const char* what = "Expected identifier") {
    if (Peek().kind != Tok::kName) Fail(what);
    return Next();
  }
  // Any word after ".", reserved or not (Response.End, rs.Open).
  const Token& MemberName() {
    // Context words such as Default already come as kName; reserved words are let in here because
    // a member may be called End or Next.
    if (Peek().kind != Tok::kName && !IsReservedWord(Peek().kind)) Fail("Expected identifier");
    return Next();
  }

  // Sub, Function, or Property followed by Get, Let or Set: "property" alone is a name.
  bool AtProcedure(size_t k = 0) const {
    return Is(Tok::kSub, k) || Is(Tok::kFunction, k) ||
           (Is(Tok::kProperty, k) && (Is(Tok::kGet, k + 1) || Is(Tok::kLet, k + 1) || Is(Tok::kSet, k + 1)));
  }
  bool AtDefaultProcedure() const { return Is(Tok::kDefault) && AtProcedure(1); }

  // ---- declarations

  void DeclareGlobal(const std::string& key, const Text& name, bool implicit = false) {
    auto known = global_index_.find(key);
    // A second declaration keeps the slot and the first spelling. An explicit one clears the
    // implicit mark, which matters in ResolveName: a global marked implicit gets a local fallback
    // in procedures.
    if (known != global_index_.end()) {
      if (!implicit) script_.implicit[known->second] = false;
      return;
    }
    global_index_[key] = static_cast<uint32_t>(script_.globals.size());
    script_.globals.push_back(name);
    script_.implicit.push_back(implicit);
  }

  // Finds or adds: a name used again gets its old slot. Slots are positions in locals, so entries
  // must not be removed or reordered.
  uint32_t DeclareLocal(Procedure* p, const std::string& key) {
    for (size_t i = 0; i < p->locals.size(); ++i) {
      if (p->locals[i] == key) return static_cast<uint32_t>(i);
    }
    p->locals.push_back(key);
    return static_cast<uint32_t>(p->locals.size() - 1);
  }

  // Declares a variable in the scope being parsed; its slot.
  uint32_t Declare(const Token& name, bool is_public) {
    Text spelled = name.text;
    std::string key = name.key;
    // The set's key holds a procedure, a class, or null for the page, so one name may be declared
    // once in each. Parameters are entered too, and "Dim a" in Sub s(a) is refused.
    const void* scope = procedure_ != nullptr ? static_cast<const void*>(procedure_) : class_;
    if (!declared_.emplace(scope, key).second) throw SyntaxError{name.line, "Name redefined"};
    if (procedure_ != nullptr) return DeclareLocal(procedure_, key);
    if (class_ != nullptr) {
      for (size_t i = 0; i < class_->fields.size(); ++i) {
        if (NameKey(class_->fields[i]) == key) return static_cast<uint32_t>(i);
      }
      class_->fields.push_back(spelled);
      // A field is also a member, with its slot in field; members that are procedures are told
      // from it by a negative field.
      ClassMember m;
      m.name = spelled;
      m.key = key;
      m.is_public = is_public;
      m.field = static_cast<int>(class_->fields.size() - 1);
      class_->members.push_back(m);
      return static_cast<uint32_t>(class_->fields.size() - 1);
    }
    DeclareGlobal(key, spelled);
    return global_index_[key];
  }

  std::vector<ArrayDecl>& Arrays() {
    if (procedure_ != nullptr) return procedure_->arrays;
    if (class_ != nullptr) return class_->arrays;
    return script_.arrays;
  }

  // A bound must be known now: a literal, a folded expression such as 2 + 1, or the name of a
  // constant declared above. Resolving turns that name into a ConstantExpr, which the check then
  // accepts.
  Long ConstantBound() {
    std::unique_ptr<Expr> e = Expression();
    Scope s = CurrentScope();
    ResolveExpr(e, s);
    if (e->kind != Expr::kConstant || !As<ConstantExpr>(*e).value.IsNumeric()) Fail("Expected integer constant");
    try {
      return As<ConstantExpr>(*e).value.ToLong();
    } catch (const Failure& f) {
      // A failed conversion becomes a syntax error with a line, since nothing is running yet that
      // could handle a Failure.
      Fail(ToUtf8(f.Description));
    }
  }

  // dim := name [ "(" [ constant { "," constant } ] ")" ] { "," ... }, after "Dim",
  // "Public" or "Private": Dim a, b(3), c(1, 2), d()
  void Dim(bool is_public, StmtList* out = nullptr) {
    // Code given to Execute declares no slots at its top level; inside its procedures and classes
    // the ordinary path applies.
    if (dynamic_ && procedure_ == nullptr && class_ == nullptr) return DynamicDim(out);
    do {
      const Token& name = Name();
      uint32_t slot = Declare(name, is_public);
      if (Accept(Tok::kLParen)) {
        // An empty upper stands for "d()", an array without bounds yet; "b(3)" stores the one
        // bound 3.
        ArrayDecl decl{slot, {}};
        if (!Is(Tok::kRParen)) {
          do {
            decl.upper.push_back(ConstantBound());
          } while (Accept(Tok::kComma));
        }
        Expect(Tok::kRParen, ")");
        Arrays().push_back(std::move(decl));
      }
    } while (Accept(Tok::kComma));
  }

  // At the top of code given to Execute the variables are the page's, found by name when
  // it runs (and made when first given a value); an array's bounds are a ReDim.
  void DynamicDim(StmtList* out) {
    do {
      const Token& name = Name();
      if (Accept(Tok::kLParen)) {
        auto s = NewNode<ReDimStmt>(name.line);
        Redim r;
        r.target = NameNode(name);
        if (!Is(Tok::kRParen)) {
          do {
            // Any expression will do, since a ReDim works its bounds out when it runs.
            r.bounds.push_back(Expression());
          } while (Accept(Tok::kComma));
        }
        Expect(Tok::kRParen, ")");
        s->redims.push_back(std::move(r));
        if (out != nullptr) out->push_back(std::move(s));
      } else if (out != nullptr) {
        // Made where it runs: ExecuteGlobal "Dim q" from a procedure makes a global q.
        auto s = NewNode<DeclareStmt>(name.line);
        s->key = name.key;
        out->push_back(std::move(s));
      }
    } while (Accept(Tok::kComma));
  }

  // const := name "=" constant-expression { "," name "=" constant-expression }
  void Const() {
    do {
      const Token& name = Name();
      Expect(Tok::kEq, "=");
      std::unique_ptr<Expr> e = Expression();
      Scope s = CurrentScope();
      // Resolved on the spot, so a constant may take its value from one declared before it: "Const
      // a = 5, b = a" stores 5 twice.
      ResolveExpr(e, s);
      if (e->kind != Expr::kConstant) Fail("Expected literal constant");
      const Variant& value = As<ConstantExpr>(*e).value;
      if (procedure_ != nullptr) {
        // Stored as a value, not a slot: ResolveName replaces the name with it where the name is
        // used.
        procedure_->constants[name.key] = value;
      } else {
        constants_[name.key] = value;
      }
    } while (Accept(Tok::kComma));
  }

  // params := [ "(" [ [ "ByVal" | "ByRef" ] name [ "(" ")" ] { "," ... } ] ")" ]
  std::vector<Param> Params() {
    std::vector<Param> params;
    if (!Accept(Tok::kLParen)) return params;
    if (Accept(Tok::kRParen)) return params;
    do {
      Param p;
      if (Accept(Tok::kByVal)) {
        p.by_value = true;
      } else {
        Accept(Tok::kByRef);
      }
      const Token& name = Name();
      p.name = name.text;
      // "a()" marks an array parameter; the parentheses are checked and leave no trace in the
      // Param.
      if (Accept(Tok::kLParen)) Expect(Tok::kRParen, ")");
      params.push_back(p);
    } while (Accept(Tok::kComma));
    Expect(Tok::kRParen, ")");
    return params;
  }

  // procedure := ( "Sub" | "Function" | "Property" ( "Get" | "Let" | "Set" ) ) name params
  //              body "End" ( "Sub" | "Function" | "Property" ), after its modifiers
  void ProcedureDefinition(bool is_public, bool is_default) {
    if (procedure_ != nullptr) Fail("Syntax error");
    auto p = std::make_unique<Procedure>();
    Tok end_word = Tok::kSub;
    if (Accept(Tok::kSub)) {
      p->kind = Procedure::kSub;
    } else if (Accept(Tok::kFunction)) {
      p->kind = Procedure::kFunction;
      end_word = Tok::kFunction;
    } else {
      Expect(Tok::kProperty, "Property");
      end_word = Tok::kProperty;
      if (Accept(Tok::kGet)) {
        p->kind = Procedure::kPropertyGet;
      } else if (Accept(Tok::kLet)) {
        p->kind = Procedure::kPropertyLet;
      } else if (Accept(Tok::kSet)) {
        p->kind = Procedure::kPropertySet;
      } else {
        Fail("Expected 'Get', 'Let' or 'Set'");
      }
      if (class_ == nullptr) Fail("Property outside a class");
    }
    p->line = Peek().line;
    const Token& name = Name();
    p->name = name.text;
    p->key = name.key;
    p->is_public = is_public;
    p->is_default = is_default;
    p->owner = class_;
    p->params = Params();
    // Parameters are declared before the body is read, so they take the first local slots, ahead
    // of the result and of anything the body declares.
    for (const Param& param : p->params) {
      DeclareLocal(p.get(), NameKey(param.name));
      declared_.emplace(p.get(), NameKey(param.name));
    }
    if (p->kind == Procedure::kFunction || p->kind == Procedure::kPropertyGet) {
      p->result_slot = static_cast<uint32_t>(p->locals.size());
      // The result has a slot of its own. Its key starts with a space, which a name written
      // without brackets cannot, and ResolveName reaches it through result_slot.
      p->locals.push_back(" result");
    }
    Procedure* raw = p.get();
    // Moved into the Script before the body is read. raw stays valid because the unique_ptr moves,
    // not the Procedure.
    script_.procedures.push_back(std::move(p));
    procedure_ = raw;
    ParseBlockUntil(raw->body, {Tok::kEndWord}, raw->kind == Procedure::kSub        ? "End Sub"
                                        : raw->kind == Procedure::kFunction ? "End Function"
                                                                            : "End Property");
    const char* closing = raw->kind == Procedure::kSub        ? "End Sub"
                          : raw->kind == Procedure::kFunction ? "End Function"
                                                              : "End Property";
    Expect(Tok::kEndWord, closing);
    Expect(end_word, closing);
    procedure_ = nullptr;

    if (class_ == nullptr) {
      // Page objects are globals as well, so a Sub named like one is refused. The saved line
      // points at the name, as the parser is already past the end.
      if (global_index_.count(raw->key)) throw SyntaxError{raw->line, "Name redefined"};
      auto earlier = procedures_.find(raw->key);
      if (earlier != procedures_.end()) {
        // A second Sub or Function of a name replaces the first, as the language has it.
        std::erase_if(script_.procedures, [&](const auto& q) { return q.get() == earlier->second; });
      }
      // Set after the erase: earlier is this same map entry and has to name the old procedure
      // until that one is removed.
      procedures_[raw->key] = raw;
      return;
    }
    // initialize and terminate are shortcuts; both procedures are entered as members below as
    // well.
    if (raw->key == "class_initialize") class_->initialize = raw;
    if (raw->key == "class_terminate") class_->terminate = raw;
    ClassMember* m = nullptr;
    for (ClassMember& existing : class_->members) {
      if (existing.key == raw->key) m = &existing;
    }
    if (m == nullptr) {
      class_->members.emplace_back();
      m = &class_->members.back();
      m->name = raw->name;
      m->key = raw->key;
    } else if (m->field >= 0 || m->method != nullptr || (raw->kind <= Procedure::kFunction)) {
      // A property may be built from separate Get, Let and Set definitions that share a member. A
      // field or method of that name clashes, and so does a Sub or Function where the member
      // already exists. The comparison counts on kSub and kFunction being the lowest kinds.
      throw SyntaxError{raw->line, "Name redefined"};
    }
    m->is_public = m->is_public && is_public;
    switch (raw->kind) {
      case Procedure::kSub:
      case Procedure::kFunction: m->method = raw; break;
      case Procedure::kPropertyGet: m->get = raw; break;
      case Procedure::kPropertyLet: m->let = raw; break;
      case Procedure::kPropertySet: m->set = raw; break;
    }
    if (is_default) {
      // An index, not a pointer: members may move when it grows. Get and Let of one property share
      // the index, so both may carry Default.
      int index = static_cast<int>(m - class_->members.data());
      if (class_->default_member >= 0 && class_->default_member != index) {
        throw SyntaxError{raw->line, "Cannot have multiple default property/method in a Class"};
      }
      class_->default_member = index;
    }
  }

  // class := name { [ "Public" [ "Default" ] | "Private" ] ( dim | procedure ) | "Dim" dim
  //          | "Const" const } "End" "Class", after "Class"
  void ClassDefinition() {
    if (procedure_ != nullptr || class_ != nullptr) Fail("Syntax error");
    const Token& name = Name();
    auto c = std::make_unique<ClassDef>();
    c->name = name.text;
    c->key = name.key;
    if (classes_.count(c->key)) Fail("Name redefined");
    // class_ sends Dim to the fields and gives procedures their owner until the reset at the end.
    class_ = c.get();
    classes_[c->key] = c.get();
    script_.classes.push_back(std::move(c));
    while (true) {
      SkipEols();
      if (Is(Tok::kEndWord)) break;
      if (Peek().kind == Tok::kEnd) Fail("Expected 'End Class'");
      bool is_public = true, is_default = false, modified = false;
      if (Accept(Tok::kPublic)) {
        modified = true;
        // Default is a modifier only before a procedure; otherwise it stays unread and Dim takes
        // it as a field's name.
        is_default = AtDefaultProcedure() && Accept(Tok::kDefault);
      } else if (Accept(Tok::kPrivate)) {
        modified = true;
        is_public = false;
      }
      if (AtProcedure()) {
        ProcedureDefinition(is_public, is_default);
      } else if (Accept(Tok::kDim) || modified) {
        Dim(is_public);
      } else if (Accept(Tok::kConst)) {
        Const();
      } else {
        Fail("Expected 'Dim', 'Sub', 'Function' or 'Property' in a class");
      }
      EndOfStatement();
    }
    Expect(Tok::kEndWord, "End");
    Expect(Tok::kClass, "Class");
    class_ = nullptr;
  }

  // ---- statements

  // block := { statement end-of-statement }, up to one of `stops`; `closing` names what
  // must come at the end.
  void ParseBlockUntil(StmtList& out, std::initializer_list<Tok> stops, const char* closing) {
    // Blocks and expressions share this counter: 150 nested blocks leave room for 50 levels of
    // expression.
    ++nesting_;
    if (nesting_ > kMaxNesting) Fail("Statements nest too deeply");
    while (true) {
      SkipEols();
      if (Peek().kind == Tok::kEnd) Fail(std::string("Expected '") + closing + "'");
      for (Tok stop : stops) {
        // The stop word is left unread: the caller checks it and can tell Else from End, for
        // example.
        if (Is(stop)) {
          --nesting_;
          return;
        }
      }
      Statement(out);
      EndOfStatement();
    }
  }

  // statement := literal | "<%=" expression "%>" | declaration | control | assignment | call
  void Statement(StmtList& out) {
    const Token& t = Peek();
    int line = t.line;
    // True outside procedures, and so also inside an If or a loop of the page's main code, where
    // Sub and Function are accepted.
    bool top = procedure_ == nullptr;
    switch (t.kind) {
      case Tok::kLiteral: {
        auto s = NewNode<LiteralStmt>(line);
        s->literal = Next().literal;
        out.push_back(std::move(s));
        return;
      }
      case Tok::kWriteOpen: {
        Next();
        auto s = NewNode<WriteStmt>(line);
        s->value = Expression();
        if (Peek().kind != Tok::kWriteClose) Fail("Expected end of statement");
        Next();
        out.push_back(std::move(s));
        return;
      }
      case Tok::kOption:
        Next();
        Expect(Tok::kExplicit, "Explicit");
        // ResolveName reads the flag after the whole page is parsed, so the statement's position
        // does not matter for ordinary names.
        script_.option_explicit = true;
        return;
      case Tok::kDim:
        Next();
        Dim(true, &out);
        return;
      case Tok::kPublic:
      case Tok::kPrivate: {
        bool is_public = Next().kind == Tok::kPublic;
        bool is_default = is_public && AtDefaultProcedure() && Accept(Tok::kDefault);
        if (!top) Fail("Syntax error");
        if (AtProcedure()) {
          ProcedureDefinition(is_public, is_default);
        } else if (Accept(Tok::kConst)) {
          Const();
        } else {
          Dim(is_public, &out);
        }
        return;
      }
      case Tok::kConst:
        Next();
        Const();
        return;
      case Tok::kSub:
      case Tok::kFunction:
        if (!top) Fail("Syntax error");
        ProcedureDefinition(true, false);
        return;
      case Tok::kClass:
        Next();
        ClassDefinition();
        return;
      case Tok::kReDim: return ReDim(out);
      case Tok::kErase: {
        Next();
        auto s = NewNode<EraseStmt>(line);
        s->array = NameNode(Name());
        out.push_back(std::move(s));
        return;
      }
      case Tok::kSet:
      case Tok::kLet: {
        bool is_set = Next().kind == Tok::kSet;
        // Postfix, not Expression: the latter would read the "=" as a comparison and swallow the
        // value.
        std::unique_ptr<Expr> target = Postfix(true);
        Expect(Tok::kEq, "=");
        if (is_set) return Assignment<SetStmt>(out, line, std::move(target));
        return Assignment<AssignStmt>(out, line, std::move(target));
      }
      case Tok::kCall: {
        Next();
        auto s = NewNode<CallStmt>(line);
        // The whole call is one postfix expression, so arguments need their parentheses here;
        // "Call f 1" fails at the end-of-statement check.
        s->call = Postfix(true);
        out.push_back(std::move(s));
        return;
      }
      case Tok::kIf: return If(out);
      case Tok::kSelect: return Select(out);
      case Tok::kFor: return For(out);
      case Tok::kDo: return Do(out);
      case Tok::kWhile: return While(out);
      case Tok::kWith: return With(out);
      case Tok::kExit: return Exit(out);
      case Tok::kOn: return OnError(out);
      case Tok::kName:
        // Stop counts when it stands alone; "stop = 1" goes on as an assignment to a name.
        if (t.word == Tok::kStop && IsLineEnd(1)) {
          // Stop breaks into a debugger; a page has none.
          Next();
          return;
        }
        if (t.word == Tok::kProperty && AtProcedure()) {
          if (!top) Fail("Syntax error");
          ProcedureDefinition(true, false);
          return;
        }
        break;
      case Tok::kDot:
      case Tok::kMe:
      case Tok::kLParen: break;
      default: Fail("Syntax error");
    }
    AssignOrCall(out, line);
  }

  // exit := "Exit" ( "For" | "Do" | "Sub" | "Function" | "Property" )
  void Exit(StmtList& out) {
    auto s = NewNode<ExitStmt>(Next().line);
    if (Accept(Tok::kFor)) {
      s->what = ExitStmt::kExitFor;
      // loops_for_ is raised while a For is being read; Do has its own count, and While ... Wend
      // raises neither.
      if (loops_for_ == 0) Fail("Invalid 'Exit' statement");
    } else if (Accept(Tok::kDo)) {
      s->what = ExitStmt::kExitDo;
      if (loops_do_ == 0) Fail("Invalid 'Exit' statement");
    } else if (Accept(Tok::kSub) || Accept(Tok::kFunction) || Accept(Tok::kProperty)) {
      s->what = ExitStmt::kExitProcedure;
      if (procedure_ == nullptr) Fail("Invalid 'Exit' statement");
    } else {
      Fail("Expected 'Do', 'For', 'Sub', 'Function' or 'Property'");
    }
    out.push_back(std::move(s));
  }

  // on-error := "On" "Error" ( "Resume" "Next" | "GoTo" "0" )
  void OnError(StmtList& out) {
    auto s = NewNode<OnErrorStmt>(Next().line);
    Expect(Tok::kError, "Error");
    if (Accept(Tok::kResume)) {
      Expect(Tok::kNext, "Next");
      s->resume_next = true;
      out.push_back(std::move(s));
      return;
    }
    Expect(Tok::kGoto, "GoTo");
    // 0 is the one target accepted. resume_next stays at its default for this form.
    if (Peek().kind != Tok::kNumber || Peek().value.ToLong() != 0) Fail("Syntax error");
    Next();
    out.push_back(std::move(s));
  }

  // assignment-or-call := postfix ( "=" expression | [ arguments ] )
  void AssignOrCall(StmtList& out, int line) {
    // Postfix cannot know yet whether a parenthesis holds the argument list or just begins the
    // first argument, so it reads a call and notes where the "(" was.
    std::unique_ptr<Expr> target = Postfix(true);
    size_t open = last_call_open_;
    if (Accept(Tok::kEq)) return Assignment<AssignStmt>(out, line, std::move(target));
    if (!AtEnd()) {
      // Arguments without parentheses. "Response.Write (a) & b": the "(" begins the first
      // argument, so the arguments are read again from there.
      if (target->kind == Expr::kCall && open != kNone) {
        // Going back drops the arguments already parsed and keeps the callee. In "f(1)(2) + 3" the
        // call f(1) stays and "(2) + 3" is read anew as one argument.
        p_ = open;
        target = std::move(As<CallExpr>(*target).callee);
      }
      auto call = NewNode<CallExpr>(line);
      call->callee = std::move(target);
      call->args = Arguments();
      target = std::move(call);
    } else if (target->kind == Expr::kCall && As<CallExpr>(*target).args.size() == 1 && As<CallExpr>(*target).args[0]) {
      // "f(x)" as a statement passes x by value: the parentheses are the argument's own.
      As<CallExpr>(*target).args[0]->parenthesized = true;
    }
    // A bare name or member is a call without arguments; Me alone or (a + b) is refused.
    if (target->kind != Expr::kCall && target->kind != Expr::kName && target->kind != Expr::kMember) {
      throw SyntaxError{line, "Expected statement"};
    }
    auto s = NewNode<CallStmt>(line);
    s->call = std::move(target);
    out.push_back(std::move(s));
  }

  // assignment := target "=" expression, from after the "=" (T: AssignStmt or SetStmt)
  template <class T>
  void Assignment(StmtList& out, int line, std::unique_ptr<Expr> target) {
    // The first "=" has been consumed, so a further one belongs to the value: "a = b = c" assigns
    // the comparison b = c.
    auto s = NewNode<T>(line);
    s->target = std::move(target);
    s->value = Expression();
    out.push_back(std::move(s));
  }

  // arguments := [ expression ] { "," [ expression ] }, after a name called without
  // parentheses; an empty one is left out.
  std::vector<std::unique_ptr<Expr>> Arguments() {
    // A left-out argument is a null pointer that keeps the later ones in place: "f 1, , 3" gives
    // 1, null, 3.
    std::vector<std::unique_ptr<Expr>> args;
    while (true) {
      if (Is(Tok::kComma)) {
        args.push_back(nullptr);
      } else {
        args.push_back(Expression());
      }
      if (!Accept(Tok::kComma)) break;
      if (AtEnd()) args.push_back(nullptr);
    }
    return args;
  }

  // redim := "ReDim" [ "Preserve" ] name "(" expression { "," expression } ")" { "," ... }
  void ReDim(StmtList& out) {
    int line = Next().line;
    auto s = NewNode<ReDimStmt>(line);
    s->preserve = Accept(Tok::kPreserve);
    do {
      const Token& name = Name();
      // ReDim declares the array where no variable of that name is in sight.
      if (procedure_ == nullptr) {
        if (!dynamic_) DeclareGlobal(name.key, name.text);
      } else if (!IsKnownOutside(name.key)) {
        // Declared only after the class and the globals have been asked, since a local of the same
        // key would hide them in ResolveName.
        DeclareLocal(procedure_, name.key);
      }
      Redim r;
      r.target = NameNode(name);
      Expect(Tok::kLParen, "(");
      do {
        r.bounds.push_back(Expression());
      } while (Accept(Tok::kComma));
      Expect(Tok::kRParen, ")");
      s->redims.push_back(std::move(r));
    } while (Accept(Tok::kComma));
    out.push_back(std::move(s));
  }

  bool IsKnownOutside(const std::string& key) const {
    if (procedure_ && procedure_->owner && procedure_->owner->Find(key)) return true;
    return global_index_.count(key) > 0;
  }

  // if := "If" expression "Then" ( one-line-body [ "Else" one-line-body ] [ "End" "If" ]
  //      | block { "ElseIf" expression "Then" block } [ "Else" block ] "End" "If" )
  void If(StmtList& out) {
    int line = Next().line;
    // conditions and blocks run in parallel: block i belongs to condition i, and one block more
    // than there are conditions is the Else.
    auto s = NewNode<IfStmt>(line);
    s->conditions.push_back(Expression());
    Expect(Tok::kThen, "Then");
    // What follows Then picks the form; a colon there already means the one-line one.
    if (Peek().kind != Tok::kEol && Peek().kind != Tok::kEnd) {
      // The one-line form: statements up to the end of the line, then Else's.
      ++single_line_;
      s->blocks.emplace_back();
      SingleLine(s->blocks.back());
      // In "If a Then If b Then x Else y" the inner If has already taken the Else when control
      // comes back here.
      if (Accept(Tok::kElse)) {
        s->blocks.emplace_back();
        SingleLine(s->blocks.back());
      }
      --single_line_;
      // The closing words are optional in the one-line form and are taken here, or the
      // end-of-statement check would stop at End.
      if (Is(Tok::kEndWord) && Is(Tok::kIf, 1)) Next(), Next();
      out.push_back(std::move(s));
      return;
    }
    s->blocks.emplace_back();
    ParseBlockUntil(s->blocks.back(), {Tok::kElseIf, Tok::kElse, Tok::kEndWord}, "End If");
    while (Accept(Tok::kElseIf)) {
      s->conditions.push_back(Expression());
      Expect(Tok::kThen, "Then");
      s->blocks.emplace_back();
      if (Peek().kind != Tok::kEol) {
        ++single_line_;
        // A statement may follow Then on the ElseIf line; the lines below it go into the same
        // block.
        SingleLine(s->blocks.back());
        --single_line_;
      }
      ParseBlockUntil(s->blocks.back(), {Tok::kElseIf, Tok::kElse, Tok::kEndWord}, "End If");
    }
    if (Accept(Tok::kElse)) {
      s->blocks.emplace_back();
      ParseBlockUntil(s->blocks.back(), {Tok::kEndWord}, "End If");
    }
    Expect(Tok::kEndWord, "End If");
    Expect(Tok::kIf, "End If");
    out.push_back(std::move(s));
  }

  // one-line-body := { ":" } [ statement { ":" { ":" } statement } ], up to the end of
  // the line, Else or End If: "If x Then :" is a whole If with nothing to do.
  void SingleLine(StmtList& out) {
    while (true) {
      while (Peek().kind == Tok::kColon) Next();
      // Returns with the ending token unread, so that If can tell Else from the end of the line.
      if (Peek().kind == Tok::kEol || Peek().kind == Tok::kEnd || Is(Tok::kElse) || (Is(Tok::kEndWord) && Is(Tok::kIf, 1))) {
        return;
      }
      Statement(out);
      if (Peek().kind != Tok::kColon) return;
    }
  }

  // select := "Select" "Case" expression { "Case" ( "Else" | case-item { "," case-item } )
  //           block } "End" "Select", where case-item := "Is" comparison-operator expression
  //           | expression [ "To" expression ]
  void Select(StmtList& out) {
    int line = Next().line;
    Expect(Tok::kCase, "Case");
    auto s = NewNode<SelectStmt>(line);
    s->value = Expression();
    EndOfStatement();
    SkipEols();
    while (Accept(Tok::kCase)) {
      // Left without items, it is the Case Else; the other forms add at least one.
      Case c;
      if (!Accept(Tok::kElse)) {
        do {
          CaseItem item;
          if (Accept(Tok::kIs)) {
            // Is here introduces a comparison with the selected value, as in "Case Is > 5", not
            // the object operator.
            item.is_form = true;
            const Op* op = ComparisonOp(Peek().kind);
            if (op == nullptr) Fail("Expected comparison operator");
            Next();
            item.is_op = *op;
            item.low = Expression();
          } else {
            item.low = Expression();
            // "Case 1 To 5" gives low 1 and high 5; without To high stays null and the item is a
            // single value.
            if (Accept(Tok::kTo)) item.high = Expression();
          }
          c.items.push_back(std::move(item));
        } while (Accept(Tok::kComma));
      }
      ParseBlockUntil(c.body, {Tok::kCase, Tok::kEndWord}, "End Select");
      s->cases.push_back(std::move(c));
    }
    Expect(Tok::kEndWord, "End Select");
    Expect(Tok::kSelect, "End Select");
    out.push_back(std::move(s));
  }

  // for := "For" ( "Each" name "In" expression | name "=" expression "To" expression
  //        [ "Step" expression ] ) block "Next" [ name ]
  void For(StmtList& out) {
    int line = Next().line;
    ++loops_for_;
    if (Accept(Tok::kEach)) {
      auto s = NewNode<ForEachStmt>(line);
      s->item = NameNode(Name());
      Expect(Tok::kIn, "In");
      s->collection = Expression();
      ParseBlockUntil(s->body, {Tok::kNext}, "Next");
      Next();
      // A name after Next is read and dropped; it is not compared with the loop's own.
      if (Peek().kind == Tok::kName && !AtEnd()) Name();
      out.push_back(std::move(s));
    } else {
      auto s = NewNode<ForStmt>(line);
      s->counter = NameNode(Name());
      Expect(Tok::kEq, "=");
      s->from = Expression();
      Expect(Tok::kTo, "To");
      s->to = Expression();
      if (Accept(Tok::kStep)) s->step = Expression();
      ParseBlockUntil(s->body, {Tok::kNext}, "Next");
      Next();
      if (Peek().kind == Tok::kName && !AtEnd()) Name();
      out.push_back(std::move(s));
    }
    --loops_for_;
  }

  // do := "Do" [ ( "While" | "Until" ) expression ] block "Loop" [ ( "While" | "Until" )
  //       expression ], the test on one side at most
  void Do(StmtList& out) {
    int line = Next().line;
    ++loops_do_;
    auto s = NewNode<DoStmt>(line);
    if (Is(Tok::kWhile) || Is(Tok::kUntil)) {
      s->until = Next().kind == Tok::kUntil;
      s->test = Expression();
      s->test_first = true;
    }
    ParseBlockUntil(s->body, {Tok::kLoop}, "Loop");
    Next();
    if (Is(Tok::kWhile) || Is(Tok::kUntil)) {
      // A test before the body rules out one after it. With neither, test stays null and the loop
      // ends through Exit Do or another way out.
      if (s->test) Fail("Expected end of statement");
      s->until = Next().kind == Tok::kUntil;
      s->test = Expression();
      s->test_first = false;
    }
    --loops_do_;
    out.push_back(std::move(s));
  }

  // while := "While" expression block "Wend"
  void While(StmtList& out) {
    int line = Next().line;
    // Reuses DoStmt with its default until and test_first. loops_do_ is not raised, so Exit Do
    // does not see this loop.
    auto s = NewNode<DoStmt>(line);
    s->test = Expression();
    ParseBlockUntil(s->body, {Tok::kWend}, "Wend");
    Next();
    out.push_back(std::move(s));
  }

  // with := "With" expression block "End" "With"
  void With(StmtList& out) {
    int line = Next().line;
    auto s = NewNode<WithStmt>(line);
    // Members written as ".name" in the body are parsed with a null object, which stands for this
    // one.
    s->object = Expression();
    ParseBlockUntil(s->body, {Tok::kEndWord}, "End With");
    Expect(Tok::kEndWord, "End With");
    Expect(Tok::kWith, "End With");
    out.push_back(std::move(s));
  }

  // ---- expressions

  std::unique_ptr<Expr> NameNode(const Token& t) {
    auto e = NewNode<NameExpr>(t.line);
    e->name = t.text;
    e->key = t.key;
    return e;
  }

  std::unique_ptr<Expr> Binary(Op op, std::unique_ptr<Expr> a, std::unique_ptr<Expr> b, int line) {
    // A fraction or a date as text depends on the locale the page runs in: not folded.
    auto locale_text = [](const Expr& e) {
      VarType t = As<ConstantExpr>(e).value.type();
      return t == VarType::kDouble || t == VarType::kSingle || t == VarType::kCurrency || t == VarType::kDate;
    };
    bool by_locale = op == Op::kConcat && ((a->kind == Expr::kConstant && locale_text(*a)) ||
                                           (b->kind == Expr::kConstant && locale_text(*b)));
    // Is compares objects, and no constant is one. Both operands are constants of the page, so
    // they are passed as literals: 1 + 2 becomes 3 here.
    if (a->kind == Expr::kConstant && b->kind == Expr::kConstant && op != Op::kIs && !by_locale) {
      try {
        Variant v = BinaryOp(op, As<ConstantExpr>(*a).value, As<ConstantExpr>(*b).value, true, true);
        auto c = NewNode<ConstantExpr>(line);
        c->value = std::move(v);
        return c;
      } catch (const Failure&) {
        // Left for the run, where the error belongs.
      }
    }
    // Operands are moved only here, after the fold has failed or was not tried, so they are still
    // whole: 1 / 0 stays a division and raises its error when run.
    auto e = NewNode<BinaryExpr>(line);
    e->op = op;
    e->left = std::move(a);
    e->right = std::move(b);
    return e;
  }

  std::unique_ptr<Expr> Expression() {
    Depth depth(*this);
    return Imp();
  }

  struct Depth {
    explicit Depth(Parser& p) : parser(p) {
      // If this throws, the destructor does not run and the count stays raised; the parse is over
      // by then.
      if (++parser.nesting_ > kMaxNesting) parser.Fail("Expressions nest too deeply");
    }
    ~Depth() { --parser.nesting_; }
    Parser& parser;
  };

  static const Op* ComparisonOp(Tok t) {
    // Static, since the function returns pointers into the table. Null for any other token ends
    // Comparison's loop.
    static const std::pair<Tok, Op> kOps[] = {{Tok::kEq, Op::kEq}, {Tok::kNe, Op::kNe}, {Tok::kLt, Op::kLt},
                                              {Tok::kGt, Op::kGt}, {Tok::kLe, Op::kLe}, {Tok::kGe, Op::kGe},
                                              {Tok::kIs, Op::kIs}};
    for (const auto& [tok, op] : kOps) {
      if (tok == t) return &op;
    }
    return nullptr;
  }

  // level := next { operator next }, for one level of left-associative binary operators.
  template <class Step>
  std::unique_ptr<Expr> LeftAssoc(Step next, std::initializer_list<std::pair<Tok, Op>> ops) {
    // Takes one operand from the tighter level, then builds to the left: 8 - 3 - 2 becomes (8 - 3)
    // - 2 = 3. Recursing on the right side would give 7.
    std::unique_ptr<Expr> e = (this->*next)();
    while (true) {
      const Op* found = nullptr;
      for (const auto& pair : ops) {
        if (Peek().kind == pair.first) found = &pair.second;
      }
      if (found == nullptr) return e;
      int line = Next().line;
      e = Binary(*found, std::move(e), (this->*next)(), line);
    }
  }

  // imp := eqv { "Imp" eqv }, and so on down to "And".
  std::unique_ptr<Expr> Imp() { return LeftAssoc(&Parser::Eqv, {{Tok::kImp, Op::kImp}}); }
  std::unique_ptr<Expr> Eqv() { return LeftAssoc(&Parser::Xor, {{Tok::kEqv, Op::kEqv}}); }
  std::unique_ptr<Expr> Xor() { return LeftAssoc(&Parser::Or, {{Tok::kXor, Op::kXor}}); }
  std::unique_ptr<Expr> Or() { return LeftAssoc(&Parser::And, {{Tok::kOr, Op::kOr}}); }
  // Operands come from Not, so "Not a And b" means (Not a) And b.
  std::unique_ptr<Expr> And() { return LeftAssoc(&Parser::Not, {{Tok::kAnd, Op::kAnd}}); }
  // not := "Not" not | comparison
  std::unique_ptr<Expr> Not() {
    if (Is(Tok::kNot)) {
      int line = Next().line;
      // Not calls itself without passing through Expression, so it has to count its own depth.
      Depth depth(*this);
      return Unary(Op::kNot, Not(), line);
    }
    // Comparison binds tighter than Not, so "Not a = b" means Not (a = b).
    return Comparison();
  }
  // comparison := concatenation { ( "=" | "<>" | "<" | ">" | "<=" | ">=" | "Is" ) concatenation }
  std::unique_ptr<Expr> Comparison() {
    // Chains go left to right: "a = b = c" compares the truth of a = b with c.
    std::unique_ptr<Expr> e = Concatenation();
    while (const Op* found = ComparisonOp(Peek().kind)) {
      int line = Next().line;
      e = Binary(*found, std::move(e), Concatenation(), line);
    }
    return e;
  }
  // concatenation := additive { "&" additive }
  std::unique_ptr<Expr> Concatenation() { return LeftAssoc(&Parser::Additive, {{Tok::kAmp, Op::kConcat}}); }
  // additive := modulo { ( "+" | "-" ) modulo }
  std::unique_ptr<Expr> Additive() {
    // + and - bind tighter than &, so "n" & 1 + 2 is "n3".
    return LeftAssoc(&Parser::Modulo, {{Tok::kPlus, Op::kAdd}, {Tok::kMinus, Op::kSub}});
  }
  // modulo := int-division { "Mod" int-division }
  std::unique_ptr<Expr> Modulo() { return LeftAssoc(&Parser::IntDivision, {{Tok::kMod, Op::kMod}}); }
  // int-division := multiplicative { "\" multiplicative }
  std::unique_ptr<Expr> IntDivision() { return LeftAssoc(&Parser::Multiplicative, {{Tok::kBackslash, Op::kIntDiv}}); }
  // multiplicative := power { ( "*" | "/" ) power }
  std::unique_ptr<Expr> Multiplicative() {
    return LeftAssoc(&Parser::Power, {{Tok::kStar, Op::kMul}, {Tok::kSlash, Op::kDiv}});
  }
  // power := negation { "^" negation }: negation binds tighter, so -3 ^ 2 is 9.
  std::unique_ptr<Expr> Power() { return LeftAssoc(&Parser::Negation, {{Tok::kCaret, Op::kPow}}); }
  // negation := ( "-" | "+" ) negation | postfix
  std::unique_ptr<Expr> Negation() {
    if (Is(Tok::kMinus) || Is(Tok::kPlus)) {
      bool minus = Next().kind == Tok::kMinus;
      int line = Peek().line;
      Depth depth(*this);
      std::unique_ptr<Expr> operand = Negation();
      // A plus sign leaves no node behind, so the operand keeps its type. Because the right side
      // of ^ is read by Negation too, 2 ^ -1 needs no parentheses.
      return minus ? Unary(Op::kNeg, std::move(operand), line) : std::move(operand);
    }
    return Postfix(false);
  }

  std::unique_ptr<Expr> Unary(Op op, std::unique_ptr<Expr> a, int line) {
    // Folding makes -1 a ConstantExpr, which is what lets it stand in a Const. An operand that
    // fails, such as -"abc", is kept for the run to report.
    if (a->kind == Expr::kConstant) {
      try {
        Variant v = UnaryOp(op, As<ConstantExpr>(*a).value);
        auto c = NewNode<ConstantExpr>(line);
        c->value = std::move(v);
        return c;
      } catch (const Failure&) {
      }
    }
    auto e = NewNode<UnaryExpr>(line);
    e->op = op;
    e->operand = std::move(a);
    return e;
  }

  // postfix := primary { "." name | "(" [ [ expression ] { "," [ expression ] } ] ")" }
  // At the start of a statement it notes where its last argument list began (see
  // AssignOrCall).
  std::unique_ptr<Expr> Postfix(bool statement) {
    std::unique_ptr<Expr> e = Primary();
    size_t open = kNone;  // where the last suffix, if an argument list, began
    while (true) {
      // Written on each turn, so on return it describes the final suffix: in "a(1).b" the member
      // resets it to none. Nested expressions pass false and leave it alone.
      if (statement) last_call_open_ = open;
      // The space decides: "f.x" reads a member of f, "f .x" passes the With object's member x to
      // f.
      if (Is(Tok::kDot) && !Peek().space_before) {
        open = kNone;
        Next();
        const Token& name = MemberName();
        auto m = NewNode<MemberExpr>(name.line);
        m->name = name.text;
        m->key = name.key;
        m->object = std::move(e);
        e = std::move(m);
      } else if (Is(Tok::kLParen) && (e->kind == Expr::kName || e->kind == Expr::kMember || e->kind == Expr::kCall ||
                                       e->kind == Expr::kNew || e->parenthesized)) {
        open = p_;
        int line = Next().line;
        auto call = NewNode<CallExpr>(line);
        call->callee = std::move(e);
        // "f()" has no arguments, "f(,)" two left-out ones, "f(1,)" the 1 and a left-out one.
        if (!Is(Tok::kRParen)) {
          while (true) {
            if (Is(Tok::kComma)) {
              call->args.push_back(nullptr);
            } else if (Is(Tok::kRParen)) {
              call->args.push_back(nullptr);
              break;
            } else {
              call->args.push_back(Expression());
            }
            if (!Accept(Tok::kComma)) break;
          }
        }
        Expect(Tok::kRParen, ")");
        e = std::move(call);
      } else {
        return e;
      }
    }
  }

  // primary := number | text | date | "(" expression ")" | "." name | "True" | "False"
  //          | "Empty" | "Null" | "Nothing" | "Me" | "New" name | name
  std::unique_ptr<Expr> Primary() {
    const Token& t = Peek();
    int line = t.line;
    auto constant = [&](Variant v) {
      Next();
      auto e = NewNode<ConstantExpr>(line);
      e->value = std::move(v);
      return e;
    };
    switch (t.kind) {
      case Tok::kNumber:
      case Tok::kDate: return constant(t.value);
      case Tok::kString: return constant(Variant(t.text));
      case Tok::kTrue: return constant(Variant::Bool(true));
      case Tok::kFalse: return constant(Variant::Bool(false));
      case Tok::kEmpty: return constant(Variant());
      case Tok::kNull: return constant(Variant::Null());
      case Tok::kLParen: {
        Next();
        std::unique_ptr<Expr> inner = Expression();
        Expect(Tok::kRParen, ")");
        // The mark outlives the parentheses: it tells an argument in parentheses of its own from a
        // bare one and lets "(x)(1)" be read as a call.
        inner->parenthesized = true;
        return inner;
      }
      case Tok::kDot: {
        // A member of the With object.
        Next();
        const Token& name = MemberName();
        auto m = NewNode<MemberExpr>(name.line);
        m->name = name.text;
        m->key = name.key;
        return m;
      }
      case Tok::kNothing: Next(); return NewNode<NothingExpr>(line);
      case Tok::kMe:
        Next();
        // class_ is set while a class body is read, so Me outside one is caught here.
        if (class_ == nullptr) Fail("Invalid use of 'Me' keyword");
        return NewNode<MeExpr>(line);
      case Tok::kNew: {
        Next();
        const Token& name = Name();
        // The class may be defined further down, so class_def is filled in by ResolveExpr.
        auto e = NewNode<NewExpr>(line);
        e->name = name.text;
        e->key = name.key;
        return e;
      }
      case Tok::kName: return NameNode(Next());
      default: Fail("Expected expression");
    }
  }

  // ---- names

  struct Scope {
    Procedure* procedure = nullptr;
    const ClassDef* owner = nullptr;
  };

  Scope CurrentScope() const {
    Scope s;
    s.procedure = procedure_;
    // In a class body outside a procedure the owner is the class itself, so names in a bound or
    // constant there are looked up among its members too.
    s.owner = procedure_ ? procedure_->owner : class_;
    return s;
  }

  void ResolveBlock(StmtList& block, Scope& s) {
    for (auto& st : block) ResolveStmt(*st, s);
  }

  // The names of a statement, in the order they are written (a name made by being used
  // takes the next slot).
  void ResolveStmt(Stmt& st, Scope& s) {
    switch (st.kind) {
      case Stmt::kAssign:
        ResolveExpr(As<AssignStmt>(st).target, s);
        ResolveExpr(As<AssignStmt>(st).value, s);
        break;
      case Stmt::kSet:
        ResolveExpr(As<SetStmt>(st).target, s);
        ResolveExpr(As<SetStmt>(st).value, s);
        break;
      case Stmt::kCall: ResolveExpr(As<CallStmt>(st).call, s); break;
      case Stmt::kIf: {
        IfStmt& i = As<IfStmt>(st);
        for (auto& c : i.conditions) ResolveExpr(c, s);
        for (auto& b : i.blocks) ResolveBlock(b, s);
        break;
      }
      case Stmt::kSelect: {
        SelectStmt& select = As<SelectStmt>(st);
        ResolveExpr(select.value, s);
        for (Case& c : select.cases) {
          for (CaseItem& item : c.items) {
            if (item.low) ResolveExpr(item.low, s);
            if (item.high) ResolveExpr(item.high, s);
          }
          ResolveBlock(c.body, s);
        }
        break;
      }
      case Stmt::kFor: {
        ForStmt& f = As<ForStmt>(st);
        for (auto* e : {&f.counter, &f.from, &f.to, &f.step}) {
          if (*e) ResolveExpr(*e, s);
        }
        ResolveBlock(f.body, s);
        break;
      }
      case Stmt::kForEach: {
        ForEachStmt& f = As<ForEachStmt>(st);
        ResolveExpr(f.item, s);
        ResolveExpr(f.collection, s);
        ResolveBlock(f.body, s);
        break;
      }
      case Stmt::kDo: {
        DoStmt& d = As<DoStmt>(st);
        if (d.test) ResolveExpr(d.test, s);
        ResolveBlock(d.body, s);
        break;
      }
      case Stmt::kReDim:
        for (Redim& r : As<ReDimStmt>(st).redims) {
          // Target before bounds, so a target made by use takes the earlier slot.
          ResolveExpr(r.target, s);
          for (auto& b : r.bounds) ResolveExpr(b, s);
        }
        break;
      case Stmt::kErase: ResolveExpr(As<EraseStmt>(st).array, s); break;
      case Stmt::kWith:
        ResolveExpr(As<WithStmt>(st).object, s);
        ResolveBlock(As<WithStmt>(st).body, s);
        break;
      case Stmt::kWrite: ResolveExpr(As<WriteStmt>(st).value, s); break;
      case Stmt::kExit:
      case Stmt::kOnError:
      case Stmt::kLiteral:
      case Stmt::kDeclare: break;  // no names, or (Declare) one made by name where it runs
    }
  }

  // Callable names: a procedure of the page or a member of the object.
  bool ResolveCallable(NameExpr& e, Scope& s) {
    // The class's own methods and properties hide page procedures of the same name. Fields are
    // left out: they are variables, and ResolveName handles them before coming here.
    if (s.owner != nullptr) {
      const ClassMember* m = s.owner->Find(e.key);
      if (m != nullptr && m->field < 0) {
        e.ref.kind = NameRef::kMethod;
        e.ref.index = static_cast<uint32_t>(m - s.owner->members.data());
        return true;
      }
    }
    auto p = procedures_.find(e.key);
    if (p != procedures_.end()) {
      e.ref.kind = NameRef::kProcedure;
      e.ref.procedure = p->second;
      return true;
    }
    return false;
  }

  // A name settled where it leads; a constant's name becomes the constant.
  void ResolveName(std::unique_ptr<Expr>& node, Scope& s) {
    // First match wins, from the inside out: the function's own result, its constants and locals,
    // the class's fields, callables, the page's constants and globals, then built-ins. Page names
    // thus hide built-in ones. MakeConstant replaces the node and leaves e dangling, so those
    // branches return at once.
    NameExpr& e = As<NameExpr>(*node);
    Procedure* p = s.procedure;
    if (p != nullptr) {
      // Inside a Function or Property Get the bare name means the result, so "f = 1" sets what f
      // returns.
      if ((p->kind == Procedure::kFunction || p->kind == Procedure::kPropertyGet) && e.key == p->key) {
        e.ref.kind = NameRef::kLocal;
        e.ref.index = p->result_slot;
        return;
      }
      auto c = p->constants.find(e.key);
      if (c != p->constants.end()) return MakeConstant(node, c->second);
      for (size_t i = 0; i < p->locals.size(); ++i) {
        // A global's stand-in is found through the global, at every use of the name.
        if (p->locals[i] == e.key && p->fallback_locals.count(static_cast<uint32_t>(i)) == 0) {
          e.ref.kind = NameRef::kLocal;
          e.ref.index = static_cast<uint32_t>(i);
          e.ref.implicit = p->implicit_locals.count(e.ref.index) > 0;
          return;
        }
      }
    }
    if (s.owner != nullptr) {
      const ClassMember* m = s.owner->Find(e.key);
      if (m != nullptr && m->field >= 0) {
        e.ref.kind = NameRef::kField;
        e.ref.index = static_cast<uint32_t>(m->field);
        return;
      }
    }
    if (ResolveCallable(e, s)) return;
    auto c = constants_.find(e.key);
    if (c != constants_.end()) return MakeConstant(node, c->second);
    auto g = global_index_.find(e.key);
    if (g != global_index_.end()) {
      e.ref.kind = NameRef::kGlobal;
      e.ref.index = g->second;
      if (p != nullptr && script_.implicit[g->second]) {
        // The global exists because the main code used the name without declaring it. The
        // procedure gets a local of the same name beside it, and the reference carries both slots,
        // so the choice is left to the run.
        e.ref.local_fallback = DeclareLocal(p, e.key);
        p->fallback_locals.insert(e.ref.local_fallback);
      }
      return;
    }
    if (const Variant* v = FindConstant(e.key)) return MakeConstant(node, *v);
    if (const Builtin* b = FindBuiltin(e.key)) {
      e.ref.kind = NameRef::kBuiltin;
      e.ref.builtin = b;
      return;
    }
    if (dynamic_) {
      // Tested before Option Explicit and before making a variable: in dynamic code the name may
      // belong to the page that runs it.
      e.ref.kind = NameRef::kDynamic;
      return;
    }
    if (script_.option_explicit) {
      // Not a syntax error: the reference is marked, and the run deals with it if it gets there.
      e.ref.kind = NameRef::kUndefined;
      return;
    }
    // Used without a declaration: a new variable of the scope.
    if (p != nullptr) {
      e.ref.kind = NameRef::kLocal;
      e.ref.index = DeclareLocal(p, e.key);
      e.ref.implicit = true;
      // Recorded so that later uses of the name in this procedure get the same mark from the
      // search above.
      p->implicit_locals.insert(e.ref.index);
    } else {
      // true marks it implicit, which gives procedures using the name a local fallback.
      DeclareGlobal(e.key, e.name, true);
      e.ref.kind = NameRef::kGlobal;
      e.ref.index = global_index_[e.key];
    }
  }

  static void MakeConstant(std::unique_ptr<Expr>& node, const Variant& v) {
    auto c = NewNode<ConstantExpr>(node->line);
    // Kept because the mark still says that the argument stands in parentheses of its own.
    c->parenthesized = node->parenthesized;
    c->value = v;
    node = std::move(c);
  }

  // Takes the owning pointer by reference, since a constant's name is replaced as a whole node.
  void ResolveExpr(std::unique_ptr<Expr>& node, Scope& s) {
    switch (node->kind) {
      case Expr::kName: ResolveName(node, s); break;
      case Expr::kCall: {
        CallExpr& e = As<CallExpr>(*node);
        if (e.callee->kind == Expr::kName && !e.args.empty() && s.procedure &&
            As<NameExpr>(*e.callee).key == s.procedure->key && ResolveCallable(As<NameExpr>(*e.callee), s)) {
          // f(x) inside Function f calls it again; a bare f is its result.
        } else {
          ResolveExpr(e.callee, s);
        }
        for (auto& a : e.args) {
          if (a) ResolveExpr(a, s);
        }
        break;
      }
      case Expr::kMember: {
        MemberExpr& e = As<MemberExpr>(*node);
        if (e.object) ResolveExpr(e.object, s);
        break;
      }
      case Expr::kUnary: ResolveExpr(As<UnaryExpr>(*node).operand, s); break;
      case Expr::kBinary:
        ResolveExpr(As<BinaryExpr>(*node).left, s);
        ResolveExpr(As<BinaryExpr>(*node).right, s);
        break;
      case Expr::kNew: {
        NewExpr& e = As<NewExpr>(*node);
        auto c = classes_.find(e.key);
        // An unknown class is no error here; class_def becomes null.
        e.class_def = c == classes_.end() ? nullptr : c->second;
        break;
      }
      default: break;
    }
  }

  static constexpr size_t kNone = static_cast<size_t>(-1);

  const std::vector<Token>& t_;
  size_t p_ = 0;
  size_t last_call_open_ = kNone;
  Script& script_;
  bool dynamic_;
  Procedure* procedure_ = nullptr;
  ClassDef* class_ = nullptr;
  int nesting_ = 0;
  // A count rather than a flag, because one-line Ifs nest.
  int single_line_ = 0;
  int loops_for_ = 0;
  int loops_do_ = 0;
  std::map<std::string, uint32_t> global_index_;
  // What Dim and the parameters declared, per scope (a procedure, a class, or the page).
  std::set<std::pair<const void*, std::string>> declared_;
  std::map<std::string, Variant> constants_;
  std::map<std::string, Procedure*> procedures_;
  std::map<std::string, ClassDef*> classes_;
};

}  // namespace

std::unique_ptr<Script> ParseFragment(const std::vector<Token>& tokens, bool expression) {
  auto script = std::make_unique<Script>();
  // No page objects are passed: names that only the page knows become kDynamic and are found by
  // name when the fragment runs.
  Parser parser(tokens, {}, *script, true);
  if (expression) {
    parser.ParseExpressionOnly();
  } else {
    parser.ParseAll();
    parser.ResolveAll();
  }
  return script;
}

std::unique_ptr<Script> ParseScript(const std::vector<Token>& tokens, const std::vector<std::string>& page_objects) {
  auto script = std::make_unique<Script>();
  Parser parser(tokens, page_objects, *script);
  // Order matters: resolving needs the full set of procedures, classes and declared globals. A
  // SyntaxError from either call frees the partly built Script.
  parser.ParseAll();
  parser.ResolveAll();
  return script;
}

}  // namespace dorvak::host::vbscript
