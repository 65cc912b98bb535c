// Filling a buffer with spool::Filler: through the spool file for a spooled buffer (pieces
// gathered a stretch at a time, a piece larger than a stretch in place, a jump in the
// offsets), in place for any other; the same bytes either way.
#include "platform/automation/spool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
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
  for (bool spooled : {true, false}) {
    SCOPED_TRACE(spooled ? "spooled" : "in memory");
    std::optional<Scope> scope;
    if (spooled) scope.emplace();
    ByteBuffer buffer(kSize);
    scope.reset();
    ASSERT_EQ(Locate(buffer.data(), buffer.size()), spooled);
    const std::vector<uint8_t> want = Fill(buffer, pieces);
    EXPECT_TRUE(std::memcmp(buffer.data(), want.data(), kSize) == 0);
  }
  Configure(before, before_folder);
}

}  // namespace
}  // namespace dorvak::spool
