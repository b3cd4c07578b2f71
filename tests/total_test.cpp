#include "total.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

TEST(CheckedTotal, KeepsEverySumUpToTheLargest) {
  for (const std::uint64_t sum : {std::uint64_t{0}, std::uint64_t{26}, std::uint64_t{kMax}}) {
    EXPECT_EQ(checked_total(sum), sum);
  }
}

TEST(CheckedTotalDeathTest, FailsInsteadOfWrappingAround) {
  // One past the largest, and far past it, where wrapping round would give a
  // small total.
  for (const std::uint64_t sum : {std::uint64_t{kMax} + 1, 2 * std::uint64_t{kMax} + 2}) {
    EXPECT_EXIT(checked_total(sum), ::testing::ExitedWithCode(101),
                ::testing::StrEq("attempt to add with overflow\n"));
  }
}

TEST(TotalLine, HasTheFixedShapeAndPlainDecimal) {
  EXPECT_EQ(total_line(0), "## TOTAL: 0 ##\n");
  EXPECT_EQ(total_line(26), "## TOTAL: 26 ##\n");
  EXPECT_EQ(total_line(1000000), "## TOTAL: 1000000 ##\n");
  EXPECT_EQ(total_line(kMax), "## TOTAL: 4294967295 ##\n");
}

// The blocks a write must add, where the file holds every block up to its
// end: none in the slack of its last block or over its bytes, one per block
// boundary crossed past it, none for the hole a write past the end leaves.
struct BlocksCase {
  std::uint64_t size;
  std::uint64_t at;
  std::uint64_t bytes;
  std::uint64_t block;
  std::uint64_t added;
};

TEST(BlocksAddedByWrite, CountsOnlyTheWritesBlocksPastTheLastOne) {
  const std::vector<BlocksCase> cases = {
      {0, 0, 16, 4096, 1},         // an empty file has no block yet
      {0, 0, 0, 4096, 0},          // and a write of nothing needs none
      {4080, 4080, 16, 4096, 0},   // fills the last block's slack exactly
      {4090, 4090, 16, 4096, 1},   // runs over into the next block
      {4096, 4096, 16, 4096, 1},   // the last block is full
      {4096, 8190, 16, 4096, 2},   // past the end, across a boundary
      {4096, 40000, 16, 4096, 1},  // far past the end: the hole stays one
      {100, 4090, 16, 4096, 1},    // past the end, from within the last block
      {0, 4090, 16, 4096, 2},      // past the end of an empty file, across a boundary
      {10000, 100, 16, 4096, 0},   // over the file's own bytes
      {4100, 4090, 16, 4096, 0},   // over its bytes and into its last block's slack
      {4100, 8190, 16, 4096, 1},   // from the last block's slack into a new one
      {0, 0, 1000, 512, 2},        // small blocks, several of them
      {1000, 1000, 1000, 512, 2},  // from the slack of the second into two more
  };
  for (const BlocksCase& c : cases) {
    EXPECT_EQ(blocks_added_by_write(c.size, c.at, c.bytes, c.block), c.added)
        << "size " << c.size << ", at " << c.at << ", " << c.bytes << " bytes in blocks of "
        << c.block;
  }
}

}  // namespace
