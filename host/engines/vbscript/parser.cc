// The VBScript parser: statements and expressions by recursive descent, then a pass that
// settles every name against the scopes of the page, its classes and its procedures.
#include "host/engines/vbscript/parser.h"

#include <algorithm>
#include <initializer_list>
#include <map>

#include "host/engines/vbscript/builtins.h"
#include "host/engines/vbscript/operators.h"

namespace dorvak::host::vbscript {

namespace {

constexpr int kMaxNesting = 200;

// Words that cannot name a variable.
const char* const kReserved[] = {
    "and", "byref", "byval", "call", "case", "class", "const", "dim", "do", "each", "else", "elseif", "empty",
    "end", "eqv", "erase", "error", "exit", "explicit", "false", "for", "function", "get", "goto", "if", "imp",
    "in", "is", "let", "loop", "me", "mod", "new", "next", "not", "nothing", "null", "on", "option", "or",
    "preserve", "private", "public", "redim", "resume", "select", "set", "step", "sub", "then", "to", "true",
    "until", "wend", "while", "with", "xor", "property", "default"};

bool IsReserved(const std::string& key) {
  return std::any_of(std::begin(kReserved), std::end(kReserved), [&](const char* r) { return key == r; });
}

std::unique_ptr<Expr> NewExpr(Expr::Kind kind, int line) {
  auto e = std::make_unique<Expr>();
  e->kind = kind;
  e->line = line;
  return e;
}

class Parser {
 public:
  Parser(const std::vector<Token>& tokens, const std::vector<std::string>& page_objects, Program& program,
         bool dynamic = false)
      : t_(tokens), program_(program), dynamic_(dynamic) {
    for (const std::string& name : page_objects) DeclareGlobal(NameKey(FromUtf8(name)), FromUtf8(name));
    program_.page_objects = page_objects.size();
  }

  void ParseExpressionOnly() {
    SkipEols();
    program_.expression = Expression();
    SkipEols();
    if (Peek().kind != Token::kEnd) Fail("Expected end of statement");
    Scope top;
    ResolveExpr(*program_.expression, top);
  }

  void ParseAll() {
    while (true) {
      SkipEols();
      if (Peek().kind == Token::kEnd) break;
      Statement(program_.main);
      EndOfStatement();
    }
  }

  void ResolveAll() {
    Scope top;
    ResolveBlock(program_.main, top);
    for (const auto& p : program_.procedures) {
      Scope s;
      s.procedure = p.get();
      s.owner = p->owner;
      ResolveBlock(p->body, s);
    }
  }

 private:
  // ---- tokens

  const Token& Peek(size_t k = 0) const { return t_[std::min(p_ + k, t_.size() - 1)]; }
  const Token& Next() {
    const Token& t = Peek();
    if (p_ < t_.size() - 1) ++p_;
    return t;
  }
  bool IsWord(const char* key, size_t k = 0) const {
    const Token& t = Peek(k);
    return t.kind == Token::kName && t.key == key;
  }
  bool IsSymbol(const char* s, size_t k = 0) const {
    const Token& t = Peek(k);
    return t.kind == Token::kSymbol && t.key == s;
  }
  bool AcceptWord(const char* key) {
    if (!IsWord(key)) return false;
    Next();
    return true;
  }
  bool AcceptSymbol(const char* s) {
    if (!IsSymbol(s)) return false;
    Next();
    return true;
  }
  [[noreturn]] void Fail(const std::string& message) const { throw SyntaxError{Peek().line, message}; }
  void ExpectWord(const char* key, const char* shown) {
    if (!AcceptWord(key)) Fail(std::string("Expected '") + shown + "'");
  }
  void ExpectSymbol(const char* s) {
    if (!AcceptSymbol(s)) Fail(std::string("Expected '") + s + "'");
  }
  void SkipEols() {
    while (Peek().kind == Token::kEol) Next();
  }
  bool AtEnd() const {
    Token::Kind k = Peek().kind;
    return k == Token::kEol || k == Token::kEnd || k == Token::kWriteClose || (single_line_ > 0 && IsWord("else"));
  }
  void EndOfStatement() {
    if (Peek().kind == Token::kEol || Peek().kind == Token::kEnd) return;
    Fail("Expected end of statement");
  }
  const Token& Name(const char* what = "Expected identifier") {
    if (Peek().kind != Token::kName || IsReserved(Peek().key)) Fail(what);
    return Next();
  }
  // Any word after ".", reserved or not (Response.End, rs.Open).
  const Token& MemberName() {
    if (Peek().kind != Token::kName) Fail("Expected identifier");
    return Next();
  }

  // ---- declarations

