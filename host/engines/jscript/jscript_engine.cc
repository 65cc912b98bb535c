// The JScript engine.
#include "host/engines/jscript/jscript_engine.h"

#include <algorithm>
#include <cstring>

#include "host/engines/exports.h"
#include "host/engines/jscript/call_assign.h"
#include "host/engines/jscript/dispatch_proxy.h"
#include "host/engines/jscript/enumerator.h"
#include "host/engines/jscript/environment_pool.h"
#include "host/engines/jscript/values.h"
#include "host/engines/jscript/var_date.h"
#include "host/engines/jscript/vb_array.h"

namespace dorvak::host::jscript {

namespace {

// What a page's global environment must not offer: the engine's own object reaches
// finalizers, coroutines and the internals of values.
constexpr const char* kWithheld[] = {"Duktape"};

// Whether a code block ends where the next statement belongs to it: "{", "if (x)",
// "else", or a statement already ended.
bool LeavesStatementOpen(const std::string& code) {
  std::vector<Token> tokens = Tokenize(code);
  std::vector<const Token*> sig;
  for (const Token& t : tokens) {
    if (t.kind != Token::kSpace && t.kind != Token::kNewline && t.kind != Token::kComment) sig.push_back(&t);
  }
  if (sig.empty()) return true;
  const Token& last = *sig.back();
  if (last.kind == Token::kIdentifier) return last.text == "else" || last.text == "do";
  if (last.kind != Token::kPunctuator) return false;
  if (last.text == ";" || last.text == "{" || last.text == "}" || last.text == ":") return true;
  if (last.text != ")") return false;
  int depth = 0;
  for (size_t k = sig.size(); k-- > 0;) {
    if (sig[k]->text == ")") ++depth;
    if (sig[k]->text == "(" && --depth == 0) {
      if (k == 0) return false;
      const std::string& before = sig[k - 1]->text;
      return before == "if" || before == "for" || before == "while" || before == "with";
    }
  }
  return false;
}

// The page whose code runs on this thread now (a page that another runs, or a module's
// procedure called from the page, above the one before it).
thread_local PageScope* running_scope = nullptr;

class ScopeInUse {
 public:
  explicit ScopeInUse(PageScope& scope) : outer_(running_scope) { running_scope = &scope; }
  ~ScopeInUse() { running_scope = outer_; }
  ScopeInUse(const ScopeInUse&) = delete;
  ScopeInUse& operator=(const ScopeInUse&) = delete;

