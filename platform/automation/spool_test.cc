// Filling a buffer with spool::Filler: through the spool file for a buffer spooled in the
// folder (pieces gathered a stretch at a time, a piece larger than a stretch in place, a
// jump in the offsets), in place for any other; the same bytes either way. A spool file let go of
// serves a later body, and reads as zeros there.
#include "platform/automation/spool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/automation/byte_string.h"
#include "tests/fixtures/temp_dir.h"

namespace dorvak::spool {
namespace {

struct Piece {
  size_t offset;
  size_t size;
};

// Every piece filled with bytes that name their offset; what no piece covers stays zero.
std::vector<uint8_t> Fill(ByteBuffer& buffer, const std::vector<Piece>& pieces) {
  std::vector<uint8_t> want(buffer.size(), 0);
  Filler filler(buffer.data(), buffer.size());
  for (const Piece& p : pieces) {
    uint8_t* room = filler.Room(p.offset, p.size);
    for (size_t i = 0; i < p.size; ++i) room[i] = want[p.offset + i] = static_cast<uint8_t>((p.offset + i) * 7 + 1);
    filler.Filled(p.size);
  }
  filler.Finish();
  return want;
}

// Whether `pooled` spool files stand ready within a few seconds (the reaper zeroes a file
// before it joins the pool).
bool PoolReaches(size_t pooled) {
  for (int i = 0; i < 500 && PooledFiles() != pooled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return PooledFiles() == pooled;
}

TEST(FillerTest, AFilledBufferHoldsItsPiecesWhereverItLives) {
  testing::TempDir folder;
  const size_t before = Threshold();
  const std::string before_folder = Folder();
  Configure(0, folder.path());
  constexpr size_t kSize = (3 << 20) + 17;
  std::vector<Piece> pieces;
  for (size_t at = 0; at < (1 << 20) + 5000; at += 3096) pieces.push_back({at, 3096});  // across a stretch
  const size_t after_small = pieces.back().offset + 3096;
  pieces.push_back({after_small, (3 << 19)});             // larger than a stretch
  pieces.push_back({after_small + (3 << 19) + 100, 10});  // past a gap left as zeros
  pieces.push_back({after_small + (3 << 19) + 110, 20});
  pieces.push_back({kSize - 1, 1});
  // Through the file: one of the folder, a new one in memory; in place: a pooled one in
  // memory (its pages all there), and memory that is not spooled.
  enum class Where { kFolder, kNewInMemory, kPooledInMemory, kMemory };
  for (Where where : {Where::kFolder, Where::kNewInMemory, Where::kPooledInMemory, Where::kMemory}) {
    SCOPED_TRACE(static_cast<int>(where));
    KeepInMemoryAtMost(where == Where::kFolder ? 0 : kOff);
    if (where == Where::kPooledInMemory) {
      {
        Scope scope;
        ByteBuffer let_go(kSize);
      }
      for (int i = 0; i < 500 && PooledFiles() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_GT(PooledFiles(), 0u);
    }
    std::optional<Scope> scope;
    if (where != Where::kMemory) scope.emplace();
    ByteBuffer buffer(kSize);
    scope.reset();
    bool in_place = false;
    ASSERT_EQ(Locate(buffer.data(), buffer.size(), nullptr, nullptr, &in_place), where != Where::kMemory);
    EXPECT_EQ(in_place, where == Where::kPooledInMemory);
    EXPECT_EQ(Filler(buffer.data(), buffer.size()).InPlace(), where == Where::kPooledInMemory || where == Where::kMemory);
    const std::vector<uint8_t> want = Fill(buffer, pieces);
    EXPECT_TRUE(std::memcmp(buffer.data(), want.data(), kSize) == 0);
  }
  KeepInMemoryAtMost(kOff);
  Configure(before, before_folder);
}

TEST(PoolTest, ASpoolFileLetGoOfServesLaterBodiesAsZeros) {
  testing::TempDir folder;
  const size_t before = Threshold();
  const std::string before_folder = Folder();
  Configure(0, folder.path());
  constexpr size_t kSize = (2 << 20) + 4097;
  auto spooled = [](size_t size) {
    Scope scope;
    return std::make_unique<ByteBuffer>(size);
  };
  auto buffer = spooled(kSize);
  ASSERT_TRUE(Locate(buffer->data(), buffer->size()));
  Fill(*buffer, {{0, kSize}});
  buffer.reset();
  ASSERT_TRUE(PoolReaches(1));
  // Smaller than the pooled file, then larger (the file grows); each a body's bytes before.
  for (size_t size : {kSize / 2, kSize * 2}) {
    SCOPED_TRACE(size);
    buffer = spooled(size);
    EXPECT_EQ(PooledFiles(), 0u);
    ASSERT_TRUE(Locate(buffer->data(), buffer->size()));
    const std::vector<uint8_t> zeros(size, 0);
    EXPECT_TRUE(std::memcmp(buffer->data(), zeros.data(), size) == 0);
    const std::vector<uint8_t> want = Fill(*buffer, {{0, size}});
    EXPECT_TRUE(std::memcmp(buffer->data(), want.data(), size) == 0);
    buffer.reset();
    ASSERT_TRUE(PoolReaches(1));
  }
  // Another folder does not take files of the one before.
  testing::TempDir other;
  Configure(0, other.path());
  EXPECT_EQ(PooledFiles(), 0u);
  Configure(before, before_folder);
}

}  // namespace
}  // namespace dorvak::spool
