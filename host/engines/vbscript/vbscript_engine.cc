// The VBScript engine.
#include "host/engines/vbscript/vbscript_engine.h"

#include "host/engines/exports.h"
#include "host/engines/vbscript/compiler.h"
#include "host/engines/vbscript/lexer.h"
#include "host/engines/vbscript/parser.h"
#include "host/engines/vbscript/runtime.h"

namespace dorvak::host::vbscript {

namespace {

// Holds a compiled page: the tree, and the table that maps the script's own line numbers, counted
// from 1, to file and line. Compile fills both and hands the object out as const; what changes
// during a run lives in the Interpreter.
class VbProgram final : public host::Program {
 public:
  std::unique_ptr<vbscript::Script> tree;
  std::vector<SourceLine> lines;
};

SourceLine LineOf(const std::vector<SourceLine>& lines, int line) {
  if (line >= 1 && static_cast<size_t>(line) <= lines.size()) return lines[static_cast<size_t>(line) - 1];
  return lines.empty() ? SourceLine{"?", line} : lines.back();
}

constexpr char kRuntimeCategory[] = "VBScript runtime";
constexpr char kCompilationCategory[] = "VBScript compilation";

std::string RuntimeMessage(const Failure& f) {
  return "VBScript runtime error " + std::to_string(f.Number) + ": " + ToUtf8(f.Description);
}

// The message quotes f.Number as it stands; the separate number field goes through
// LanguageErrorNumber.
PageError RuntimeError(SourceLine at, const Failure& f) {
  return PageError(std::move(at), kRuntimeCategory, LanguageErrorNumber(f.Number), ToUtf8(f.Description),
                   RuntimeMessage(f));
}

PageError CompilationError(SourceLine at, const std::string& description) {
  return PageError(std::move(at), kCompilationCategory, kHostErrorNumber, description,
                   "VBScript compilation error: " + description);
}

// The page's VBScript blocks beside its JScript: a run that has done its top-level code and
// answers calls of its procedures until the page ends.
class VbModule final : public Module {
 public:
  VbModule(const VbProgram& program, PageScope& scope) : program_(program), scope_(scope), run_(*program.tree, scope) {
    std::vector<std::string> names;
    for (const auto& p : program.tree->procedures) {
      if (p->owner == nullptr) {
        // Pushed in step with names, so the index the table passes back picks the same procedure.
        procedures_.push_back(p.get());
        names.push_back(ToUtf8(p->name));
      }
    }
    try {
      // Runs before the table is built. If it throws, the constructor fails and the destructor
      // does not run, so there is no table to detach.
      run_.Execute();
    } catch (...) {
      Failure f = CurrentFailure();
      throw RuntimeError(LineOf(program.lines, run_.line()), f);
    }
    table_ = MakeRef<ExportTable>(std::move(names), [this](size_t index, std::span<Variant> args) {
      try {
        return run_.CallExported(*procedures_[index], args);
      } catch (const Failure& f) {
        // The caller reports it at its own line; the message says where it was here.
        Raise(f.Number, f.Description + u" (" + FromUtf8(LineOf(program_.lines, run_.line()).file) + u", line " +
                            DecimalText(LineOf(program_.lines, run_.line()).line) + u")");
      }
    });
  }
  // Object() hands out counted references, so the table can outlive this module while its callback
  // still holds this. Detach is therefore called while the members exist.
  ~VbModule() override { table_->Detach(); }
  Ref<Dispatch> Object() override { return Ref<Dispatch>(table_); }
  std::optional<PageError> Call(const std::string& procedure) override {
    for (const Procedure* p : procedures_) {
      // The match is exact, and an unknown name ends in nullopt just as a successful call does.
      if (ToUtf8(p->name) != procedure) continue;
      try {
        run_.CallExported(*p, {});
      } catch (...) {
        const SourceLine at = LineOf(program_.lines, run_.line());
        if (scope_.control().reason() != RunControl::Stop::kNone) return PageError(at, "the page has ended");
        return RuntimeError(at, CurrentFailure());
      }
      break;
    }
    return std::nullopt;
  }

 private:
  // Borrowed, like scope_: both must outlive the module, since procedures_ points into this
  // program's tree.
  const VbProgram& program_;
  PageScope& scope_;
  vbscript::Interpreter run_;
  std::vector<const Procedure*> procedures_;
  Ref<ExportTable> table_;
};

class VbEngine final : public Engine {
 public:
  std::shared_ptr<const host::Program> Compile(const PageSource& source) const override {
    auto program = std::make_shared<VbProgram>();
    program->lines = source.lines;
    try {
      program->tree = ParseScript(Tokenize(source.blocks), source.globals);
      CompileCode(*program->tree, true);
    } catch (const SyntaxError& e) {
      throw CompilationError(LineOf(source.lines, e.line), e.message);
    } catch (...) {
      // Nothing but a syntax error should come out of the compiler; anything else (out of
      // memory) still fails only this page.
      throw CompilationError(LineOf(source.lines, 1), ToUtf8(CurrentFailure().Description));
    }
    return program;
  }

  std::vector<std::string> Exports(const host::Program& program) const override {
    std::vector<std::string> names;
    // The cast is unchecked, so the program must come from this engine's Compile. The filter and
    // order match those of VbModule.
    for (const auto& p : static_cast<const VbProgram&>(program).tree->procedures) {
      if (p->owner == nullptr) names.push_back(ToUtf8(p->name));
    }
    return names;
  }

  std::unique_ptr<Module> Open(const host::Program& program, PageScope& scope) const override {
    return std::make_unique<VbModule>(static_cast<const VbProgram&>(program), scope);
  }

  std::optional<PageError> Run(const host::Program& program, PageScope& scope) const override {
    const auto& compiled = static_cast<const VbProgram&>(program);
    int line = 0;
    std::optional<PageError> error;
    try {
      vbscript::Interpreter run(*compiled.tree, scope);
      try {
        run.Execute();
      } catch (const Stopped&) {
        error = PageError(LineOf(compiled.lines, run.line()), "the page has ended");
      } catch (...) {
        Failure f = CurrentFailure();
        // A stopped page can surface as some other exception, so the stop reason is looked at
        // before the failure is reported as the script's own.
        if (scope.control().reason() != RunControl::Stop::kNone) {
          error = PageError(LineOf(compiled.lines, run.line()), "the page has ended");
        } else {
          error = RuntimeError(LineOf(compiled.lines, run.line()), f);
        }
      }
      // Copied out because run is already destroyed when the outer handler executes. If the
      // Interpreter's constructor throws, line is still 0 and LineOf gives the page's last line.
      line = run.line();
    } catch (...) {
      // Class_Terminate at the end of the page, or the run's own set-up.
      if (!error) error = RuntimeError(LineOf(compiled.lines, line), CurrentFailure());
    }
    return error;
  }
};

}  // namespace

const Engine& TheEngine() {
  static const VbEngine engine;
  return engine;
}

}  // namespace dorvak::host::vbscript
