/*
 * Pins down the limit at which a 64-bit sum no longer fits a 32-bit total, and the exact text of
 * the printed line.
 */
#include "total.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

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

}  // namespace
