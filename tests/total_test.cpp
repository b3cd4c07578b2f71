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

// The sums are 2^32 and 2^33, both 0 when cut to 32 bits. The call ends the process, so it runs in
// a child whose exit code and standard error are matched.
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

// Where a write may fail part-way: across a page boundary, where the room
// for one page may be found and not for the next; and the blocks it touches,
// every one of which may be a hole.
struct SpanCase {
  std::uint64_t at;
  std::uint64_t bytes;
  std::uint64_t unit;  // the page, or the block
  bool one_page;
  std::uint64_t touched;
};

TEST(LineSpan, IsOnePageOnlyWithinOneAndCountsEveryBlockItTouches) {
  const std::vector<SpanCase> cases = {
      {0, 16, 4096, true, 1},       // at the start
      {4080, 16, 4096, true, 1},    // fills the page exactly
      {4081, 16, 4096, false, 2},   // one byte over into the next
      {4096, 16, 4096, true, 1},    // at the next page's start
      {8190, 24, 4096, false, 2},   // across a boundary far on
      {100, 0, 4096, true, 0},      // nothing written touches nothing
      {0, 1000, 512, false, 2},     // small blocks, several of them
      {1000, 1000, 512, false, 3},  // from inside one across two more
      {65535, 2, 65536, false, 2},  // large pages or blocks alike
  };
  for (const SpanCase& c : cases) {
    EXPECT_EQ(within_one_page(c.at, c.bytes, c.unit), c.one_page)
        << c.bytes << " bytes at " << c.at << " in units of " << c.unit;
    EXPECT_EQ(blocks_touched(c.at, c.bytes, c.unit), c.touched)
        << c.bytes << " bytes at " << c.at << " in units of " << c.unit;
  }
}

}  // namespace
