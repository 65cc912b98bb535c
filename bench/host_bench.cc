// dorvak-host end to end over loopback: a progress poll, a small upload, and a large one.
// Each request is a new connection, as the test client makes them.
#include <benchmark/benchmark.h>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/host/site.h"

namespace dorvak::testing {
namespace {

struct Host {
  TestSite site;
  HostProcess process{{"--root", site.root(), "--state-dir", site.state()}};
};

Host& Shared() {
  static Host host;
  return host;
}

void BM_ProgressPoll(benchmark::State& state) {
  Host& host = Shared();
  std::string cookie = CookieOf(Get(host.process.port(), "/session-set.asp"));
  for (auto _ : state) {
    if (Get(host.process.port(), "/progress.asp?id=bench", cookie).status != 200) state.SkipWithError("poll");
  }
}
BENCHMARK(BM_ProgressPoll)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Upload(benchmark::State& state) {
  Host& host = Shared();
  std::string body = MultipartBody("AB").Field("note", "n").File("f", "b.bin", std::string(state.range(0), 'u')).Build();
  for (auto _ : state) {
    if (Post(host.process.port(), "/upload.asp", body, MultipartType("AB")).status != 200) state.SkipWithError("upload");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_Upload)->Arg(1 << 10)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace dorvak::testing

BENCHMARK_MAIN();
