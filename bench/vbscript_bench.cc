// The VBScript engine against Lua 5.4 (run as a child process on the same work, its
// start-up subtracted), the host's JScript and the engine's own tree walker (the same
// program run without its compiled code), in one run: a 3,000,000-iteration
// n = n + i Mod 7 loop, 3,000,000 calls of a one-line Function, s = s & "x" 200,000 times
// (and 100,000, to show the cost stays linear), the compile of a 2,000-line page, and,
// without targets, 3,000,000 calls of a one-line Sub as statements, of a method of an
// object as statements, Select Cases and items of an array through For Each.
// Medians of the runs, each engine taking its turn; ratios printed beside their targets.
//   vbscript_bench [runs] [row]   (default 5 runs; `row`: only the rows whose name holds it)
//   vbscript_bench --smoke    small sizes, one run: that the benchmark and its peers work
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/engines/engine.h"
#include "host/engines/vbscript/vbscript_engine.h"

namespace dorvak::host {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "vbscript_bench: %s\n", what.c_str());
  std::exit(1);
}

std::shared_ptr<const Program> Compile(const Engine& engine, const std::string& code) {
  PageSource source;
  source.blocks = {{Block::kCode, code}, {Block::kExpression, "n"}};
  int lines = 1 + static_cast<int>(std::count(code.begin(), code.end(), '\n'));
  for (int i = 1; i <= lines; ++i) source.lines.push_back({"bench.asp", i});
  source.name = "bench.asp";
  return engine.Compile(source);
}

// One run of a compiled page: its time and what it wrote.
double RunPage(const Engine& engine, const Program& program, std::string* out) {
  Scope scope;
  scope.control().Start();
  auto start = Clock::now();
  std::optional<PageError> error = engine.Run(program, scope);
  double ms = Ms(start);
  if (error) Fail(std::string("page failed: ") + error->what());
  *out = ToUtf8(scope.last);
  return ms;
}

// One run of Lua on a script: the wall time of the child process and what it printed.
double RunLua(const std::string& path, std::string* out) {
  std::string command = "lua5.4 " + path;
  auto start = Clock::now();
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) Fail("cannot start lua5.4");
  std::string printed;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) printed.append(buf, n);
  int status = pclose(p);
  double ms = Ms(start);
  if (status != 0) Fail("lua5.4 failed on " + path + " (is it installed? scripts/setup installs it)");
  while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) printed.pop_back();
  *out = printed;
  return ms;
}

std::string WriteScript(const std::string& name, const std::string& text) {
  char dir_template[] = "/tmp/vbscript_bench.XXXXXX";
  static const std::string dir = mkdtemp(dir_template);
  std::string path = dir + "/" + name;
  std::ofstream(path) << text;
  return path;
}

// Lua prints whole-valued floats with ".0"; the engines print them without.
std::string Plain(std::string s) {
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

struct Work {
  const char* what;
  std::string vbscript, jscript, lua;  // lua empty: not run there
};

struct Times {
  double vbscript, jscript, lua;  // start-up subtracted; lua < 0 where not run
  double tree = 0;                // the VBScript tree walker alone
};

// One run of a compiled page in the tree walker alone.
double RunTree(const Engine& engine, const Program& program, std::string* out) {
  vbscript::SetTreeWalkOnly(true);
  double ms = RunPage(engine, program, out);
  vbscript::SetTreeWalkOnly(false);
  return ms;
}

Times Measure(const Work& w, int runs, const Times& startup) {
  const Engine& vbe = *EngineFor("VBScript");
  const Engine& jse = *EngineFor("JScript");
  auto vp = Compile(vbe, w.vbscript);
  auto jp = Compile(jse, w.jscript);
  std::string lua_path = w.lua.empty() ? "" : WriteScript(std::string("work") + std::to_string(rand()) + ".lua", w.lua);
  std::vector<double> a, b, c, d;
  std::string va, ja, la, ta;
  for (int r = 0; r <= runs; ++r) {
    double x = RunPage(vbe, *vp, &va);
    double y = RunPage(jse, *jp, &ja);
    double z = lua_path.empty() ? -1 : RunLua(lua_path, &la);
    double t = RunTree(vbe, *vp, &ta);
    if (r == 0 && runs > 1) continue;  // warm-up
    a.push_back(x);
    b.push_back(y);
    c.push_back(z);
    d.push_back(t);
  }
  if (va != ja || ta != va || (!lua_path.empty() && Plain(la) != va)) {
    Fail(std::string(w.what) + ": the engines disagree: " + va + " / " + ta + " / " + ja + " / " + la);
  }
  return {Median(a) - startup.vbscript, Median(b) - startup.jscript, lua_path.empty() ? -1 : Median(c) - startup.lua,
          Median(d) - startup.tree};
}

void Row(const char* what, const Times& t, double target) {
  double ratio = t.vbscript / t.lua;
  std::printf("%-40s %9.1f ms %9.1f ms %9.1f ms %9.1f ms %8.2fx %8.2fx %7.2fx  %s\n", what, t.vbscript, t.tree, t.lua,
              t.jscript, ratio, t.tree / t.lua, target, ratio <= target ? "met" : "not met");
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// A page of `lines` lines (blocks of ten: a Function with a Dim, arithmetic, an If/Else
// with a concatenation), and the same in Lua.
std::string PageOfLines(int lines, bool lua) {
  std::string out;
  for (int k = 0; k < lines / 10; ++k) {
    std::string f = "F" + std::to_string(k);
    if (lua) {
      out += "function " + f + "(a, b)\n  local t\n  t = a + b * 2\n  if t > 10 then\n    t = t - 1\n  else\n"
             "    t = t .. \"x\"\n  end\n  return t\nend\n";
    } else {
      out += "Function " + f + "(a, b)\n  Dim t\n  t = a + b * 2\n  If t > 10 Then\n    t = t - 1\n  Else\n"
             "    t = t & \"x\"\n  End If\n  " + f + " = t\nEnd Function\n";
    }
  }
  return out;
}

}  // namespace
}  // namespace dorvak::host

