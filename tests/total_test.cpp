#include "total.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

using SumOfLineValues = TempDirTest;

TEST_F(SumOfLineValues, AddsTheValueOfEveryLine) {
  const DataFile data = get_data(write_file("data.txt", "twone\nzero5\n\na7b"));
  EXPECT_EQ(sum_of_line_values(digit_word_table(), data), 21U + 5U + 0U + 77U);
}

// Every slicing of the lines into runs, and so every way the work is shared
// among threads, gives the sum of one thread, with the digit words and with
// any other table.
TEST_F(SumOfLineValues, AnySlicingGivesTheSumOfOneThread) {
  std::mt19937_64 rng(23);
  static constexpr std::string_view kParts[] = {"x",     "4",    "\n",   "\n\n",    "\r\n",
                                                "twone", "nine", "eigh", "\xc3\xa9"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kParts) - 1);
  std::string text;
  while (text.size() < 3000) text += kParts[pick(rng)];
  const std::string path = write_file("data.txt", text);
  const std::vector<std::string> tables[] = {digit_word_table(), {"x", "nine", "4"}};
  for (const std::vector<std::string>& table : tables) {
    const std::uint64_t expected = reference_run_sum(table, text).sum;
    for (const std::size_t piece : {1, 2, 3, 5, 8, 13, 100, 0}) {
      for (const unsigned threads : {1U, 4U, 32U}) {
        const DataFile data = load_data(path, {0, piece, threads});
        ASSERT_EQ(sum_of_line_values(table, data), expected) << piece << " " << threads;
      }
    }
  }
}

// The file's lines change after the load has counted them, before the line
// pass reads them: the run must end as for any file changed while it was read.
struct LineChangeCase {
  const char* name;
  std::string_view written;  // written in place, keeping the size ...
  std::size_t at;            // ... at this offset
  LoadLimits limits;
};

class SumOfLineValuesOfAChangedFile : public TempDirTest,
                                      public ::testing::WithParamInterface<LineChangeCase> {};

TEST_P(SumOfLineValuesOfAChangedFile, FailsToParse) {
  constexpr std::size_t kSize = std::size_t{4} << 20;
  std::string text;
  while (text.size() < kSize) text += "12\n";
  const std::string path = write_file("data.txt", text);
  const std::vector<std::string> table = digit_word_table();
  EXPECT_EXIT(
      {
        const DataFile data = load_data(path, GetParam().limits);
        if (data.mapped_path.empty()) ::_exit(2);
        const int fd = ::open(path.c_str(), O_WRONLY);
        const std::string_view bytes = GetParam().written;
        if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(GetParam().at)) !=
            static_cast<ssize_t>(bytes.size())) {
          ::_exit(3);
        }
        ::close(fd);
        sum_of_line_values(table, data);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(101), ::testing::StrEq("failed to parse file\n"));
}

const std::string kLineFeeds(std::size_t{1} << 20, '\n');
const std::string kNoLineFeeds(std::size_t{1} << 20, 'x');

INSTANTIATE_TEST_SUITE_P(
    Changes, SumOfLineValuesOfAChangedFile,
    ::testing::Values(
        LineChangeCase{"MoreLinesOneThread", kLineFeeds, std::size_t{2} << 20, {0, 0, 1}},
        LineChangeCase{"MoreLinesManyThreads", kLineFeeds, std::size_t{2} << 20, {0, 4096, 8}},
        LineChangeCase{"MoreLinesInTheLastRun",
                       kLineFeeds,
                       (std::size_t{4} << 20) - kLineFeeds.size(),
                       {0, 65536, 16}},
        LineChangeCase{"FewerLinesOneThread", kNoLineFeeds, std::size_t{1} << 20, {0, 0, 1}},
        LineChangeCase{"FewerLinesManyThreads", kNoLineFeeds, std::size_t{1} << 20, {0, 4096, 8}}),
    [](const auto& test) { return std::string(test.param.name); });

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

}  // namespace
