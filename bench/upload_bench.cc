// ReadDatas from end to end on the in-memory host: many small fields (the cost must grow
// linearly with the number of parts) and one large file (bytes per second); and ReadForm
// alone over the same fields already in memory. At the end it prints the cost of a field
// at each count, both ways, and its growth from 20,000 fields to 200,000, and the parts
// per second at 20,000, against their targets. End to end, a field's cost takes in the
// copy of its bytes into fresh memory, which costs more a byte once the body outgrows the
// processor's caches; the parse alone shows what the parser's own cost does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/multipart_body.h"
#include "tests/fixtures/upload_page.h"

namespace dorvak {
namespace {

std::string SmallFieldsBody(int64_t count) {
  testing::MultipartBody body;
  for (int64_t i = 0; i < count; ++i) body.Field("field" + std::to_string(i), "value" + std::to_string(i));
  return body.Build();
}

// The time of one field: flat from the smallest count to the largest when the parse is
// linear in fact, not only in its fitted curve.
void CountPerField(benchmark::State& state) {
  state.counters["per_field"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// The page's start (the in-memory host taking its copy of the body) and the host's end
// are outside the timing; ReadDatas and the page's end hook, which lets the fields go,
// are in it.
void BM_SmallFields(benchmark::State& state) {
  const std::string bytes = SmallFieldsBody(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto page = std::make_unique<testing::UploadPage>(bytes);
    page->up->put_ID(u"bench");
    state.ResumeTiming();
    if (page->up->ReadDatas() != kTrue || page->forms()->get_Count() != state.range(0)) state.SkipWithError("parse");
    page->up->OnEndPage();
    state.PauseTiming();
    page.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  CountPerField(state);
}
BENCHMARK(BM_SmallFields)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Arg(20000)->Arg(100000)->Arg(200000)
    ->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// ReadForm alone, on Datas as ReadDatas leaves it (the body and a trailing zero), with
// the page's start and end outside the timing.
void BM_ParseFields(benchmark::State& state) {
  const std::string bytes = SmallFieldsBody(state.range(0));
  auto datas = std::make_shared<ByteBuffer>(bytes.size() + 1);
  std::memcpy(datas->data(), bytes.data(), bytes.size());
  for (auto _ : state) {
    state.PauseTiming();
    auto page = std::make_unique<testing::UploadPage>();
    page->up->TakeDatas(datas);
    state.ResumeTiming();
    page->up->ReadForm();
    if (page->forms()->get_Count() != state.range(0)) state.SkipWithError("parse");
    state.PauseTiming();
    page.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
  CountPerField(state);
}
BENCHMARK(BM_ParseFields)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Arg(20000)->Arg(100000)->Arg(200000)
    ->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// ReadForm, then every field's value by its name, as a page that reads its fields does:
// the index of keys is built at the first search.
void BM_FieldsByName(benchmark::State& state) {
  const std::string bytes = SmallFieldsBody(state.range(0));
  auto datas = std::make_shared<ByteBuffer>(bytes.size() + 1);
  std::memcpy(datas->data(), bytes.data(), bytes.size());
  std::vector<Variant> names;
  for (int64_t i = 0; i < state.range(0); ++i) names.emplace_back(FromUtf8("field" + std::to_string(i)));
  for (auto _ : state) {
    state.PauseTiming();
    auto page = std::make_unique<testing::UploadPage>();
    page->up->TakeDatas(datas);
    state.ResumeTiming();
    page->up->ReadForm();
    Ref<upload::_Forms> forms = page->forms();
    size_t total = 0;
    for (Variant& name : names) total += forms->get_Item(&name)->get_Value().size();
    benchmark::DoNotOptimize(total);
    state.PauseTiming();
    forms.Reset();
    page.reset();
    state.ResumeTiming();
  }
  CountPerField(state);
}
BENCHMARK(BM_FieldsByName)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_OneLargeFile(benchmark::State& state) {
  std::string content(static_cast<size_t>(state.range(0)), 'x');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131);
  const std::string bytes = testing::MultipartBody().Field("note", "hello").File("f", "big.bin", content).Build();
  for (auto _ : state) {
    testing::UploadPage page(bytes);
    page.up->put_ID(u"bench");
    if (page.up->ReadDatas() != kTrue || page.files()->get_Count() != 1) state.SkipWithError("parse");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_OneLargeFile)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// The console's report, and the cost of a field by benchmark and number of fields (the
// cheapest of repeated runs).
class FieldCosts : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto per_field = run.counters.find("per_field");
      if (run.run_type != Run::RT_Iteration || run.error_occurred || per_field == run.counters.end()) continue;
      const int64_t fields = std::stoll(run.run_name.args);
      const double ns = per_field->second.value * 1e9;
      auto [at, fresh] = costs[run.run_name.function_name].emplace(fields, ns);
      if (!fresh && ns < at->second) at->second = ns;
    }
  }
  std::map<std::string, std::map<int64_t, double>> costs;
};

void Target(const char* what, double got, const char* op, double want) {
  const bool met = op[0] == '>' ? got >= want : got <= want;
  std::printf("%s: %.2f (target %s %.2f): %s\n", what, got, op, want, met ? "met" : "NOT met");
}

}  // namespace
}  // namespace dorvak

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  dorvak::FieldCosts reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto Show = [](const char* what, const std::map<int64_t, double>& costs) {
    if (costs.empty()) return;
    std::printf("\n%s\nfields\tns per field\tagainst the fewest\n", what);
    for (const auto& [fields, ns] : costs) {
      std::printf("%lld\t%.0f\t%.2f\n", static_cast<long long>(fields), ns, ns / costs.begin()->second);
    }
    const auto small = costs.find(20000);
    const auto large = costs.find(200000);
    if (small != costs.end()) dorvak::Target("20,000 fields: million parts per second", 1e3 / small->second, ">=", 2);
    if (small != costs.end() && large != costs.end()) {
      dorvak::Target("200,000 fields: cost of a field / its cost at 20,000", large->second / small->second, "<=", 1.2);
    }
  };
  Show("ReadDatas from end to end (BM_SmallFields)", reporter.costs["BM_SmallFields"]);
  Show("ReadForm alone (BM_ParseFields)", reporter.costs["BM_ParseFields"]);
  const auto& by_name = reporter.costs["BM_FieldsByName"];
  if (by_name.count(20000) && by_name.count(200000)) {
    std::printf("\nReadForm and every value by its name (BM_FieldsByName): %.0f ns a field at 20,000, %.0f at "
                "200,000 (%.2fx)\n", by_name.at(20000), by_name.at(200000), by_name.at(200000) / by_name.at(20000));
  }
  return 0;
}
