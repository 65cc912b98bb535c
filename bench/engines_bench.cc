// The two script engines side by side in one run, on the same pages: a loop of 3,000,000
// iterations of n = n + i Mod 7, a text built by s = s & "x" (200,000 times, and 100,000
// to show that the cost is linear), and the cost of calling a one-line function. Each
// page is compiled once and run several times on a page thread, as the host runs pages, the
// engines taking turns; medians are printed with the ratio VBScript / JScript. Last, a
// JScript page of 200,000 appends through `dorvak-host --run` (so with the host's own
// malloc settings) beside the same with glibc's trim threshold raised to 1 GiB, against the
// target of 1.5.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/engines/engine.h"
#include "host/executor/page_threads.h"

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

// The host's page threads have their own malloc arena and the stack the host gives them.
PageThreads& PageThread() {
  static PageThreads thread(1, 8u << 20);
  return thread;
}

double RunOnce(const Engine& engine, const Program& program, Text* out) {
  Scope scope;
  scope.control().Start();
  auto start = std::chrono::steady_clock::now();
  std::optional<PageError> error;
  PageThread().RunAndWait([&] { error = engine.Run(program, scope); });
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

// Milliseconds of one `dorvak-host --run` of `page` under `root`, with `environment`
// before the command; the process's start and end are counted too.
double RunThroughHost(const std::string& root, const char* page, const std::string& environment) {
  const std::string command = environment + " '" DORVAK_HOST_BINARY "' --root '" + root + "' --state-dir '" + root +
                              "/state' --run " + page + " > '" + root + "/out'";
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "the page failed: %s\n", command.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Turns {
  double as_is, raised;
};

// 200,000 appends in a JScript page through the host as it is and with the trim threshold
// raised, taking turns.
Turns MeasureAppendsThroughHost(int runs) {
  char folder[] = "/tmp/engines-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::exit(1);
  const std::string root = folder;
  std::ofstream(root + "/appends.asp") << "<%@ Language=\"JScript\" %><%\n"
                                          "var s = \"\"; for (var i = 0; i < 200000; i++) s = s + \"x\";\n"
                                          "Response.Write(s.length);\n%>";
  std::vector<double> as_is, raised;
  for (int r = 0; r < runs + 1; ++r) {
    double x = RunThroughHost(root, "/appends.asp", "env -u MALLOC_TRIM_THRESHOLD_");
    double y = RunThroughHost(root, "/appends.asp", "MALLOC_TRIM_THRESHOLD_=1073741824");
    if (r == 0) continue;  // warm-up
    as_is.push_back(x);
    raised.push_back(y);
  }
  std::filesystem::remove_all(root);
  return {Median(as_is), Median(raised)};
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
  const Turns host = MeasureAppendsThroughHost(runs);
  std::printf("\nJScript, 200,000 appends through dorvak-host --run: %.1f ms; with the trim threshold raised: %.1f ms\n",
              host.as_is, host.raised);
  const double ratio = host.as_is / host.raised;
  std::printf("as the host runs it / with the threshold raised: %.2f (target <= 1.50): %s\n", ratio,
              ratio <= 1.5 ? "met" : "NOT met");
  return 0;
}
