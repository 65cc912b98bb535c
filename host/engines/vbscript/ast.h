// The compiled form of a VBScript page: expressions and statements as a tree whose names
// are already settled (a local slot, a global slot, a field of the object, a procedure,
// a built-in), the procedures and classes of the page, and the lines they came from. A
// script is immutable once compiled and shared by every thread that runs it.
#ifndef DORVAK_HOST_ENGINES_VBSCRIPT_AST_H_
#define DORVAK_HOST_ENGINES_VBSCRIPT_AST_H_

#include <cassert>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/variant.h"

namespace dorvak::host::vbscript {

enum class Op : uint8_t {
  kNeg, kNot,
  kPow, kMul, kDiv, kIntDiv, kMod, kAdd, kSub, kConcat,
  kEq, kNe, kLt, kGt, kLe, kGe, kIs,
  kAnd, kOr, kXor, kEqv, kImp,
};

struct Procedure;
struct ClassDef;
struct Builtin;
struct Stmt;
struct Code;

// The statements of a body, in order.
using StmtList = std::vector<std::unique_ptr<Stmt>>;

inline constexpr uint32_t kNoSlot = UINT32_MAX;

// Where a name leads.
struct NameRef {
  enum Kind : uint8_t {
    kUndefined,  // Option Explicit and never declared: an error when it runs
    kLocal,      // a slot of the running procedure
    kGlobal,     // a slot of the page
    kField,      // a variable of the object the procedure runs for
    kProcedure,  // a Sub or Function of the page
    kMethod,     // a member of the object the procedure runs for, called on Me
    kBuiltin,
    kDynamic,    // in code given to Execute or Eval: looked up by name when it runs
  } kind = kUndefined;
  uint32_t index = 0;
  // A global that the page's code makes by using it: until that code has run, a procedure
  // that uses the name has a variable of its own, in this slot.
  uint32_t local_fallback = kNoSlot;
  bool implicit = false;  // kLocal: made by being used, not declared
  const Procedure* procedure = nullptr;
  const Builtin* builtin = nullptr;
};

// The checked way from a node to the type its kind names: As<CallExpr>(e). A kind that
// does not match is a fault of the engine, caught in debug builds.
template <class T>
const T& As(const typename T::Node& node) {
  assert(node.kind == T::kKind);
  return static_cast<const T&>(node);
}
template <class T>
T& As(typename T::Node& node) {
  assert(node.kind == T::kKind);
  return static_cast<T&>(node);
}

// An expression: its kind names its type below, which holds what that kind needs.
struct Expr {
  using Node = Expr;
  enum Kind : uint8_t {
    kConstant,
    kName,
    kMember,
    kCall,
    kUnary,
    kBinary,
    kNew,
    kMe,
    kNothing,
  };
  virtual ~Expr() = default;  // a node is owned through its base
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;

  const Kind kind;
  bool parenthesized = false;  // "(x)": passed by value even when it names a variable
  int line = 0;

 protected:
  explicit Expr(Kind k) : kind(k) {}
};

// The base of kind K's node type, which fixes its kind.
template <Expr::Kind K>
struct ExprOf : Expr {
  static constexpr Kind kKind = K;
  ExprOf() : Expr(K) {}
};

struct ConstantExpr final : ExprOf<Expr::kConstant> {
  Variant value;
};

struct NameExpr final : ExprOf<Expr::kName> {
  Text name;        // as written
  std::string key;  // lower-case, for lookups
  NameRef ref;
};

// object.name; object is null inside With for ".name".
struct MemberExpr final : ExprOf<Expr::kMember> {
  std::unique_ptr<Expr> object;
  Text name;
  std::string key;
};

// callee(args): a call, an array item or an object's default member.
struct CallExpr final : ExprOf<Expr::kCall> {
  std::unique_ptr<Expr> callee;
  std::vector<std::unique_ptr<Expr>> args;  // null where an argument is left out
};

struct UnaryExpr final : ExprOf<Expr::kUnary> {
  Op op = Op::kNeg;
  std::unique_ptr<Expr> operand;
};

struct BinaryExpr final : ExprOf<Expr::kBinary> {
  Op op = Op::kAdd;
  std::unique_ptr<Expr> left, right;
};

// New name: the page's class of that name, settled when the page is parsed, or null for
// one that code given to Execute may define.
struct NewExpr final : ExprOf<Expr::kNew> {
  Text name;
  std::string key;
  const ClassDef* class_def = nullptr;
};

struct MeExpr final : ExprOf<Expr::kMe> {};
struct NothingExpr final : ExprOf<Expr::kNothing> {};

struct CaseItem {
  std::unique_ptr<Expr> low, high;  // high for "a To b"
  Op is_op = Op::kEq;               // "Is > n"
  bool is_form = false;
};

struct Case {
  std::vector<CaseItem> items;  // empty for Case Else
  StmtList body;
};

struct Redim {
  std::unique_ptr<Expr> target;  // a name
  std::vector<std::unique_ptr<Expr>> bounds;
};

// A statement: its kind names its type below, which holds what that kind needs.
struct Stmt {
  using Node = Stmt;
  enum Kind : uint8_t {
    kAssign,
    kSet,
    kCall,
    kIf,
    kSelect,
    kFor,
    kForEach,
    kDo,
    kExit,
    kReDim,
    kErase,
    kWith,
    kOnError,
    kLiteral,
    kWrite,
    kDeclare,
  };
  virtual ~Stmt() = default;  // a node is owned through its base
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  const Kind kind;
  int line = 0;

