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

// The file's lines change after the load has counted them, before the line
// pass reads them: each run must keep to the stretch of values the counts gave
// it and the run must end as for any file changed while it was read.
struct LineChangeCase {
  const char* name;
  std::string_view written;  // written in place, keeping the size ...
  std::size_t at;            // ... at this offset
  LoadLimits limits;
};

class LineValuesOfAChangedFile : public TempDirTest,
                                 public ::testing::WithParamInterface<LineChangeCase> {};

TEST_P(LineValuesOfAChangedFile, FailsWithoutWritingPastItsRun) {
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
        line_values(table, data);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(101), ::testing::StrEq("failed to parse file\n"));
}

const std::string kLineFeeds(std::size_t{1} << 20, '\n');
const std::string kNoLineFeeds(std::size_t{1} << 20, 'x');

INSTANTIATE_TEST_SUITE_P(
    Changes, LineValuesOfAChangedFile,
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