 private:
  PageScope* outer_;
};

// ActiveXObject(progId), with or without new: the running page's Server.CreateObject. A
// global of the environment rather than a function of each page, so that a page without
// functions of its own leaves no closure holding its objects when it ends (they go with
// their last reference, and the page needs no collection); a page's own function of that
// name still wins.
duk_ret_t NewActiveXObject(duk_context* ctx) {
  return Guarded(ctx, [&] {
    Ref<Dispatch> server;
    if (running_scope != nullptr) {
      for (const auto& [name, object] : running_scope->Globals()) {
        if (name == "Server") server = object;
      }
    }
    if (!server) Raise(failures::kObjectRequired.number, u"ActiveXObject needs the page's Server object");
    PushObject(ctx, server);
    duk_push_string(ctx, "CreateObject");
    duk_dup(ctx, 0);
    duk_call_prop(ctx, -3, 1);
    return 1;
  });
}

std::string Newlines(const std::string& text) {
  return std::string(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), '\n');
}

class JScriptProgram final : public Program {
 public:
  JScriptProgram(std::string code, std::vector<SourceLine> page_lines)
      : bytecode(std::move(code)), lines(std::move(page_lines)) {}
  std::string bytecode;
  std::vector<SourceLine> lines;
  std::vector<std::string> exports;  // a module's top-level functions
  std::vector<bool> named;           // by the page's globals: whether its code names it
};

// Which of a page's globals its code may reach: every one whose name appears anywhere in
// it (in a string or a comment too), or all of them when it could reach one by a name
// that does not stand in its text (eval, the arguments object, an escape in a name). A
// global it cannot reach is passed as undefined, which saves making its script object.
std::vector<bool> NamedGlobals(const std::vector<std::string>& globals, const std::string& script) {
  const bool all = script.find("eval") != std::string::npos || script.find("arguments") != std::string::npos ||
                   script.find("\\u") != std::string::npos;
  std::vector<bool> named;
  for (const std::string& name : globals) named.push_back(all || script.find(name) != std::string::npos);
  return named;
}

// The functions that a module's code declares at its top level (outside any braces).
std::vector<std::string> TopLevelFunctions(const PageSource& source) {
  std::vector<std::string> names;
  for (const Block& block : source.blocks) {
    if (block.kind != Block::kCode) continue;
    int depth = 0;
    bool after_function = false;
    for (const Token& t : Tokenize(block.text)) {
      if (t.kind == Token::kSpace || t.kind == Token::kNewline || t.kind == Token::kComment) continue;
      if (t.kind == Token::kPunctuator && (t.text == "{" || t.text == "}")) depth += t.text == "{" ? 1 : -1;
      if (after_function && t.kind == Token::kIdentifier && depth == 0) names.push_back(t.text);
      after_function = t.kind == Token::kIdentifier && t.text == "function" && depth == 0;
    }
  }
  return names;
}

SourceLine LineOf(const std::vector<SourceLine>& lines, int line) {
  if (line >= 1 && static_cast<size_t>(line) <= lines.size()) return lines[static_cast<size_t>(line) - 1];
  return lines.empty() ? SourceLine{"?", line} : lines.back();
}

// The message and page line of the error on top of the stack. A SyntaxError is the
// page's compilation error; anything else thrown and not caught, a runtime error. The
// description is the whole message ("TypeError: ..."), as the language's own says it.
PageError ErrorOnTop(duk_context* ctx, const std::vector<SourceLine>& lines) {
  int line = 0;
  bool syntax = false;
  if (duk_is_object(ctx, -1)) {
    duk_get_prop_string(ctx, -1, "lineNumber");
    line = duk_get_int_default(ctx, -1, 0);
    duk_pop(ctx);
    syntax = duk_get_error_code(ctx, -1) == DUK_ERR_SYNTAX_ERROR;
  }
  const std::string message = duk_safe_to_string(ctx, -1);
  return PageError(LineOf(lines, line), syntax ? "JScript compilation" : "JScript runtime", kHostErrorNumber, message,
                   message);
}

// __lit(i): literal text i of the running page's template.
duk_ret_t WriteLiteral(duk_context* ctx) {
  return Guarded(ctx, [&] {
    if (running_scope != nullptr) running_scope->WriteLiteral(static_cast<size_t>(duk_get_uint(ctx, 0)));
    return 0;
  });
}

// __out(value): <%= value %>.
duk_ret_t WriteValue(duk_context* ctx) {
  return Guarded(ctx, [&] {
    if (running_scope != nullptr) running_scope->WriteValue(GetVariant(ctx, 0));
    return 0;
  });
}

void PrepareGlobals(duk_context* ctx);

// The global environments of this thread's heap.
EnvironmentPool& EnvironmentsOfThisThread() {
  thread_local EnvironmentPool pool(Heap::ForThisThread().context(), PrepareGlobals);
  return pool;
}

// The page's global environment on the thread's heap, for one run: as it was made, so
// that nothing leaks between users (one that an earlier run left exactly as made, or a
// new one), and let go of at the end however the run ends unless the run left it exactly
// as it was (a page that another runs with Server.Execute has its own above its caller's).
class Environment {
 public:
  Environment(Heap& heap, RunControl& control)
      : heap_(heap),
        pool_(EnvironmentsOfThisThread()),
        lease_(pool_.Take()),
        outer_control_(heap.control()),
        held_before_(HeldReferences()) {
    heap_.set_control(&control);
  }
  ~Environment() {
    heap_.set_control(outer_control_);
    pool_.GiveBack(lease_);
    // Now, not later: the page's objects are released as the page ends. Most went as the
    // last reference to them did; those still held sit in cycles (a closure and the scope
    // that holds it), which only a collection finds.
    if (HeldReferences() > held_before_) duk_gc(heap_.context(), 0);
  }
  duk_context* context() const { return lease_.env; }