  void DeclareGlobal(const std::string& key, const Text& name, bool implicit = false) {
    auto known = global_index_.find(key);
    if (known != global_index_.end()) {
      if (!implicit) program_.implicit[known->second] = false;
      return;
    }
    global_index_[key] = static_cast<uint32_t>(program_.globals.size());
    program_.globals.push_back(name);
    program_.implicit.push_back(implicit);
  }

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
    if (procedure_ != nullptr) return DeclareLocal(procedure_, key);
    if (class_ != nullptr) {
      for (size_t i = 0; i < class_->fields.size(); ++i) {
        if (NameKey(class_->fields[i]) == key) return static_cast<uint32_t>(i);
      }
      class_->fields.push_back(spelled);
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
    return program_.arrays;
  }

  Long ConstantBound() {
    std::unique_ptr<Expr> e = Expression();
    Scope s = CurrentScope();
    ResolveExpr(*e, s);
    if (e->kind != Expr::kConstant || !e->value.IsNumeric()) Fail("Expected integer constant");
    try {
      return e->value.ToLong();
    } catch (const Failure& f) {
      Fail(ToUtf8(f.Description));
    }
  }

  // Dim a, b(3), c(1, 2), d()
  void Dim(bool is_public, Block* out = nullptr) {
    if (dynamic_ && procedure_ == nullptr && class_ == nullptr) return DynamicDim(out);
    do {
      const Token& name = Name();
      uint32_t slot = Declare(name, is_public);
      if (AcceptSymbol("(")) {
        ArrayDecl decl{slot, {}};
        if (!IsSymbol(")")) {
          do {
            decl.upper.push_back(ConstantBound());
          } while (AcceptSymbol(","));
        }
        ExpectSymbol(")");
        Arrays().push_back(std::move(decl));
      }
    } while (AcceptSymbol(","));
  }

  // At the top of code given to Execute the variables are the page's, found by name when
  // it runs (and made when first given a value); an array's bounds are a ReDim.
  void DynamicDim(Block* out) {
    do {
      const Token& name = Name();
      if (AcceptSymbol("(")) {
        auto s = NewStmt(Stmt::kReDim, name.line);
        Redim r;
        r.target = NameExpr(name);
        if (!IsSymbol(")")) {
          do {
            r.bounds.push_back(Expression());
          } while (AcceptSymbol(","));
        }
        ExpectSymbol(")");
        s->redims.push_back(std::move(r));
        if (out != nullptr) out->push_back(std::move(s));
      }
    } while (AcceptSymbol(","));
  }

  void Const() {
    do {
      const Token& name = Name();
      ExpectSymbol("=");
      std::unique_ptr<Expr> e = Expression();
      Scope s = CurrentScope();
      ResolveExpr(*e, s);
      if (e->kind != Expr::kConstant) Fail("Expected literal constant");
      if (procedure_ != nullptr) {
        procedure_->constants[name.key] = e->value;
      } else {
        constants_[name.key] = e->value;
      }
    } while (AcceptSymbol(","));
  }

  std::vector<Param> Params() {
    std::vector<Param> params;
    if (!AcceptSymbol("(")) return params;
    if (AcceptSymbol(")")) return params;
    do {
      Param p;
      if (AcceptWord("byval")) {
        p.by_value = true;
      } else {
        AcceptWord("byref");
      }
      const Token& name = Name();
      p.name = name.text;
      if (AcceptSymbol("(")) ExpectSymbol(")");
      params.push_back(p);
    } while (AcceptSymbol(","));
    ExpectSymbol(")");
    return params;
  }

