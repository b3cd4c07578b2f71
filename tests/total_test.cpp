#include "total.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "digits.hpp"
#include "reference_search.hpp"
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

// Every slicing of the lines into runs, and so every way the work is shared
// among threads, gives the values of one thread, each in its file-order place.
TEST_F(LineValuesOfAFile, AnySlicingGivesTheValuesInFileOrder) {
  const std::vector<std::string> table = digit_word_table();
  std::mt19937_64 rng(23);
  static constexpr std::string_view kParts[] = {"x",     "4",    "\n",   "\n\n",    "\r\n",
                                                "twone", "nine", "eigh", "\xc3\xa9"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kParts) - 1);
  std::string text;
  while (text.size() < 3000) text += kParts[pick(rng)];
  const std::string path = write_file("data.txt", text);
  LineValues expected;
  std::size_t begin = 0;
  for (std::size_t end = 0; end <= text.size(); ++end) {
    if (end < text.size() && text[end] != '\n') continue;
    const std::string_view line = std::string_view(text).substr(begin, end - begin);
    expected.push_back(static_cast<std::uint8_t>(
        line_value(reference_first_digit(table, line), reference_last_digit(table, line))));
    begin = end + 1;
  }
  for (const std::size_t piece : {1, 2, 3, 5, 8, 13, 100, 0}) {
    for (const unsigned threads : {1U, 4U, 32U}) {
      const DataFile data = load_data(path, {0, piece, threads});
      ASSERT_EQ(line_values(table, data), expected) << piece << " " << threads;
    }
  }
}

// The maximum in values of at most 99: this many 99s, and then what is left.
LineValues values_totalling(std::uint64_t total) {
  LineValues values(static_cast<std::size_t>(total / 99), 99);
  values.push_back(static_cast<std::uint8_t>(total % 99));
  return values;
}

// Built in the test, not with the parameters, which are copied several times.
struct SumCase {
  const char* name;
  LineValues values;
  std::uint64_t then_values_totalling;  // appended by `values_totalling`
  std::uint32_t total;
};

class SumLineValues : public ::testing::TestWithParam<SumCase> {};

TEST_P(SumLineValues, AddsInOrder) {
  LineValues values = GetParam().values;
  const LineValues padding = values_totalling(GetParam().then_values_totalling);
  values.insert(values.end(), padding.begin(), padding.end());
  EXPECT_EQ(sum_line_values(values), GetParam().total);
}

// Sums over many of the blocks that are added apart, up to the largest total.
INSTANTIATE_TEST_SUITE_P(Sums, SumLineValues,
                         ::testing::Values(SumCase{"None", {}, 0, 0}, SumCase{"Zero", {0}, 0, 0},
                                           SumCase{"Example", {21, 5, 0}, 0, 26},
                                           SumCase{"ManyBlocks", {7}, 3000000000, 3000000007},
                                           SumCase{"Maximum", {}, kMax, kMax}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SumLineValuesDeathTest, FailsInsteadOfWrappingAround) {
  LineValues one_more = values_totalling(kMax);
  one_more.push_back(1);
  EXPECT_EXIT(sum_line_values(one_more), ::testing::ExitedWithCode(101),
              ::testing::StrEq("attempt to add with overflow\n"));
  // Overflow far past the 32-bit range must not wrap round to a small total.
  const LineValues twice = values_totalling(2 * std::uint64_t{kMax} + 2);
  EXPECT_EXIT(sum_line_values(twice), ::testing::ExitedWithCode(101),
              ::testing::StrEq("attempt to add with overflow\n"));
}

TEST(TotalLine, HasTheFixedShapeAndPlainDecimal) {
  EXPECT_EQ(total_line(0), "## TOTAL: 0 ##\n");
  EXPECT_EQ(total_line(26), "## TOTAL: 26 ##\n");
  EXPECT_EQ(total_line(1000000), "## TOTAL: 1000000 ##\n");
  EXPECT_EQ(total_line(kMax), "## TOTAL: 4294967295 ##\n");
}

}  // namespace