 private:
  Heap& heap_;
  EnvironmentPool& pool_;
  EnvironmentPool::Lease lease_;
  RunControl* outer_control_;  // the calling page's, when another page runs this one
  size_t held_before_;         // references to the runtime's objects before the run
};

// Loads a compiled page function and calls it with the page's objects; true when it
// returned (its result on top of the stack), false with the error on top.
bool CallPage(duk_context* ctx, const JScriptProgram& compiled, PageScope& scope) {
  ScopeInUse in_use(scope);
  // Loading copies what it needs of the bytecode: the program's own bytes serve as they are.
  duk_push_external_buffer(ctx);
  duk_config_buffer(ctx, -1, const_cast<char*>(compiled.bytecode.data()), compiled.bytecode.size());
  duk_load_function(ctx);
  const auto& globals = scope.Globals();
  for (size_t i = 0; i < globals.size(); ++i) {
    if (compiled.named.size() == globals.size() && !compiled.named[i]) {
      duk_push_undefined(ctx);
    } else {
      PushObject(ctx, globals[i].second);
    }
  }
  // The writers are the environment's, made with it: they write to the running page.
  duk_get_global_string(ctx, "__lit");
  duk_get_global_string(ctx, "__out");
  return duk_pcall(ctx, static_cast<duk_idx_t>(globals.size() + 2)) == 0;
}

// ScriptEngine() and its versions, as the classic engine answered them.
duk_ret_t ScriptEngineName(duk_context* ctx) {
  duk_push_string(ctx, "JScript");
  return 1;
}
template <int kVersion>
duk_ret_t ScriptEngineVersion(duk_context* ctx) {
  duk_push_int(ctx, kVersion);
  return 1;
}

void PrepareGlobals(duk_context* ctx) {
  duk_push_global_object(ctx);
  for (const char* name : kWithheld) duk_del_prop_string(ctx, -1, name);
  struct Function {
    const char* name;
    duk_c_function function;
    duk_idx_t arguments;
  };
  const Function functions[] = {{"ScriptEngine", ScriptEngineName, 0},
                                {"ScriptEngineMajorVersion", ScriptEngineVersion<5>, 0},
                                {"ScriptEngineMinorVersion", ScriptEngineVersion<8>, 0},
                                {"ScriptEngineBuildVersion", ScriptEngineVersion<16384>, 0},
                                {"ActiveXObject", NewActiveXObject, 1},
                                {"__lit", WriteLiteral, 1},
                                {"__out", WriteValue, 1}};
  for (const Function& f : functions) {
    duk_push_c_function(ctx, f.function, f.arguments);
    duk_put_prop_string(ctx, -2, f.name);
  }
  duk_pop(ctx);
  InstallDispatchHandler(ctx);
  InstallEnumerator(ctx);
  InstallVBArray(ctx);
  InstallVarDates(ctx);
}

// The page's JScript blocks beside its VBScript: an environment whose top-level code has
// run and whose functions answer calls until the page ends.
class JScriptModule final : public Module {
 public:
  JScriptModule(const JScriptProgram& program, PageScope& scope)
      : program_(program), scope_(scope), env_(Heap::ForThisThread(), scope.control()) {
    duk_context* ctx = env_.context();
    if (!CallPage(ctx, program, scope)) throw ErrorOnTop(ctx, program.lines);
    exports_ = duk_get_top_index(ctx);
    table_ = MakeRef<ExportTable>(program.exports, [this](size_t index, std::span<Variant> args) { return Call(index, args); });
  }
  ~JScriptModule() override { table_->Detach(); }
  Ref<Dispatch> Object() override { return Ref<Dispatch>(table_); }
  std::optional<PageError> Call(const std::string& procedure) override {
    duk_context* ctx = env_.context();
    duk_get_prop_string(ctx, exports_, procedure.c_str());
    duk_push_undefined(ctx);
    std::optional<PageError> error;
    if (duk_pcall_method(ctx, 0) != 0) error = ErrorOnTop(ctx, program_.lines);
    duk_pop(ctx);
    return error;
  }

