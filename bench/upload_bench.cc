// ReadDatas from end to end on the in-memory host: many small fields (the cost must grow
// linearly with the number of parts) and one large file (bytes per second).
#include <benchmark/benchmark.h>

#include "tests/fixtures/multipart_body.h"
#include "tests/fixtures/upload_page.h"

namespace dorvak {
namespace {

void BM_SmallFields(benchmark::State& state) {
  testing::MultipartBody body;
  for (int64_t i = 0; i < state.range(0); ++i) body.Field("field" + std::to_string(i), "value" + std::to_string(i));
  const std::string bytes = body.Build();
  for (auto _ : state) {
    testing::UploadPage page(bytes);
    page.up->put_ID(u"bench");
    if (page.up->ReadDatas() != kTrue || page.forms()->get_Count() != state.range(0)) state.SkipWithError("parse");
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  // The time of one field: flat from the smallest count to the largest when the parse is
  // linear in fact, not only in its fitted curve.
  state.counters["per_field"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_SmallFields)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Arg(100000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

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

}  // namespace
}  // namespace dorvak

BENCHMARK_MAIN();