  // Sub, Function or Property, after its modifiers.
  void ProcedureDefinition(bool is_public, bool is_default) {
    if (procedure_ != nullptr) Fail("Syntax error");
    auto p = std::make_unique<Procedure>();
    const char* end_word = "sub";
    if (AcceptWord("sub")) {
      p->kind = Procedure::kSub;
    } else if (AcceptWord("function")) {
      p->kind = Procedure::kFunction;
      end_word = "function";
    } else {
      ExpectWord("property", "Property");
      end_word = "property";
      if (AcceptWord("get")) {
        p->kind = Procedure::kPropertyGet;
      } else if (AcceptWord("let")) {
        p->kind = Procedure::kPropertyLet;
      } else if (AcceptWord("set")) {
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
    for (const Param& param : p->params) DeclareLocal(p.get(), NameKey(param.name));
    if (p->kind == Procedure::kFunction || p->kind == Procedure::kPropertyGet) {
      p->result_slot = static_cast<uint32_t>(p->locals.size());
      p->locals.push_back(" result");
    }
    Procedure* raw = p.get();
    program_.procedures.push_back(std::move(p));
    procedure_ = raw;
    ParseBlockUntil(raw->body, {"end"}, raw->kind == Procedure::kSub        ? "End Sub"
                                        : raw->kind == Procedure::kFunction ? "End Function"
                                                                            : "End Property");
    ExpectWord("end", "End");
    ExpectWord(end_word, end_word);
    procedure_ = nullptr;

    if (class_ == nullptr) {
      if (procedures_.count(raw->key) || global_index_.count(raw->key)) {
        throw SyntaxError{raw->line, "Name redefined"};
      }
      procedures_[raw->key] = raw;
      return;
    }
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
      int index = static_cast<int>(m - class_->members.data());
      if (class_->default_member >= 0 && class_->default_member != index) {
        throw SyntaxError{raw->line, "Cannot have multiple default property/method in a Class"};
      }
      class_->default_member = index;
    }
  }

  void ClassDefinition() {
    if (procedure_ != nullptr || class_ != nullptr) Fail("Syntax error");
    const Token& name = Name();
    auto c = std::make_unique<ClassDef>();
    c->name = name.text;
    c->key = name.key;
    if (classes_.count(c->key)) Fail("Name redefined");
    class_ = c.get();
    classes_[c->key] = c.get();
    program_.classes.push_back(std::move(c));
    while (true) {
      SkipEols();
      if (IsWord("end")) break;
      if (Peek().kind == Token::kEnd) Fail("Expected 'End Class'");
      bool is_public = true, is_default = false, modified = false;
      if (AcceptWord("public")) {
        modified = true;
        is_default = AcceptWord("default");
      } else if (AcceptWord("private")) {
        modified = true;
        is_public = false;
      }
      if (IsWord("sub") || IsWord("function") || IsWord("property")) {
        ProcedureDefinition(is_public, is_default);
      } else if (AcceptWord("dim") || modified) {
        Dim(is_public);
      } else if (AcceptWord("const")) {
        Const();
      } else {
        Fail("Expected 'Dim', 'Sub', 'Function' or 'Property' in a class");
      }
      EndOfStatement();
    }
    ExpectWord("end", "End");
    ExpectWord("class", "Class");
    class_ = nullptr;
  }

  // ---- statements

  // Statements up to one of `stops`; `closing` names what must come at the end.
  void ParseBlockUntil(Block& out, std::initializer_list<const char*> stops, const char* closing) {
    ++nesting_;
    if (nesting_ > kMaxNesting) Fail("Statements nest too deeply");
    while (true) {
      SkipEols();
      if (Peek().kind == Token::kEnd) Fail(std::string("Expected '") + closing + "'");
      for (const char* stop : stops) {
        if (IsWord(stop)) {
          --nesting_;
          return;
        }
      }
      Statement(out);
      EndOfStatement();
    }
  }

  std::unique_ptr<Stmt> NewStmt(Stmt::Kind kind, int line) {
    auto s = std::make_unique<Stmt>();
    s->kind = kind;
    s->line = line;
    return s;
  }

  void Statement(Block& out) {
    const Token& t = Peek();
    int line = t.line;
    if (t.kind == Token::kLiteral) {
      auto s = NewStmt(Stmt::kLiteral, line);
      s->literal = Next().literal;
      out.push_back(std::move(s));
      return;
    }
    if (t.kind == Token::kWriteOpen) {
      Next();
      auto s = NewStmt(Stmt::kWrite, line);
      s->value = Expression();
      if (Peek().kind != Token::kWriteClose) Fail("Expected end of statement");
      Next();
      out.push_back(std::move(s));
      return;
    }
    if (t.kind != Token::kName && !(t.kind == Token::kSymbol && t.key == ".")) Fail("Syntax error");
    const std::string& k = t.key;
    bool top = procedure_ == nullptr;

    if (t.kind == Token::kName) {
      if (k == "option") {
        Next();
        ExpectWord("explicit", "Explicit");
        program_.option_explicit = true;
        return;
      }
      if (k == "dim") {
        Next();
        Dim(true, &out);
        return;
      }
      if (k == "public" || k == "private") {
        Next();
        bool is_public = k == "public";
        bool is_default = is_public && AcceptWord("default");
        if (!top) Fail("Syntax error");
        if (IsWord("sub") || IsWord("function") || IsWord("property")) {
          ProcedureDefinition(is_public, is_default);
        } else if (AcceptWord("const")) {
          Const();
        } else {
          Dim(is_public, &out);
        }
        return;
      }
      if (k == "const") {
        Next();
        Const();
        return;
      }
      if (k == "sub" || k == "function") {
        if (!top) Fail("Syntax error");
        ProcedureDefinition(true, false);
        return;
      }
      if (k == "class") {
        Next();
        ClassDefinition();
        return;
      }
      if (k == "redim") return ReDim(out);
      if (k == "erase") {
        Next();
        auto s = NewStmt(Stmt::kErase, line);
        s->target = NameExpr(Name());
        out.push_back(std::move(s));
        return;
      }
      if (k == "set" || k == "let") {
        Next();
        auto s = NewStmt(k == "set" ? Stmt::kSet : Stmt::kAssign, line);
        s->target = Postfix(true);
        ExpectSymbol("=");
        s->value = Expression();
        out.push_back(std::move(s));
        return;
      }
      if (k == "call") {
        Next();
        auto s = NewStmt(Stmt::kCall, line);
        s->target = Postfix(true);
        out.push_back(std::move(s));
        return;
      }
      if (k == "if") return If(out);
      if (k == "select") return Select(out);
      if (k == "for") return For(out);
      if (k == "do") return Do(out);
      if (k == "while") return While(out);
      if (k == "with") return With(out);
      if (k == "exit") {
        Next();
        auto s = NewStmt(Stmt::kExit, line);
        if (AcceptWord("for")) {
          s->exit = Stmt::kExitFor;
          if (loops_for_ == 0) Fail("Invalid 'Exit' statement");
        } else if (AcceptWord("do")) {
          s->exit = Stmt::kExitDo;
          if (loops_do_ == 0) Fail("Invalid 'Exit' statement");
        } else if (AcceptWord("sub") || AcceptWord("function") || AcceptWord("property")) {
          s->exit = Stmt::kExitProcedure;
          if (procedure_ == nullptr) Fail("Invalid 'Exit' statement");
        } else {
          Fail("Expected 'Do', 'For', 'Sub', 'Function' or 'Property'");
        }
        out.push_back(std::move(s));
        return;
      }
      if (k == "on") {
        Next();
        ExpectWord("error", "Error");
        if (AcceptWord("resume")) {
          ExpectWord("next", "Next");
          out.push_back(NewStmt(Stmt::kOnErrorResumeNext, line));
        } else {
          ExpectWord("goto", "GoTo");
          if (Peek().kind != Token::kNumber || Peek().value.ToLong() != 0) Fail("Syntax error");
          Next();
          out.push_back(NewStmt(Stmt::kOnErrorGoto0, line));
        }
        return;
      }
      if (IsReserved(k) && k != "me") Fail("Syntax error");
    }
    AssignOrCall(out, line);
  }

  void AssignOrCall(Block& out, int line) {
    std::unique_ptr<Expr> target = Postfix(true);
    size_t open = last_call_open_;
    if (AcceptSymbol("=")) {
      auto s = NewStmt(Stmt::kAssign, line);
      s->target = std::move(target);
      s->value = Expression();
      out.push_back(std::move(s));
      return;
    }
    if (!AtEnd()) {
      // Arguments without parentheses. "Response.Write (a) & b": the "(" begins the first
      // argument, so the arguments are read again from there.
      if (target->kind == Expr::kCall && open != kNone) {
        p_ = open;
        target = std::move(target->left);
      }
      auto call = NewExpr(Expr::kCall, line);
      call->left = std::move(target);
      call->args = Arguments();
      target = std::move(call);
    } else if (target->kind == Expr::kCall && target->args.size() == 1 && target->args[0]) {
      // "f(x)" as a statement passes x by value: the parentheses are the argument's own.
      target->args[0]->parenthesized = true;
    }
    if (target->kind != Expr::kCall && target->kind != Expr::kName && target->kind != Expr::kMember) {
      throw SyntaxError{line, "Expected statement"};
    }
    auto s = NewStmt(Stmt::kCall, line);
    s->target = std::move(target);
    out.push_back(std::move(s));
  }

  // Arguments after a name called without parentheses; an empty one is left out.
  std::vector<std::unique_ptr<Expr>> Arguments() {
    std::vector<std::unique_ptr<Expr>> args;
    while (true) {
      if (IsSymbol(",")) {
        args.push_back(nullptr);
      } else {
        args.push_back(Expression());
      }
      if (!AcceptSymbol(",")) break;
      if (AtEnd()) args.push_back(nullptr);
    }
    return args;
  }

  void ReDim(Block& out) {
    int line = Next().line;
    auto s = NewStmt(Stmt::kReDim, line);
    s->preserve = AcceptWord("preserve");
    do {
      const Token& name = Name();
      // ReDim declares the array where no variable of that name is in sight.
      if (procedure_ == nullptr) {
        if (!dynamic_) DeclareGlobal(name.key, name.text);
      } else if (!IsKnownOutside(name.key)) {
        DeclareLocal(procedure_, name.key);
      }
      Redim r;
      r.target = NameExpr(name);
      ExpectSymbol("(");
      do {
        r.bounds.push_back(Expression());
      } while (AcceptSymbol(","));
      ExpectSymbol(")");
      s->redims.push_back(std::move(r));
    } while (AcceptSymbol(","));
    out.push_back(std::move(s));
  }

  bool IsKnownOutside(const std::string& key) const {
    if (procedure_ && procedure_->owner && procedure_->owner->Find(key)) return true;
    return global_index_.count(key) > 0;
  }

  void If(Block& out) {
    int line = Next().line;
    auto s = NewStmt(Stmt::kIf, line);
    s->conditions.push_back(Expression());
    ExpectWord("then", "Then");
    if (Peek().kind != Token::kEol && Peek().kind != Token::kEnd) {
      // The one-line form: statements up to the end of the line, then Else's.
      ++single_line_;
      s->blocks.emplace_back();
      SingleLine(s->blocks.back());
      if (AcceptWord("else")) {
        s->blocks.emplace_back();
        SingleLine(s->blocks.back());
      }
      --single_line_;
      if (IsWord("end") && IsWord("if", 1)) Next(), Next();
      out.push_back(std::move(s));
      return;
    }
    s->blocks.emplace_back();
    ParseBlockUntil(s->blocks.back(), {"elseif", "else", "end"}, "End If");
    while (AcceptWord("elseif")) {
      s->conditions.push_back(Expression());
      ExpectWord("then", "Then");
      s->blocks.emplace_back();
      if (Peek().kind != Token::kEol) {
        ++single_line_;
        SingleLine(s->blocks.back());
        --single_line_;
      }
      ParseBlockUntil(s->blocks.back(), {"elseif", "else", "end"}, "End If");
    }
    if (AcceptWord("else")) {
      s->blocks.emplace_back();
      ParseBlockUntil(s->blocks.back(), {"end"}, "End If");
    }
    ExpectWord("end", "End If");
    ExpectWord("if", "End If");
    out.push_back(std::move(s));
  }

  void SingleLine(Block& out) {
    while (true) {
      Statement(out);
      if (IsWord("else") || IsWord("end")) return;
      const Token& t = Peek();
      if (t.kind == Token::kEol && t.key == ":") {
        Next();
        if (Peek().kind == Token::kEol || Peek().kind == Token::kEnd) return;
        continue;
      }
      return;
    }
  }

  void Select(Block& out) {
    int line = Next().line;
    ExpectWord("case", "Case");
    auto s = NewStmt(Stmt::kSelect, line);
    s->value = Expression();
    EndOfStatement();
    SkipEols();
    while (AcceptWord("case")) {
      Case c;
      if (!AcceptWord("else")) {
        do {
          CaseItem item;
          if (AcceptWord("is")) {
            item.is_form = true;
            const Token& op = Next();
            static const std::pair<const char*, Op> kOps[] = {{"=", Op::kEq}, {"<>", Op::kNe}, {"<", Op::kLt},
                                                              {">", Op::kGt}, {"<=", Op::kLe}, {">=", Op::kGe}};
            bool found = false;
            for (const auto& [text, o] : kOps) {
              if (op.kind == Token::kSymbol && op.key == text) item.is_op = o, found = true;
            }
            if (!found) Fail("Expected comparison operator");
            item.low = Expression();
          } else {
            item.low = Expression();
            if (AcceptWord("to")) item.high = Expression();
          }
          c.items.push_back(std::move(item));
        } while (AcceptSymbol(","));
      }
      ParseBlockUntil(c.body, {"case", "end"}, "End Select");
      s->cases.push_back(std::move(c));
    }
    ExpectWord("end", "End Select");
    ExpectWord("select", "End Select");
    out.push_back(std::move(s));
  }

  void For(Block& out) {
    int line = Next().line;
    ++loops_for_;
    if (AcceptWord("each")) {
      auto s = NewStmt(Stmt::kForEach, line);
      s->target = NameExpr(Name());
      ExpectWord("in", "In");
      s->value = Expression();
      ParseBlockUntil(s->body, {"next"}, "Next");
      Next();
      if (Peek().kind == Token::kName && !AtEnd()) Name();
      out.push_back(std::move(s));
    } else {
      auto s = NewStmt(Stmt::kFor, line);
      s->target = NameExpr(Name());
      ExpectSymbol("=");
      s->value = Expression();
      ExpectWord("to", "To");
      s->limit = Expression();
      if (AcceptWord("step")) s->step = Expression();
      ParseBlockUntil(s->body, {"next"}, "Next");
      Next();
      if (Peek().kind == Token::kName && !AtEnd()) Name();
      out.push_back(std::move(s));
    }
    --loops_for_;
  }

  void Do(Block& out) {
    int line = Next().line;
    ++loops_do_;
    auto s = NewStmt(Stmt::kDo, line);
    if (IsWord("while") || IsWord("until")) {
      s->until = Next().key == "until";
      s->value = Expression();
      s->test_first = true;
    }
    ParseBlockUntil(s->body, {"loop"}, "Loop");
    Next();
    if (IsWord("while") || IsWord("until")) {
      if (s->value) Fail("Expected end of statement");
      s->until = Next().key == "until";
      s->value = Expression();
      s->test_first = false;
    }
    --loops_do_;
    out.push_back(std::move(s));
  }

  void While(Block& out) {
    int line = Next().line;
    auto s = NewStmt(Stmt::kDo, line);
    s->value = Expression();
    ParseBlockUntil(s->body, {"wend"}, "Wend");
    Next();
    out.push_back(std::move(s));
  }

  void With(Block& out) {
    int line = Next().line;
    auto s = NewStmt(Stmt::kWith, line);
    s->value = Expression();
    ParseBlockUntil(s->body, {"end"}, "End With");
    ExpectWord("end", "End With");
    ExpectWord("with", "End With");
    out.push_back(std::move(s));
  }

  // ---- expressions

  std::unique_ptr<Expr> NameExpr(const Token& t) {
    auto e = NewExpr(Expr::kName, t.line);
    e->name = t.text;
    e->key = t.key;
    return e;
  }

  std::unique_ptr<Expr> Binary(Op op, std::unique_ptr<Expr> a, std::unique_ptr<Expr> b, int line) {
    if (a->kind == Expr::kConstant && b->kind == Expr::kConstant && op != Op::kIs) {
      try {
        Variant v = BinaryOp(op, a->value, b->value, true, true);
        auto c = NewExpr(Expr::kConstant, line);
        c->value = std::move(v);
        return c;
      } catch (const Failure&) {
        // Left for the run, where the error belongs.
      }
    }
    auto e = NewExpr(Expr::kBinary, line);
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
      if (++parser.nesting_ > kMaxNesting) parser.Fail("Expressions nest too deeply");
    }
    ~Depth() { --parser.nesting_; }
    Parser& parser;
  };

