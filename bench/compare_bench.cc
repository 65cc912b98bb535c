// The component's own work beside the limits it is measured against, in one run: the
// parse of a body already in memory (one 64 MiB file against memmem finding its delimiter;
// 20,000 small fields), and ReadDatas at 3096-byte deliveries against filling a fresh
// zeroed buffer with memcpy in the same pieces. bench/compare runs it next to busboy and
// prints the ratios.
//
// The host here is a lean one in memory (a request that hands out its body by BinaryRead
// or, as dorvak-host does, straight into the reader's memory; a session that keeps the
// last value under each key), so that what is timed is the component's work, not a test
// fixture's bookkeeping.
//   compare_bench --write-bodies=DIR   writes the two bodies, for the peers to parse
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "platform/asp/intrinsics.h"
#include "platform/automation/object.h"
#include "tests/fixtures/multipart_body.h"
#include "upload/engine/upload_object.h"

namespace dorvak {
namespace {

constexpr size_t kLargeFile = 64 << 20;
constexpr int kFieldCount = 20000;

const TypeInfo& NoMembers() {
  static const TypeInfo info{u"LeanHostObject", Guid{}, {}};
  return info;
}

struct LeanState {
  std::string body;
  size_t at = 0;
  std::map<Text, Variant> values;
};

class LeanVariables final : public DispatchImpl<LeanVariables, asp::RequestDictionary> {
 public:
  static const TypeInfo& Type() { return NoMembers(); }
  Status get_Item(const Variant&, Variant* out) noexcept override {
    return Capture([&] { *out = Variant(Text(u"/srv/site/")); });
  }
};

class LeanRequest final : public DispatchImplWith<LeanRequest, asp::Request, asp::RequestReadInto> {
 public:
  static const TypeInfo& Type() { return NoMembers(); }
  explicit LeanRequest(LeanState& s) : s_(s) {}
  Status get_TotalBytes(Long* out) noexcept override {
    *out = static_cast<Long>(s_.body.size());
    return Status::Ok();
  }
  Status BinaryRead(Variant* count, Variant* out) noexcept override {
    return Capture([&] { *out = Variant(ByteString::Copy(Deliver(count, SIZE_MAX))); });
  }
  Status BinaryReadInto(Variant* count, uint8_t* out, size_t room) noexcept override {
    return Capture([&] {
      std::string_view bytes = Deliver(count, room);
      std::memcpy(out, bytes.data(), bytes.size());
    });
  }
  Status get_ServerVariables(Ref<asp::RequestDictionary>* out) noexcept override {
    return Capture([&] { *out = MakeRef<LeanVariables>(); });
  }

 private:
  std::string_view Deliver(Variant* count, size_t room) {
    const size_t asked = static_cast<size_t>(std::max<Long>(count->Deref().ToLong(), 0));
    const size_t n = std::min({asked, room, s_.body.size() - s_.at});
    std::string_view bytes = std::string_view(s_.body).substr(s_.at, n);
    s_.at += n;
    count->Deref() = Variant(static_cast<Long>(n));
    return bytes;
  }

  LeanState& s_;
};

class LeanContents final : public DispatchImpl<LeanContents, asp::SessionContents> {
 public:
  static const TypeInfo& Type() { return NoMembers(); }
  explicit LeanContents(LeanState& s) : s_(s) {}
  Status Remove(const Variant& key) noexcept override {
    return Capture([&] { s_.values.erase(key.ToText()); });
  }

 private:
  LeanState& s_;
};

class LeanSession final : public DispatchImpl<LeanSession, asp::Session> {
 public:
  static const TypeInfo& Type() { return NoMembers(); }
  explicit LeanSession(LeanState& s) : s_(s) {}
  Status get_Value(const Text& key, Variant* out) noexcept override {
    return Capture([&] {
      auto hit = s_.values.find(key);
      *out = hit == s_.values.end() ? Variant() : hit->second;
    });
  }
  Status put_Value(const Text& key, const Variant& value) noexcept override {
    return Capture([&] { s_.values[key] = value; });
  }
  Status get_Contents(Ref<asp::SessionContents>* out) noexcept override {
    return Capture([&] { *out = MakeRef<LeanContents>(s_); });
  }

 private:
  LeanState& s_;
};

class LeanContext final : public DispatchImpl<LeanContext, asp::ScriptingContext> {
 public:
  static const TypeInfo& Type() { return NoMembers(); }
  explicit LeanContext(LeanState& s) : s_(s) {}
  Status get_Request(Ref<asp::Request>* out) noexcept override {
    return Capture([&] { *out = MakeRef<LeanRequest>(s_); });
  }
  Status get_Session(Ref<asp::Session>* out) noexcept override {
    return Capture([&] { *out = MakeRef<LeanSession>(s_); });
  }