 protected:
  explicit Stmt(Kind k) : kind(k) {}
};

// The base of kind K's node type, which fixes its kind.
template <Stmt::Kind K>
struct StmtOf : Stmt {
  static constexpr Kind kKind = K;
  StmtOf() : Stmt(K) {}
};

// target = value
struct AssignStmt final : StmtOf<Stmt::kAssign> {
  std::unique_ptr<Expr> target, value;
};

// Set target = value
struct SetStmt final : StmtOf<Stmt::kSet> {
  std::unique_ptr<Expr> target, value;
};

// The call (or a name or a member called without arguments), its value dropped.
struct CallStmt final : StmtOf<Stmt::kCall> {
  std::unique_ptr<Expr> call;
};

// If c1 Then b1 ElseIf c2 Then b2 ... Else be: one block per condition, then Else's.
struct IfStmt final : StmtOf<Stmt::kIf> {
  std::vector<std::unique_ptr<Expr>> conditions;
  std::vector<StmtList> blocks;
};

struct SelectStmt final : StmtOf<Stmt::kSelect> {
  std::unique_ptr<Expr> value;
  std::vector<Case> cases;
};

// For counter = from To to [Step step]; step is null when not given.
struct ForStmt final : StmtOf<Stmt::kFor> {
  std::unique_ptr<Expr> counter, from, to, step;
  StmtList body;
};

// For Each item In collection
struct ForEachStmt final : StmtOf<Stmt::kForEach> {
  std::unique_ptr<Expr> item, collection;
  StmtList body;
};

// Do [While|Until test] ... Loop [While|Until test], and While test ... Wend: the test
// before or after the body, While or Until, or none (null).
struct DoStmt final : StmtOf<Stmt::kDo> {
  std::unique_ptr<Expr> test;
  bool test_first = true;
  bool until = false;
  StmtList body;
};

struct ExitStmt final : StmtOf<Stmt::kExit> {
  enum What : uint8_t { kExitFor, kExitDo, kExitProcedure } what = kExitFor;
};

struct ReDimStmt final : StmtOf<Stmt::kReDim> {
  bool preserve = false;
  std::vector<Redim> redims;
};

struct EraseStmt final : StmtOf<Stmt::kErase> {
  std::unique_ptr<Expr> array;  // a name
};

struct WithStmt final : StmtOf<Stmt::kWith> {
  std::unique_ptr<Expr> object;
  StmtList body;
};

// On Error Resume Next, or On Error GoTo 0.
struct OnErrorStmt final : StmtOf<Stmt::kOnError> {
  bool resume_next = false;
};

// A stretch of the template's text, by its index.
struct LiteralStmt final : StmtOf<Stmt::kLiteral> {
  size_t literal = 0;
};

// <%= value %>
struct WriteStmt final : StmtOf<Stmt::kWrite> {
  std::unique_ptr<Expr> value;
};

// Dim in code given to Execute: the variable, made where the code runs.
struct DeclareStmt final : StmtOf<Stmt::kDeclare> {
  std::string key;
};

struct Param {
  Text name;
  bool by_value = false;
};

// A fixed-size array declared with "Dim a(n)", made when its scope starts.
struct ArrayDecl {
  uint32_t slot;
  std::vector<Long> upper;
};

struct Procedure {
  enum Kind : uint8_t { kSub, kFunction, kPropertyGet, kPropertyLet, kPropertySet } kind = kSub;
  Text name;
  std::string key;
  int line = 0;
  std::vector<Param> params;       // slots 0 .. n-1
  uint32_t result_slot = 0;        // Function and Property Get: after the parameters
  std::vector<std::string> locals;  // every slot's name
  std::set<uint32_t> implicit_locals;  // the slots made by being used, not declared
  std::set<uint32_t> fallback_locals;  // the slots an implicit global uses until it is made
  std::vector<ArrayDecl> arrays;
  StmtList body;
  bool is_public = true;
  bool is_default = false;
  const ClassDef* owner = nullptr;
  std::map<std::string, Variant> constants;
  std::map<std::string, bool> constant_is_number;
  std::shared_ptr<const Code> code;  // the compiled body; null: the tree walker runs it
};

struct ClassMember {
  Text name;
  std::string key;
  bool is_public = true;
  int field = -1;  // a variable of the class
  const Procedure* method = nullptr;  // Sub, Function
  const Procedure* get = nullptr;
  const Procedure* let = nullptr;
  const Procedure* set = nullptr;
};

struct ClassDef {
  Text name;
  std::string key;
  std::vector<Text> fields;
  std::vector<ArrayDecl> arrays;
  std::vector<ClassMember> members;  // dispatch identifier = index + 1
  int default_member = -1;
  const Procedure* initialize = nullptr;
  const Procedure* terminate = nullptr;
  const ClassMember* Find(const std::string& wanted) const {
    for (const ClassMember& m : members) {
      if (m.key == wanted) return &m;
    }
    return nullptr;
  }
};

// A page's code, or code given to Execute (statements) or Eval (one expression), parsed
// and settled: the engine's own counterpart of the host's compiled Program.
struct Script {
  StmtList main;
  std::vector<std::unique_ptr<Procedure>> procedures;
  std::vector<std::unique_ptr<ClassDef>> classes;
  std::vector<Text> globals;  // every global slot's name; the page's objects first
  std::vector<bool> implicit;  // per global: made by being used, not declared
  size_t page_objects = 0;
  std::vector<ArrayDecl> arrays;
  bool option_explicit = false;
  std::unique_ptr<Expr> expression;  // Eval's
  std::shared_ptr<const Code> code;  // the compiled main code; null: the tree walker runs it
};

}  // namespace dorvak::host::vbscript

#endif  // DORVAK_HOST_ENGINES_VBSCRIPT_AST_H_