  template <class Step>
  std::unique_ptr<Expr> LeftAssoc(Step next, std::initializer_list<std::pair<const char*, Op>> ops, bool words) {
    std::unique_ptr<Expr> e = (this->*next)();
    while (true) {
      const Op* found = nullptr;
      for (const auto& pair : ops) {
        if (words ? IsWord(pair.first) : IsSymbol(pair.first)) found = &pair.second;
      }
      if (found == nullptr) return e;
      int line = Next().line;
      e = Binary(*found, std::move(e), (this->*next)(), line);
    }
  }

  std::unique_ptr<Expr> Imp() { return LeftAssoc(&Parser::Eqv, {{"imp", Op::kImp}}, true); }
  std::unique_ptr<Expr> Eqv() { return LeftAssoc(&Parser::Xor, {{"eqv", Op::kEqv}}, true); }
  std::unique_ptr<Expr> Xor() { return LeftAssoc(&Parser::Or, {{"xor", Op::kXor}}, true); }
  std::unique_ptr<Expr> Or() { return LeftAssoc(&Parser::And, {{"or", Op::kOr}}, true); }
  std::unique_ptr<Expr> And() { return LeftAssoc(&Parser::Not, {{"and", Op::kAnd}}, true); }
  std::unique_ptr<Expr> Not() {
    if (IsWord("not")) {
      int line = Next().line;
      Depth depth(*this);
      return Unary(Op::kNot, Not(), line);
    }
    return Comparison();
  }
  std::unique_ptr<Expr> Comparison() {
    static const std::pair<const char*, Op> kOps[] = {{"=", Op::kEq}, {"<>", Op::kNe}, {"<", Op::kLt},
                                                      {">", Op::kGt}, {"<=", Op::kLe}, {">=", Op::kGe}};
    std::unique_ptr<Expr> e = Concatenation();
    while (true) {
      const Op* found = nullptr;
      for (const auto& pair : kOps) {
        if (IsSymbol(pair.first)) found = &pair.second;
      }
      static const Op kIsOp = Op::kIs;
      if (IsWord("is")) found = &kIsOp;
      if (found == nullptr) return e;
      int line = Next().line;
      e = Binary(*found, std::move(e), Concatenation(), line);
    }
  }
  std::unique_ptr<Expr> Concatenation() { return LeftAssoc(&Parser::Additive, {{"&", Op::kConcat}}, false); }
  std::unique_ptr<Expr> Additive() { return LeftAssoc(&Parser::Modulo, {{"+", Op::kAdd}, {"-", Op::kSub}}, false); }
  std::unique_ptr<Expr> Modulo() { return LeftAssoc(&Parser::IntDivision, {{"mod", Op::kMod}}, true); }
  std::unique_ptr<Expr> IntDivision() { return LeftAssoc(&Parser::Multiplicative, {{"\\", Op::kIntDiv}}, false); }
  std::unique_ptr<Expr> Multiplicative() {
    return LeftAssoc(&Parser::Negation, {{"*", Op::kMul}, {"/", Op::kDiv}}, false);
  }
  std::unique_ptr<Expr> Negation() {
    if (IsSymbol("-") || IsSymbol("+")) {
      bool minus = Peek().key == "-";
      int line = Next().line;
      Depth depth(*this);
      std::unique_ptr<Expr> operand = Negation();
      return minus ? Unary(Op::kNeg, std::move(operand), line) : std::move(operand);
    }
    return Power();
  }
  std::unique_ptr<Expr> Power() {
    std::unique_ptr<Expr> e = Postfix(false);
    while (IsSymbol("^")) {
      int line = Next().line;
      e = Binary(Op::kPow, std::move(e), PowerOperand(), line);
    }
    return e;
  }
  std::unique_ptr<Expr> PowerOperand() {
    if (IsSymbol("-") || IsSymbol("+")) {
      bool minus = Peek().key == "-";
      int line = Next().line;
      Depth depth(*this);
      std::unique_ptr<Expr> operand = PowerOperand();
      return minus ? Unary(Op::kNeg, std::move(operand), line) : std::move(operand);
    }
    return Postfix(false);
  }

