#include "total.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "digits.hpp"
#include "temp_dir.hpp"

namespace {

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

TEST(LineValue, ReadsTheDigitsAsTensAndUnits) {
  EXPECT_EQ(line_value('2', '1'), 21U);
  EXPECT_EQ(line_value('0', '5'), 5U);
  EXPECT_EQ(line_value('0', '0'), 0U);
  EXPECT_EQ(line_value('9', '9'), 99U);
  EXPECT_EQ(line_value('9', '0'), 90U);
}

using LineValuesOfAFile = TempDirTest;

TEST_F(LineValuesOfAFile, GivesOneValuePerLineInFileOrder) {
  const DataFile data = get_data(write_file("data.txt", "twone\nzero5\n\na7b"));
  EXPECT_EQ(line_values(digit_word_table(), data), (LineValues{21, 5, 0, 77}));
}

struct SumCase {
  LineValues values;
  std::uint32_t total;
};

class SumLineValues : public ::testing::TestWithParam<SumCase> {};

TEST_P(SumLineValues, AddsInOrder) {
  EXPECT_EQ(sum_line_values(GetParam().values), GetParam().total);
}

INSTANTIATE_TEST_SUITE_P(Sums, SumLineValues,
                         ::testing::Values(SumCase{{}, 0}, SumCase{{0}, 0}, SumCase{{21, 5, 0}, 26},
                                           SumCase{{kMax}, kMax}, SumCase{{kMax - 99, 99}, kMax},
                                           SumCase{{kMax - 10, 0, 10}, kMax}));

TEST(SumLineValuesDeathTest, FailsInsteadOfWrappingAround) {
  EXPECT_EXIT(sum_line_values({kMax - 10, 11}), ::testing::ExitedWithCode(101),
              ::testing::StrEq("attempt to add with overflow\n"));
  EXPECT_EXIT(sum_line_values({kMax, 1, 0}), ::testing::ExitedWithCode(101),
              ::testing::StrEq("attempt to add with overflow\n"));
}

TEST(TotalLine, HasTheFixedShapeAndPlainDecimal) {
  EXPECT_EQ(total_line(0), "## TOTAL: 0 ##\n");
  EXPECT_EQ(total_line(26), "## TOTAL: 26 ##\n");
  EXPECT_EQ(total_line(1000000), "## TOTAL: 1000000 ##\n");
  EXPECT_EQ(total_line(kMax), "## TOTAL: 4294967295 ##\n");
}

}  // namespace