 private:
  LeanState& s_;
};

// An UpLoad that has had its page-start hook on a lean host holding `body`.
struct LeanPage {
  explicit LeanPage(const std::string& body) {
    state.body = body;
    Variant context(Ref<Dispatch>(MakeRef<LeanContext>(state)));
    up->OnStartPage(&context);
  }
  LeanState state;
  Ref<upload::UpLoad> up = MakeRef<upload::UpLoad>();
};

const std::string& LargeFileBody() {
  static const std::string body = [] {
    std::string content(kLargeFile, '\0');
    uint32_t x = 2463534242u;
    for (char& c : content) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      c = static_cast<char>(x);
    }
    return testing::MultipartBody().Field("note", "hello").File("f", "big.bin", content).Build();
  }();
  return body;
}

const std::string& FieldsBody() {
  static const std::string body = [] {
    testing::MultipartBody b;
    for (int i = 0; i < kFieldCount; ++i) b.Field("field" + std::to_string(i), "value of " + std::to_string(i));
    return b.Build();
  }();
  return body;
}

// The body as Datas holds it after ReadDatas: total + 1 bytes, the last a zero.
std::shared_ptr<ByteBuffer> AsDatas(const std::string& body) {
  auto datas = std::make_shared<ByteBuffer>(body.size() + 1);
  std::memcpy(datas->data(), body.data(), body.size());
  return datas;
}

// The parser alone, on Datas already in memory.
void Parse(benchmark::State& state, const std::string& body, Long parts) {
  const auto datas = AsDatas(body);
  for (auto _ : state) {
    state.PauseTiming();
    auto page = std::make_unique<LeanPage>(std::string());
    page->up->TakeDatas(datas);
    state.ResumeTiming();
    page->up->ReadForm();
    if (page->up->get_Forms()->get_Count() + page->up->get_Files()->get_Count() != parts) state.SkipWithError("parse");
    state.PauseTiming();
    page.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
  state.counters["parts_per_second"] = benchmark::Counter(static_cast<double>(state.iterations() * parts),
                                                          benchmark::Counter::kIsRate);
}

void BM_ParseLargeFile(benchmark::State& state) { Parse(state, LargeFileBody(), 2); }
BENCHMARK(BM_ParseLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// What any parser must do at least: find the delimiter that ends the file.
void BM_MemmemLargeFile(benchmark::State& state) {
  const auto datas = AsDatas(LargeFileBody());
  // The delimiter as the body's first line gives it, which is what the parser looks for.
  const std::string delimiter = "--" + testing::MultipartBody().boundary();
  for (auto _ : state) {
    const uint8_t* at = datas->data();
    const uint8_t* end = at + datas->size();
    int found = 0;
    while (const void* hit = memmem(at, static_cast<size_t>(end - at), delimiter.data(), delimiter.size())) {
      ++found;
      at = static_cast<const uint8_t*>(hit) + delimiter.size();
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(LargeFileBody().size()));
}
BENCHMARK(BM_MemmemLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseFields(benchmark::State& state) { Parse(state, FieldsBody(), kFieldCount); }
BENCHMARK(BM_ParseFields)->Unit(benchmark::kMillisecond)->UseRealTime();

// ReadDatas from end to end with the progress record kept (ID set), and no parse to
// speak of: the body is one file.
void BM_ReadDatas(benchmark::State& state) {
  const std::string& body = LargeFileBody();
  for (auto _ : state) {
    state.PauseTiming();
    auto page = std::make_unique<LeanPage>(body);
    page->up->put_ID(u"bench");
    state.ResumeTiming();
    if (page->up->ReadDatas() != kTrue) state.SkipWithError("read");
    state.PauseTiming();
    page.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ReadDatas)->Unit(benchmark::kMillisecond)->UseRealTime();

// The limit: a fresh zeroed buffer of the same size filled by memcpy in 3096-byte pieces.
void BM_MemcpyLimit(benchmark::State& state) {
  const std::string& body = LargeFileBody();
  for (auto _ : state) {
    auto* buffer = static_cast<char*>(std::calloc(body.size() + 1, 1));
    for (size_t at = 0; at < body.size(); at += upload::UpLoad::kChunkSize) {
      std::memcpy(buffer + at, body.data() + at, std::min<size_t>(upload::UpLoad::kChunkSize, body.size() - at));
    }
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
    state.PauseTiming();
    std::free(buffer);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_MemcpyLimit)->Unit(benchmark::kMillisecond)->UseRealTime();

bool WriteBodies(const std::string& folder) {
  std::ofstream(folder + "/large-file.body", std::ios::binary) << LargeFileBody();
  std::ofstream(folder + "/fields.body", std::ios::binary) << FieldsBody();
  std::ofstream(folder + "/boundary") << testing::MultipartBody().boundary();
  return static_cast<bool>(std::ifstream(folder + "/boundary"));
}

}  // namespace
}  // namespace dorvak

int main(int argc, char** argv) {
  constexpr std::string_view kWrite = "--write-bodies=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(kWrite)) {
    return dorvak::WriteBodies(std::string(std::string_view(argv[1]).substr(kWrite.size()))) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