  std::unique_ptr<Expr> Unary(Op op, std::unique_ptr<Expr> a, int line) {
    if (a->kind == Expr::kConstant) {
      try {
        Variant v = UnaryOp(op, a->value);
        auto c = NewExpr(Expr::kConstant, line);
        c->value = std::move(v);
        return c;
      } catch (const Failure&) {
      }
    }
    auto e = NewExpr(Expr::kUnary, line);
    e->op = op;
    e->left = std::move(a);
    return e;
  }

  // A primary with its ".member" and "(args)" suffixes. At the start of a statement it
  // notes where its last argument list began (see AssignOrCall).
  std::unique_ptr<Expr> Postfix(bool statement) {
    std::unique_ptr<Expr> e = Primary();
    size_t open = kNone;  // where the last suffix, if an argument list, began
    while (true) {
      if (statement) last_call_open_ = open;
      if (IsSymbol(".") && !Peek().space_before) {
        open = kNone;
        Next();
        const Token& name = MemberName();
        auto m = NewExpr(Expr::kMember, name.line);
        m->name = name.text;
        m->key = name.key;
        m->left = std::move(e);
        e = std::move(m);
      } else if (IsSymbol("(") && (e->kind == Expr::kName || e->kind == Expr::kMember || e->kind == Expr::kCall)) {
        open = p_;
        int line = Next().line;
        auto call = NewExpr(Expr::kCall, line);
        call->left = std::move(e);
        if (!IsSymbol(")")) {
          while (true) {
            if (IsSymbol(",")) {
              call->args.push_back(nullptr);
            } else if (IsSymbol(")")) {
              call->args.push_back(nullptr);
              break;
            } else {
              call->args.push_back(Expression());
            }
            if (!AcceptSymbol(",")) break;
          }
        }
        ExpectSymbol(")");
        e = std::move(call);
      } else {
        return e;
      }
    }
  }