int main(int argc, char** argv) {
  using namespace dorvak::host;
  bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  int runs = smoke ? 1 : (argc > 1 ? std::atoi(argv[1]) : 5);
  const std::string only = !smoke && argc > 2 ? argv[2] : "";
  auto wanted = [&only](const std::string& row) { return row.find(only) != std::string::npos; };
  const std::string loop_n = smoke ? "30000" : "3000000";
  const std::string calls_n = smoke ? "30000" : "3000000";
  const std::string concat_n = smoke ? "2000" : "200000";
  const std::string concat_half = smoke ? "1000" : "100000";

  // Start-up: an empty page and an empty script, measured the same way.
  Times startup{0, 0, 0, 0};
  startup = Measure({"start-up", "n = 0", "var n = 0;", "print(0)"}, std::max(runs, 3), startup);

  Work loop{"n = n + i Mod 7", "n = 0\nFor i = 1 To COUNT\n  n = n + i Mod 7\nNext",
            "var n = 0; for (var i = 1; i <= COUNT; i++) n = n + i % 7;",
            "local n = 0\nfor i = 1, COUNT do n = n + i % 7 end\nprint(n)"};
  Work calls{"one-line Function", "Function One(x)\n  One = x + 1\nEnd Function\nn = 0\nFor i = 1 To COUNT\n  n = One(i)\nNext",
             "function one(x) { return x + 1; } var n = 0; for (var i = 1; i <= COUNT; i++) n = one(i);",
             "local function one(x) return x + 1 end\nlocal n = 0\nfor i = 1, COUNT do n = one(i) end\nprint(n)"};
  // Calls as statements and Select Case: no target of their own, shown beside the
  // tree walker and Lua.
  Work subs{"one-line Sub as a statement", "Dim n\nSub Add(x)\n  n = n + x\nEnd Sub\nn = 0\nFor i = 1 To COUNT\n  Add i Mod 7\nNext",
            "function add(x) { n = n + x; } var n = 0; for (var i = 1; i <= COUNT; i++) add(i % 7);",
            "local n = 0\nlocal function add(x) n = n + x end\nfor i = 1, COUNT do add(i % 7) end\nprint(n)"};
  Work select{"Select Case", "n = 0\nFor i = 1 To COUNT\n  Select Case i Mod 7\n  Case 0, 1: n = n + 1\n"
              "  Case 2 To 4: n = n + 2\n  Case Else: n = n + 3\n  End Select\nNext",
              "var n = 0; for (var i = 1; i <= COUNT; i++) switch (i % 7) { case 0: case 1: n = n + 1; break; "
              "case 2: case 3: case 4: n = n + 2; break; default: n = n + 3; }",
              "local n = 0\nfor i = 1, COUNT do local m = i % 7\n if m == 0 or m == 1 then n = n + 1\n"
              " elseif m >= 2 and m <= 4 then n = n + 2\n else n = n + 3 end end\nprint(n)"};
  // A method of an object called as a statement (as pages call Response.Write): the tree
  // walker column is what ran every such call before the compiler took members.
  Work member{"method call as a statement",
              "Class Sum\n  Public n\n  Sub Add(x)\n    n = n + x\n  End Sub\nEnd Class\nSet o = New Sum\no.n = 0\n"
              "For i = 1 To COUNT\n  o.Add i Mod 7\nNext\nn = o.n",
              "var o = { n: 0, add: function (x) { this.n = this.n + x; } }; for (var i = 1; i <= COUNT; i++) o.add(i % 7); "
              "var n = o.n;",
              "local o = { n = 0 }\nfunction o:add(x) self.n = self.n + x end\nfor i = 1, COUNT do o:add(i % 7) end\n"
              "print(o.n)"};
  // For Each: COUNT items in all, an array of 1,000 walked COUNT / 1,000 times.
  Work each{"For Each item of an array",
            "Dim a(999)\nFor i = 0 To 999\n  a(i) = i\nNext\nn = 0\nFor r = 1 To COUNT \\ 1000\n  For Each v In a\n"
            "    n = n + v Mod 7\n  Next\nNext",
            "var a = []; for (var i = 0; i < 1000; i++) a.push(i); var n = 0; for (var r = 1; r <= COUNT / 1000; r++) "
            "for (var k = 0; k < a.length; k++) { var v = a[k]; n = n + v % 7; }",
            "local a = {}\nfor i = 0, 999 do a[#a + 1] = i end\nlocal n = 0\n"
            "for r = 1, COUNT // 1000 do for _, v in ipairs(a) do n = n + v % 7 end end\nprint(n)"};
  for (Work* w : {&loop, &calls, &subs, &member, &select, &each}) {
    const std::string& n = w == &loop ? loop_n : calls_n;
    for (std::string* code : {&w->vbscript, &w->jscript, &w->lua}) *code = Replace(*code, "COUNT", n);
  }
  // Concatenation: Lua's s = s .. "x" copies the whole text each time (its texts are
  // immutable), so Lua sits this one out; the target is that the cost stays linear.
  auto concat = [](const std::string& n) {
    return Work{"concat", "s = \"\"\nFor i = 1 To " + n + "\n  s = s & \"x\"\nNext\nn = Len(s)",
                "var s = \"\"; for (var i = 1; i <= " + n + "; i++) s = s + \"x\"; var n = s.length;", ""};
  };

  std::printf("%-40s %12s %12s %12s %12s %9s %9s %8s\n", "work (median, start-up subtracted)", "VBScript",
              "tree walker", "Lua 5.4", "JScript", "VB/Lua", "tree/Lua", "target");
  std::string loop_row = std::string(smoke ? "30,000" : "3,000,000") + " x n = n + i Mod 7";
  std::string calls_row = std::string(smoke ? "30,000" : "3,000,000") + " calls of a one-line Function";
  if (wanted(loop_row)) Row(loop_row.c_str(), Measure(loop, runs, startup), 1.5);
  if (wanted(calls_row)) Row(calls_row.c_str(), Measure(calls, runs, startup), 2.0);
  for (Work* w : {&subs, &member, &select, &each}) {
    if (!wanted(w->what)) continue;
    Times t = Measure(*w, runs, startup);
    std::printf("%-40s %9.1f ms %9.1f ms %9.1f ms %9.1f ms %8.2fx %8.2fx %8s\n",
                (std::string(smoke ? "30,000" : "3,000,000") + " x " + w->what).c_str(), t.vbscript, t.tree, t.lua,
                t.jscript, t.vbscript / t.lua, t.tree / t.lua, "-");
  }
  if (!wanted("concat compile")) return 0;
  Times half = Measure(concat(concat_half), runs, startup);
  Times full = Measure(concat(concat_n), runs, startup);
  double growth = full.vbscript / half.vbscript / 2;
  std::printf("%-40s %9.1f ms %9.1f ms %12s %9.1f ms   growth x2: VB %.2f, tree %.2f, JS %.2f (target <= 1.30: %s)\n",
              ("s = s & \"x\", " + concat_n + " times").c_str(), full.vbscript, full.tree, "-", full.jscript, growth,
              full.tree / half.tree / 2, full.jscript / half.jscript / 2, growth <= 1.3 ? "met" : "not met");

  // Compile of a 2,000-line page, against Lua's load() of the same code (timed inside Lua).
  const int lines = 2000;
  const Engine& vbe = *EngineFor("VBScript");
  std::string page = PageOfLines(lines, false);
  std::vector<double> compile;
  for (int r = 0; r < (smoke ? 1 : 21); ++r) {
    auto start = Clock::now();
    auto program = Compile(vbe, page);
    compile.push_back(Ms(start));
  }
  std::string lua_page = WriteScript("page.lua", PageOfLines(lines, true));
  std::string lua_load = WriteScript("load.lua", "local f = io.open(\"" + lua_page + "\"):read(\"a\")\n"
                                                 "local t = {}\nfor r = 1, 21 do local s = os.clock() assert(load(f)) "
                                                 "t[#t + 1] = (os.clock() - s) * 1000 end\ntable.sort(t)\nprint(t[11])");
  std::string lua_ms;
  RunLua(lua_load, &lua_ms);
  double vb_compile = Median(compile), lua_compile = std::atof(lua_ms.c_str());
  std::printf("%-40s %9.2f ms %12s %9.2f ms %12s %8.2fx   target < 5 ms (parse and compile): %s\n",
              "compile of a 2,000-line page", vb_compile, "-", lua_compile, "-", vb_compile / lua_compile,
              vb_compile < 5 ? "met" : "not met");
  return 0;
}
