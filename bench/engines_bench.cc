// The two script engines side by side in one run, on the same pages: a loop of 3,000,000
// iterations of n = n + i Mod 7, a text built by s = s & "x" (200,000 times, and 100,000
// to show that the cost is linear), and the cost of calling a one-line function. Each
// page is compiled once and run several times, the engines taking turns; medians are
// printed with the ratio VBScript / JScript.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/engines/engine.h"

namespace dorvak::host {
namespace {

class Scope final : public PageScope {
 public:
  const std::vector<std::pair<std::string, Ref<Dispatch>>>& Globals() override { return globals_; }
  void WriteLiteral(size_t) override {}
  void WriteValue(const Variant& value) override { last = value.Deref().IsEmpty() ? Text() : value.ToText(); }
  RunControl& control() override { return control_; }
  Text last;

 private:
  std::vector<std::pair<std::string, Ref<Dispatch>>> globals_;
  RunControl control_{std::chrono::seconds(600)};
};

struct Page {
  const char* what;
  const char* vbscript;
  const char* jscript;
};

std::string Loop(int n) {
  return "n = 0\nFor i = 1 To " + std::to_string(n) + "\n  n = n + i Mod 7\nNext";
}

double RunOnce(const Engine& engine, const Program& program, Text* out) {
  Scope scope;
  scope.control().Start();
  auto start = std::chrono::steady_clock::now();
  std::optional<PageError> error = engine.Run(program, scope);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (error) {
    std::fprintf(stderr, "page failed: %s\n", error->what());
    std::exit(1);
  }
  *out = scope.last;
  return ms;
}

std::shared_ptr<const Program> Compile(const Engine& engine, const std::string& code) {
  PageSource source;
  source.blocks = {{Block::kCode, code}, {Block::kExpression, "n"}};
  source.lines = {{"bench.asp", 1}};
  source.name = "bench.asp";
  return engine.Compile(source);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Pair {
  double vbscript, jscript;
};

// Medians of both engines' times for one workload, taking turns.
Pair Measure(const std::string& vb, const std::string& js, int runs) {
  const Engine& vbe = *EngineFor("VBScript");
  const Engine& jse = *EngineFor("JScript");
  auto vp = Compile(vbe, vb);
  auto jp = Compile(jse, js);
  std::vector<double> a, b;
  Text va, ja;
  for (int r = 0; r < runs + 1; ++r) {
    double x = RunOnce(vbe, *vp, &va);
    double y = RunOnce(jse, *jp, &ja);
    if (r == 0) continue;  // warm-up
    a.push_back(x);
    b.push_back(y);
  }
  if (va != ja) {
    std::fprintf(stderr, "the engines disagree: %s / %s\n", ToUtf8(va).c_str(), ToUtf8(ja).c_str());
    std::exit(1);
  }
  return {Median(a), Median(b)};
}

void Row(const char* what, Pair p) {
  std::printf("%-44s %10.1f ms %10.1f ms %8.2f\n", what, p.vbscript, p.jscript, p.vbscript / p.jscript);
}

}  // namespace
}  // namespace dorvak::host

int main(int argc, char** argv) {
  using namespace dorvak::host;
  int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  std::printf("%-44s %13s %13s %8s\n", "work (median of runs)", "VBScript", "JScript", "VB/JS");
  Row("3,000,000 x  n = n + i Mod 7",
      Measure(Loop(3000000), "var n = 0; for (var i = 1; i <= 3000000; i++) n = n + i % 7;", runs));
  std::string concat_vb = "s = \"\"\nFor i = 1 To COUNT\n  s = s & \"x\"\nNext\nn = Len(s)";
  std::string concat_js = "var s = \"\"; for (var i = 1; i <= COUNT; i++) s = s + \"x\"; var n = s.length;";
  auto with = [](std::string code, const char* count) {
    code.replace(code.find("COUNT"), 5, count);
    return code;
  };
  Pair half = Measure(with(concat_vb, "100000"), with(concat_js, "100000"), runs);
  Pair full = Measure(with(concat_vb, "200000"), with(concat_js, "200000"), runs);
  Row("s = s & \"x\", 100,000 times", half);
  Row("s = s & \"x\", 200,000 times", full);
  std::printf("%-44s %13.2f %13.2f   (1 = linear, 2 = quadratic)\n", "  growth from 100,000 to 200,000 / 2", full.vbscript / half.vbscript / 2,
              full.jscript / half.jscript / 2);
  const int calls = 1000000;
  Pair inline_loop = Measure("n = 0\nFor i = 1 To 1000000\n  n = i + 1\nNext",
                             "var n = 0; for (var i = 1; i <= 1000000; i++) n = i + 1;", runs);
  Pair call_loop = Measure("Function One(x)\n  One = x + 1\nEnd Function\nn = 0\nFor i = 1 To 1000000\n  n = One(i)\nNext",
                           "function one(x) { return x + 1; } var n = 0; for (var i = 1; i <= 1000000; i++) n = one(i);",
                           runs);
  double vb_ns = (call_loop.vbscript - inline_loop.vbscript) * 1e6 / calls;
  double js_ns = (call_loop.jscript - inline_loop.jscript) * 1e6 / calls;
  std::printf("%-44s %10.0f ns %10.0f ns %8.2f\n", "a call of a one-line function", vb_ns, js_ns, vb_ns / js_ns);
  return 0;
}