  std::unique_ptr<Expr> Primary() {
    const Token& t = Peek();
    int line = t.line;
    switch (t.kind) {
      case Token::kNumber:
      case Token::kDate:
      case Token::kString: {
        auto e = NewExpr(Expr::kConstant, line);
        e->value = t.kind == Token::kString ? Variant(t.text) : t.value;
        Next();
        return e;
      }
      case Token::kSymbol:
        if (t.key == "(") {
          Next();
          std::unique_ptr<Expr> inner = Expression();
          ExpectSymbol(")");
          inner->parenthesized = true;
          return inner;
        }
        if (t.key == ".") {
          // A member of the With object.
          Next();
          const Token& name = MemberName();
          auto m = NewExpr(Expr::kMember, name.line);
          m->name = name.text;
          m->key = name.key;
          return m;
        }
        Fail("Expected expression");
      case Token::kName: break;
      default: Fail("Expected expression");
    }
    const std::string& k = t.key;
    auto constant = [&](Variant v) {
      Next();
      auto e = NewExpr(Expr::kConstant, line);
      e->value = std::move(v);
      return e;
    };
    if (k == "true") return constant(Variant::Bool(true));
    if (k == "false") return constant(Variant::Bool(false));
    if (k == "empty") return constant(Variant());
    if (k == "null") return constant(Variant::Null());
    if (k == "nothing") {
      Next();
      return NewExpr(Expr::kNothing, line);
    }
    if (k == "me") {
      Next();
      if (class_ == nullptr) Fail("Invalid use of 'Me' keyword");
      return NewExpr(Expr::kMe, line);
    }
    if (k == "new") {
      Next();
      const Token& name = Name();
      auto e = NewExpr(Expr::kNew, line);
      e->name = name.text;
      e->key = name.key;
      return e;
    }
    if (IsReserved(k)) Fail("Expected expression");
    return NameExpr(Next());
  }