 private:
  Variant Call(size_t index, std::span<Variant> args) {
    ScopeInUse in_use(scope_);
    duk_context* ctx = env_.context();
    duk_get_prop_string(ctx, exports_, program_.exports[index].c_str());
    duk_push_undefined(ctx);
    for (Variant& a : args) PushVariant(ctx, a.IsMissing() ? Variant() : a);
    if (duk_pcall_method(ctx, static_cast<duk_idx_t>(args.size())) != 0) {
      PageError error = ErrorOnTop(ctx, program_.lines);
      duk_pop(ctx);
      Raise(failures::kInvalidCall.number, FromUtf8(std::string(error.what()) + " (" + error.where.file + ", line " +
                                      std::to_string(error.where.line) + ")"));
    }
    Variant result = GetVariant(ctx, -1);
    duk_pop(ctx);
    return result;
  }

  const JScriptProgram& program_;
  PageScope& scope_;
  Environment env_;
  duk_idx_t exports_ = 0;
  Ref<ExportTable> table_;
};

class JScriptEngine final : public Engine {
 public:
  std::shared_ptr<const Program> Compile(const PageSource& source) const override {
    duk_context* ctx = Heap::ForThisThread().context();
    std::string params;
    for (const std::string& name : source.globals) params += name + ", ";
    std::vector<std::string> exports = source.module ? TopLevelFunctions(source) : std::vector<std::string>();
    std::string body = BuildScript(source);
    if (source.module) {
      // A module hands its functions out.
      body += "\nreturn {";
      for (const std::string& name : exports) body += name + ": " + name + ", ";
      body += "};";
    }
    std::string script = "function (" + params + "__lit, __out) {" + body + "\n}";
    duk_push_string(ctx, source.name.c_str());
    if (duk_pcompile_lstring_filename(ctx, DUK_COMPILE_FUNCTION, script.data(), script.size()) != 0) {
      PageError error = ErrorOnTop(ctx, source.lines);
      duk_pop(ctx);
      throw error;
    }
    duk_dump_function(ctx);
    duk_size_t size = 0;
    const char* data = static_cast<const char*>(duk_get_buffer(ctx, -1, &size));
    auto program = std::make_shared<JScriptProgram>(std::string(data, size), source.lines);
    program->exports = std::move(exports);
    program->named = NamedGlobals(source.globals, body);
    duk_pop(ctx);
    return program;
  }

  std::vector<std::string> Exports(const Program& program) const override {
    return static_cast<const JScriptProgram&>(program).exports;
  }

  std::unique_ptr<Module> Open(const Program& program, PageScope& scope) const override {
    return std::make_unique<JScriptModule>(static_cast<const JScriptProgram&>(program), scope);
  }

  std::optional<PageError> Run(const Program& program, PageScope& scope) const override {
    const auto& compiled = static_cast<const JScriptProgram&>(program);
    Environment env(Heap::ForThisThread(), scope.control());
    duk_context* ctx = env.context();
    if (CallPage(ctx, compiled, scope)) return std::nullopt;
    return ErrorOnTop(ctx, compiled.lines);
  }
};

}  // namespace

std::string BuildScript(const PageSource& source) {
  std::string script;
  for (const Block& block : source.blocks) {
    switch (block.kind) {
      case Block::kLiteral:
        script += "__lit(" + std::to_string(block.literal) + ");" + Newlines(block.text);
        break;
      case Block::kDirective: script += Newlines(block.text); break;
      case Block::kExpression: script += "__out(" + block.text + ");"; break;
      case Block::kCode: {
        std::string code = RewriteCallAssignments(block.text);
        script += code;
        if (!LeavesStatementOpen(code)) script += ";";
        break;
      }
    }
  }
  return script;
}

const Engine& TheEngine() {
  static const JScriptEngine engine;
  return engine;
}

void PrepareNextRun() {
  if (Heap::OfThisThreadIfMade() != nullptr) EnvironmentsOfThisThread().MakeReady();
}

}  // namespace dorvak::host::jscript
