// The page scope in memory that the engine's unit tests run against (a Response with
// Write, and Twice(x), which doubles its by-reference argument), and the run of a case
// through both the compiled code and the tree walker.
#include "host/engines/vbscript/tests/vbscript_test_support.h"

#include "host/engines/vbscript/vbscript_engine.h"
#include "platform/automation/object.h"

namespace dorvak::host::vbscript::testing {
namespace {

std::string Shown(const Variant& value) {
  const Variant& v = value.Deref();
  if (v.IsNull() || v.IsEmpty()) return "";
  if (v.IsObject()) return v.ToDispatch() ? ToUtf8(DefaultValue(v.dispatch_value()).ToText()) : "";
  return ToUtf8(v.ToText());
}

// Response with Write, and Twice(x), which doubles its by-reference argument.
using TestResponseInterface = DispatchInterface<Guid{0x7a0c1e20, 0x1d2b, 0x4b8e, {0x80, 0x11, 0x2c, 0x5e, 0x61, 0x0f, 0x33, 0x01}}>;

class TestResponse final : public DispatchImpl<TestResponse, TestResponseInterface> {
 public:
  static const TypeInfo& Type();
  std::string out;
};

constexpr ParamInfo kValue[] = {{u"value", VarType::kVariant}};
constexpr ParamInfo kInOut[] = {{u"value", VarType::kVariant, true}};
constexpr MemberInfo kMembers[] = {
    {u"Write", 1, MemberKind::kMethod, kValue, VarType::kEmpty, {}, 1, false,
     [](Dispatch* s, std::span<Variant> a, Variant*) { static_cast<TestResponse*>(s)->out += Shown(a[0]); }},
    {u"Twice", 2, MemberKind::kMethod, kInOut, VarType::kEmpty, {}, 2, false,
     [](Dispatch*, std::span<Variant> a, Variant*) { a[0].Deref() = Variant(a[0].ToLong() * 2); }},
};

const TypeInfo& TestResponse::Type() {
  static const TypeInfo info{u"TestResponse", TestResponseInterface::kIid, kMembers};
  return info;
}

class Scope final : public PageScope {
 public:
  explicit Scope(std::vector<std::string> literals) : literals_(std::move(literals)) {
    globals_.emplace_back("Response", Ref<Dispatch>(response_));
  }
  const std::vector<std::pair<std::string, Ref<Dispatch>>>& Globals() override { return globals_; }
  void WriteLiteral(size_t index) override { response_->out += literals_.at(index); }
  void WriteValue(const Variant& value) override { response_->out += Shown(value); }
  RunControl& control() override { return control_; }
  std::string& out() { return response_->out; }

 private:
  std::vector<std::string> literals_;
  Ref<TestResponse> response_ = MakeRef<TestResponse>();
  std::vector<std::pair<std::string, Ref<Dispatch>>> globals_;
  RunControl control_{std::chrono::seconds(30)};
};

// One run of `program`, compiled or in the tree walker alone; `stopped`: with the run
// control stopped from the start, and the error without its line.
std::string RunProgram(const host::Program& program, const std::vector<std::string>& literals, bool tree_walk_only,
                       bool stopped = false) {
  SetTreeWalkOnly(tree_walk_only);
  Scope scope(literals);
  scope.control().Start();
  if (stopped) scope.control().Abort(RunControl::Stop::kStopped);
  std::optional<PageError> error = TheEngine().Run(program, scope);
  SetTreeWalkOnly(false);
  if (error && stopped) return scope.out() + "error: " + error->what();
  if (error) return scope.out() + "error: " + error->what() + " @" + std::to_string(error->where.line);
  return scope.out();
}

std::string BothWays(const host::Program& program, const std::vector<std::string>& literals, bool stopped) {
  // Every case runs twice, compiled and in the tree walker, which must agree to the letter.
  std::string compiled = RunProgram(program, literals, false, stopped);
  std::string walked = RunProgram(program, literals, true, stopped);
  if (compiled != walked) return "compiled: " + compiled + " | tree walker: " + walked;
  return compiled;
}

std::string Compiled(std::vector<Block> blocks, bool stopped) {
  PageSource source;
  std::vector<std::string> literals;
  int line = 1;
  for (Block& b : blocks) {
    if (b.kind == Block::kLiteral) {
      b.literal = literals.size();
      literals.push_back(b.text);
    }
    for (char c : b.text) line += c == '\n';
  }
  source.blocks = std::move(blocks);
  source.globals = {"Response"};
  for (int i = 1; i <= line; ++i) source.lines.push_back({"page.asp", i});
  source.name = "page.asp";
  std::shared_ptr<const host::Program> program;
  try {
    program = TheEngine().Compile(source);
  } catch (const PageError& e) {
    return std::string("error: ") + e.what() + " @" + std::to_string(e.where.line);
  }
  return BothWays(*program, literals, stopped);
}

}  // namespace

std::string RunBlocks(std::vector<Block> blocks) { return Compiled(std::move(blocks), false); }

std::string Expression(const std::string& expr) { return RunBlocks({{Block::kExpression, expr}}); }
std::string Code(const std::string& code) { return RunBlocks({{Block::kCode, code}}); }
std::string CodeStopped(const std::string& code) { return Compiled({{Block::kCode, code}}, true); }

}  // namespace dorvak::host::vbscript::testing