  // ---- names

  struct Scope {
    Procedure* procedure = nullptr;
    const ClassDef* owner = nullptr;
  };

  Scope CurrentScope() const {
    Scope s;
    s.procedure = procedure_;
    s.owner = procedure_ ? procedure_->owner : class_;
    return s;
  }

  void ResolveBlock(Block& block, Scope& s) {
    for (auto& st : block) ResolveStmt(*st, s);
  }

  void ResolveStmt(Stmt& st, Scope& s) {
    for (auto* e : {&st.target, &st.value, &st.limit, &st.step}) {
      if (*e) ResolveExpr(**e, s);
    }
    for (auto& c : st.conditions) ResolveExpr(*c, s);
    for (auto& b : st.blocks) ResolveBlock(b, s);
    ResolveBlock(st.body, s);
    for (Case& c : st.cases) {
      for (CaseItem& item : c.items) {
        if (item.low) ResolveExpr(*item.low, s);
        if (item.high) ResolveExpr(*item.high, s);
      }
      ResolveBlock(c.body, s);
    }
    for (Redim& r : st.redims) {
      ResolveExpr(*r.target, s);
      for (auto& b : r.bounds) ResolveExpr(*b, s);
    }
  }

  // Callable names: a procedure of the page or a member of the object.
  bool ResolveCallable(Expr& e, Scope& s) {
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

  void ResolveName(Expr& e, Scope& s) {
    Procedure* p = s.procedure;
    if (p != nullptr) {
      if ((p->kind == Procedure::kFunction || p->kind == Procedure::kPropertyGet) && e.key == p->key) {
        e.ref.kind = NameRef::kLocal;
        e.ref.index = p->result_slot;
        return;
      }
      auto c = p->constants.find(e.key);
      if (c != p->constants.end()) return MakeConstant(e, c->second);
      for (size_t i = 0; i < p->locals.size(); ++i) {
        if (p->locals[i] == e.key) {
          e.ref.kind = NameRef::kLocal;
          e.ref.index = static_cast<uint32_t>(i);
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
    if (c != constants_.end()) return MakeConstant(e, c->second);
    auto g = global_index_.find(e.key);
    if (g != global_index_.end()) {
      e.ref.kind = NameRef::kGlobal;
      e.ref.index = g->second;
      if (p != nullptr && program_.implicit[g->second]) e.ref.local_fallback = DeclareLocal(p, e.key);
      return;
    }
    if (const Variant* v = FindConstant(e.key)) return MakeConstant(e, *v);
    if (const Builtin* b = FindBuiltin(e.key)) {
      e.ref.kind = NameRef::kBuiltin;
      e.ref.builtin = b;
      return;
    }
    if (dynamic_) {
      e.ref.kind = NameRef::kDynamic;
      return;
    }
    if (program_.option_explicit) {
      e.ref.kind = NameRef::kUndefined;
      return;
    }
    // Used without a declaration: a new variable of the scope.
    if (p != nullptr) {
      e.ref.kind = NameRef::kLocal;
      e.ref.index = DeclareLocal(p, e.key);
    } else {
      DeclareGlobal(e.key, e.name, true);
      e.ref.kind = NameRef::kGlobal;
      e.ref.index = global_index_[e.key];
    }
  }

  static void MakeConstant(Expr& e, const Variant& v) {
    e.kind = Expr::kConstant;
    e.value = v;
  }

  void ResolveExpr(Expr& e, Scope& s) {
    switch (e.kind) {
      case Expr::kName: ResolveName(e, s); break;
      case Expr::kCall:
        if (e.left->kind == Expr::kName && !e.args.empty() && s.procedure && e.left->key == s.procedure->key &&
            ResolveCallable(*e.left, s)) {
          // f(x) inside Function f calls it again; a bare f is its result.
        } else {
          ResolveExpr(*e.left, s);
        }
        for (auto& a : e.args) {
          if (a) ResolveExpr(*a, s);
        }
        break;
      case Expr::kMember:
        if (e.left) ResolveExpr(*e.left, s);
        break;
      case Expr::kUnary: ResolveExpr(*e.left, s); break;
      case Expr::kBinary:
        ResolveExpr(*e.left, s);
        ResolveExpr(*e.right, s);
        break;
      case Expr::kNew: {
        auto c = classes_.find(e.key);
        e.new_class = c == classes_.end() ? nullptr : c->second;
        break;
      }
      default: break;
    }
  }

  static constexpr size_t kNone = static_cast<size_t>(-1);

  const std::vector<Token>& t_;
  size_t p_ = 0;
  size_t last_call_open_ = kNone;
  Program& program_;
  bool dynamic_;
  Procedure* procedure_ = nullptr;
  ClassDef* class_ = nullptr;
  int nesting_ = 0;
  int single_line_ = 0;
  int loops_for_ = 0;
  int loops_do_ = 0;
  std::map<std::string, uint32_t> global_index_;
  std::map<std::string, Variant> constants_;
  std::map<std::string, Procedure*> procedures_;
  std::map<std::string, ClassDef*> classes_;
};

}  // namespace

std::unique_ptr<Program> ParseFragment(const std::vector<Token>& tokens, bool expression) {
  auto program = std::make_unique<Program>();
  Parser parser(tokens, {}, *program, true);
  if (expression) {
    parser.ParseExpressionOnly();
  } else {
    parser.ParseAll();
    parser.ResolveAll();
  }
  return program;
}

std::unique_ptr<Program> ParseProgram(const std::vector<Token>& tokens, const std::vector<std::string>& page_objects) {
  auto program = std::make_unique<Program>();
  Parser parser(tokens, page_objects, *program);
  parser.ParseAll();
  parser.ResolveAll();
  return program;
}

}  // namespace dorvak::host::vbscript
