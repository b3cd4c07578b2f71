#include "digits.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guarded_text.hpp"
#include "kernels/choice.hpp"
#include "kernels/test_only.hpp"
#include "reference_search.hpp"
#include "supported_kernels.hpp"
#include "utf8.hpp"

namespace {

using namespace std::string_view_literals;

TEST(DigitWordTable, HoldsTheTenWordsInDigitOrder) {
  EXPECT_THAT(digit_word_table(), ::testing::ElementsAre("zero", "one", "two", "three", "four",
                                                         "five", "six", "seven", "eight", "nine"));
}

struct WordCase {
  std::string_view text;
  char digit;
};

class GetDigitFromStr : public ::testing::TestWithParam<WordCase> {};

TEST_P(GetDigitFromStr, MapsWholeDigitWordsOnly) {
  EXPECT_EQ(get_digit_from_str(GetParam().text), GetParam().digit);
}

INSTANTIATE_TEST_SUITE_P(
    Words, GetDigitFromStr,
    ::testing::Values(WordCase{"zero", '0'}, WordCase{"one", '1'}, WordCase{"two", '2'},
                      WordCase{"three", '3'}, WordCase{"four", '4'}, WordCase{"five", '5'},
                      WordCase{"six", '6'}, WordCase{"seven", '7'}, WordCase{"eight", '8'},
                      WordCase{"nine", '9'},
                      // Not digit words: case, extra or missing bytes, nothing at all.
                      WordCase{"Seven", '0'}, WordCase{"seven ", '0'}, WordCase{"sevenx", '0'},
                      WordCase{"seve", '0'}, WordCase{"", '0'}, WordCase{"NINE", '0'},
                      WordCase{"one\0"sv, '0'}, WordCase{"7", '0'}, WordCase{"ten", '0'}));

struct LineCase {
  std::string_view line;
  char first;
  char last;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.line));
}

// A line's first and last digit by the head of a kernel's summary of it, as
// the searches take them: '0' for none.
struct HeadDigits {
  char first;
  char last;
};

HeadDigits head_digits(const DigitKernel& kernel, std::string_view line) {
  const EndDigits head = kernel.summary(line, line.size()).head;
  return {head.first != 0 ? head.first : '0', head.last != 0 ? head.last : '0'};
}

// The kernels from the fastest to the slowest, as the benchmarks measure them
// on the processors that run them (docs/performance.md): the event stream
// first, then the widest vectors, BMI2's deposit or extract before its
// absence.
constexpr std::array<std::string_view, 15> kFastestFirst = {
    "avx512_vbmi2", "avx512",
    "avx2_events",  "avx2_events_shuffle",
    "avx2_bmi2",    "avx2",
    "ssse3",        "neon",
    "portable16",   "portable16_reversed",
    "portable32",   "portable32_reversed",
    "portable64",   "portable64_reversed",
    "scalar",
};

std::size_t speed_rank(const DigitKernel& kernel) {
  const auto* const found = std::find(kFastestFirst.begin(), kFastestFirst.end(), kernel.name);
  EXPECT_NE(found, kFastestFirst.end()) << kernel.name << " is not ranked by speed here";
  return static_cast<std::size_t>(found - kFastestFirst.begin());
}

// Of every kernel this build has, the program's own and those only the tests
// run, the program uses the fastest that this processor supports; and that
// kernel's summaries are those of the scalar reference, which every other
// kernel is held to as well.
TEST(KernelChoice, UsesTheFastestKernelThisProcessorRuns) {
  const DigitKernel& chosen = chosen_digit_kernel();
  ASSERT_TRUE(chosen.supported()) << chosen.name;
  EXPECT_TRUE(program_may_choose(chosen)) << chosen.name;
  const std::vector<DigitKernel> runnable = supported_kernels();
  ASSERT_FALSE(runnable.empty());
  const DigitKernel& fastest = *std::min_element(
      runnable.begin(), runnable.end(),
      [](const DigitKernel& a, const DigitKernel& b) { return speed_rank(a) < speed_rank(b); });
  EXPECT_STREQ(chosen.name, fastest.name);
  EXPECT_EQ(std::count_if(runnable.begin(), runnable.end(),
                          [&](const DigitKernel& kernel) {
                            return std::string_view(kernel.name) == chosen.name;
                          }),
            1)
      << "the tables run every supported kernel, the chosen one once";
  const std::string text = "twone\n" + std::string(70, 'x') + "eightwo\n3\xc3\xa9nine\n\nsix7";
  for (std::size_t end = 0; end <= text.size(); ++end) {
    const LineSummary got = chosen.summary(text, end);
    const LineSummary want = summary_scalar(text, end);
    ASSERT_EQ(sum_of_lines(got), sum_of_lines(want)) << end;
    ASSERT_EQ(got.line_feeds, want.line_feeds) << end;
    ASSERT_EQ(got.ascii, want.ascii) << end;
  }
}

class LineDigits : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineDigits, FindsFirstAndLastDigit) {
  const std::vector<std::string> table = digit_word_table();
  EXPECT_EQ(get_first_digit(table, GetParam().line), GetParam().first);
  EXPECT_EQ(get_last_digit(table, GetParam().line), GetParam().last);
  GuardedText guarded(GetParam().line.size());
  for (const DigitKernel& kernel : supported_kernels()) {
    for (const std::string_view line :
         {guarded.after_guard(GetParam().line), guarded.before_guard(GetParam().line)}) {
      const HeadDigits head = head_digits(kernel, line);
      EXPECT_EQ(head.first, GetParam().first) << kernel.name;
      EXPECT_EQ(head.last, GetParam().last) << kernel.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, LineDigits,
    ::testing::Values(LineCase{"twone", '2', '1'}, LineCase{"zero5", '0', '5'},
                      LineCase{"a7b", '7', '7'}, LineCase{"", '0', '0'}, LineCase{"abc", '0', '0'},
                      LineCase{"One", '0', '0'}, LineCase{"sixteen", '6', '6'},
                      LineCase{"nineight", '9', '8'}, LineCase{"8eightwo", '8', '2'},
                      LineCase{"1oneight", '1', '8'}, LineCase{"oneight1", '1', '1'},
                      LineCase{"ninezero", '9', '0'}, LineCase{"3\r", '3', '3'},
                      LineCase{"x8twone", '8', '1'}));

INSTANTIATE_TEST_SUITE_P(
    Overlaps, LineDigits,
    ::testing::Values(LineCase{"eightwo", '8', '2'}, LineCase{"twoneight", '2', '8'},
                      LineCase{"threeight", '3', '8'}, LineCase{"sevenine", '7', '9'},
                      LineCase{"zerone", '0', '1'}, LineCase{"fiveight", '5', '8'},
                      LineCase{"oneone", '1', '1'}, LineCase{"xxtwonexx", '2', '1'}));

// A word at offset 0 still wins the last search, which starts with its best
// offset at 0; numerals alone and words alone each decide both ends.
INSTANTIATE_TEST_SUITE_P(OneKindOnly, LineDigits,
                         ::testing::Values(LineCase{"one", '1', '1'}, LineCase{"onexyz", '1', '1'},
                                           LineCase{"fourx", '4', '4'}, LineCase{"nine", '9', '9'},
                                           LineCase{"12345", '1', '5'}, LineCase{"0", '0', '0'},
                                           LineCase{"x0y0z", '0', '0'}, LineCase{"90", '9', '0'},
                                           LineCase{"5fivesix", '5', '6'},
                                           LineCase{"six5", '6', '5'}, LineCase{"fiv5e", '5', '5'},
                                           LineCase{"nin", '0', '0'}, LineCase{"on e", '0', '0'},
                                           LineCase{"ZERO", '0', '0'}));

// Only the bytes '0'..'9' are numerals; other bytes, multi-byte characters,
// carriage returns and NUL are ordinary text, and offsets count bytes.
INSTANTIATE_TEST_SUITE_P(
    Bytes, LineDigits,
    ::testing::Values(LineCase{"\u0663", '0', '0'},  // ARABIC-INDIC DIGIT THREE
                      LineCase{"\uFF11", '0', '0'},  // FULLWIDTH DIGIT ONE
                      LineCase{"é2é", '2', '2'}, LineCase{"€one€4", '1', '4'},
                      LineCase{"téwo", '0', '0'}, LineCase{"two\0three"sv, '2', '3'},
                      LineCase{"\0"sv, '0', '0'}, LineCase{"\0005\0"sv, '5', '5'},
                      LineCase{"five\r", '5', '5'}, LineCase{"\r", '0', '0'},
                      LineCase{"\uFEFF7", '7', '7'}, LineCase{"/:", '0', '0'}));

// The searches read their words from the table they are given, in its order,
// and turn a found word into a digit by its spelling.
TEST(LineDigitsWithTable, RecogniseOnlyTheTablesWords) {
  const std::vector<std::string> without_two = {"zero", "one", "three"};
  EXPECT_EQ(get_first_digit(without_two, "two1three"), '1');
  EXPECT_EQ(get_last_digit(without_two, "one2two"), '2');

  const std::vector<std::string> empty;
  EXPECT_EQ(get_first_digit(empty, "one2three4five"), '2');
  EXPECT_EQ(get_last_digit(empty, "one2three4five"), '4');
  EXPECT_EQ(get_last_digit(empty, "nine"), '0');
}

// Tables that are almost the ten digit words must not be taken for them.
TEST(LineDigitsWithTable, NearlyTheDigitWordsAreAnotherTable) {
  std::vector<std::string> changed = digit_word_table();
  changed[9] = "ninE";
  EXPECT_EQ(get_first_digit(changed, "nine"), '0');
  EXPECT_EQ(get_last_digit(changed, "nine"), '0');

  // The fifth letter of a long word, and the third of a short one.
  for (const auto& [entry, spelling] : {std::pair<std::size_t, const char*>{7, "seveN"},
                                        std::pair<std::size_t, const char*>{1, "onE"}}) {
    std::vector<std::string> misspelt = digit_word_table();
    misspelt[entry] = spelling;
    const std::string word = digit_word_table()[entry];
    EXPECT_EQ(get_first_digit(misspelt, word), '0') << spelling;
    EXPECT_EQ(get_last_digit(misspelt, word), '0') << spelling;
  }

  std::vector<std::string> longer = digit_word_table();
  longer.emplace_back("ten");
  EXPECT_EQ(get_first_digit(longer, "ten5"), '0');  // "ten" is no digit word
  EXPECT_EQ(get_last_digit(longer, "5ten"), '0');

  std::vector<std::string> shorter = digit_word_table();
  shorter.pop_back();
  EXPECT_EQ(get_first_digit(shorter, "nine"), '0');
}

// No line of a file holds a line feed, but a text handed to the searches may:
// with the ten digit words as with any table it is one text, searched whole.
TEST(LineDigitsWithTable, SearchATextWithLineFeedsWhole) {
  for (const std::vector<std::string>& table :
       {digit_word_table(), std::vector<std::string>{"one", "nine"}}) {
    EXPECT_EQ(get_first_digit(table, "x\n\nnine\n5"), '9');
    EXPECT_EQ(get_last_digit(table, "one\n5x\n"), '5');
    EXPECT_EQ(get_first_digit(table, "on\ne"), '0');
  }
}

TEST(LineDigitsWithTable, MapWordsBySpellingNotPosition) {
  const std::vector<std::string> reversed = {"nine", "eight", "seven", "six", "five",
                                             "four", "three", "two",   "one", "zero"};
  EXPECT_EQ(get_first_digit(reversed, "xtwone"), '2');
  EXPECT_EQ(get_last_digit(reversed, "xtwone"), '1');
}

constexpr std::size_t kMostPieces = 12;
constexpr std::size_t kLongestPiece = 9;  // "threeight"
constexpr std::size_t kLongestRandomLine = kMostPieces * kLongestPiece;

// The differential tests build lines from pieces that stress the search:
// whole words, their fragments and overlapping pairs, numerals, carriage
// returns, NUL and multi-byte characters.
std::string random_line(std::mt19937_64& rng) {
  // clang-format off
  static constexpr std::array<std::string_view, 40> kPieces = {
      "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
      "twone", "eightwo", "oneight", "threeight", "nineight", "sevenine", "zerone",
      "tw", "ne", "thre", "eigh", "ight", "seve", "ni", "fiv", "ze", "o", "e", "n", "t",
      "0", "5", "9", "x", "\r", "\0"sv, "é", "€", "😀", " "};
  // clang-format on
  std::uniform_int_distribution<std::size_t> piece_count(0, kMostPieces);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  std::string line;
  for (std::size_t n = piece_count(rng); n > 0; --n) line.append(kPieces[piece(rng)]);
  return line;
}

// Each line is searched flush against an inaccessible page on either side, so
// a read past either end of it faults. A kernel sampled in this build sees
// every eighth line.
TEST(LineDigitsDifferential, MatchTheLiteralSearchOnRandomLines) {
  const std::vector<std::string> table = digit_word_table();
  const std::vector<DigitKernel> kernels = supported_kernels();
  GuardedText guarded(kLongestRandomLine);
  std::mt19937_64 rng(20261221);
  for (int n = 0; n < 200000; ++n) {
    const std::string text = random_line(rng);
    for (const std::string_view line : {guarded.after_guard(text), guarded.before_guard(text)}) {
      const char first = reference_first_digit(table, line);
      const char last = reference_last_digit(table, line);
      ASSERT_EQ(get_first_digit(table, line), first) << ::testing::PrintToString(text);
      ASSERT_EQ(get_last_digit(table, line), last) << ::testing::PrintToString(text);
      for (const DigitKernel& kernel : kernels) {
        if (sampled(kernel) && n % 8 != 0) continue;
        const HeadDigits head = head_digits(kernel, line);
        ASSERT_EQ(head.first, first) << kernel.name << " " << ::testing::PrintToString(text);
        ASSERT_EQ(head.last, last) << kernel.name << " " << ::testing::PrintToString(text);
      }
    }
  }
}

// Lines that cross the kernels' vectors and blocks (16, 32 and 64 bytes): one
// numeral, word or near-word at every offset of lines of the lengths around
// the block edges, in lines that otherwise hold letters that begin or end
// digit words; for a kernel sampled in this build, at the offsets the sample
// keeps.
TEST(LineDigitsDifferential, MatchTheLiteralSearchAcrossBlocks) {
  const std::vector<std::string> table = digit_word_table();
  const std::vector<DigitKernel> kernels = supported_kernels();
  std::vector<std::size_t> sizes;
  for (std::size_t size = 1; size <= 72; ++size) sizes.push_back(size);
  for (std::size_t size = 124; size <= 136; ++size) sizes.push_back(size);
  GuardedText guarded(sizes.back());
  static constexpr std::array<std::string_view, 5> kPieces = {"7", "one", "three", "eightwo",
                                                              "ninE"};
  for (const std::size_t size : sizes) {
    for (const char filler : {'x', 'e'}) {
      for (const std::string_view piece : kPieces) {
        for (std::size_t at = 0; at + piece.size() <= size; ++at) {
          std::string text(size, filler);
          text.replace(at, piece.size(), piece);
          for (const std::string_view line :
               {guarded.after_guard(text), guarded.before_guard(text)}) {
            const char first = reference_first_digit(table, line);
            const char last = reference_last_digit(table, line);
            ASSERT_EQ(get_first_digit(table, line), first) << ::testing::PrintToString(text);
            ASSERT_EQ(get_last_digit(table, line), last) << ::testing::PrintToString(text);
            for (const DigitKernel& kernel : kernels) {
              if (sampled(kernel) && !kept_in_sample(at)) continue;
              const HeadDigits head = head_digits(kernel, line);
              ASSERT_EQ(head.first, first) << kernel.name << " " << ::testing::PrintToString(text);
              ASSERT_EQ(head.last, last) << kernel.name << " " << ::testing::PrintToString(text);
            }
          }
        }
      }
    }
  }
}

// Tables other than the standard one: missing and repeated words, unknown
// words, words that begin with a numeral, and the empty word, which the
// word phases find at the start and at the end of every line.
TEST(LineDigitsDifferential, MatchTheLiteralSearchForAnyTable) {
  static constexpr std::array<std::string_view, 16> kWords = {
      "zero",  "one",  "two", "three", "four", "five", "six", "seven",
      "eight", "nine", "ten", "on",    "5x",   "0",    "",    "ight"};
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::size_t> table_size(0, 12);
  GuardedText guarded(kLongestRandomLine);
  std::uniform_int_distribution<std::size_t> word(0, kWords.size() - 1);
  for (int t = 0; t < 400; ++t) {
    std::vector<std::string> table;
    for (std::size_t n = table_size(rng); n > 0; --n) table.emplace_back(kWords[word(rng)]);
    for (int n = 0; n < 500; ++n) {
      const std::string text = random_line(rng);
      for (const std::string_view line : {guarded.after_guard(text), guarded.before_guard(text)}) {
        ASSERT_EQ(get_first_digit(table, line), reference_first_digit(table, line))
            << ::testing::PrintToString(text) << " table " << ::testing::PrintToString(table);
        ASSERT_EQ(get_last_digit(table, line), reference_last_digit(table, line))
            << ::testing::PrintToString(text) << " table " << ::testing::PrintToString(table);
      }
    }
  }
}

bool is_ascii(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char byte) { return (static_cast<unsigned char>(byte) & 0x80) != 0; });
}

// The join takes an end with a first digit to have a last one: {d, 0} would
// be worth about 2^64.
bool ends_are_whole(const LineSummary& summary) {
  return (summary.head.first == 0) == (summary.head.last == 0) &&
         (summary.tail.first == 0) == (summary.tail.last == 0);
}

// Every kernel of the build, so that one this processor cannot run is
// reported as skipped rather than left out.
class Summaries : public ::testing::TestWithParam<DigitKernel> {
 protected:
  void SetUp() override {
    if (!GetParam().supported()) {
      GTEST_SKIP() << "this processor lacks the instruction set of the " << GetParam().name
                   << " kernel";
    }
  }

  // `text` placed against an inaccessible page on either side, summarised
  // whole and cut in two at offsets near the block edges and the ends: the
  // first part's words run on into the second, whose words run on to the
  // guard page and no further.
  void expect_reference_sum(const std::string& text) {
    const TextSum expected = reference_text_sum(digit_word_table(), text);
    const auto summary = GetParam().summary;
    for (const std::string_view placed :
         {guarded_.after_guard(text), guarded_.before_guard(text)}) {
      const LineSummary whole = summary(placed, placed.size());
      ASSERT_EQ(whole.line_feeds + 1, expected.lines) << ::testing::PrintToString(text);
      ASSERT_EQ(sum_of_lines(whole), expected.sum) << ::testing::PrintToString(text);
      ASSERT_EQ(whole.ascii, is_ascii(text)) << ::testing::PrintToString(text);
      ASSERT_TRUE(ends_are_whole(whole)) << ::testing::PrintToString(text);
      for (const std::size_t cut : cuts(text.size())) {
        const LineSummary before = summary(placed, cut);
        const LineSummary after = summary(placed.substr(cut), placed.size() - cut);
        // The bytes past `end` that the first part's words read on into are
        // no part of its stretch.
        ASSERT_EQ(before.ascii, is_ascii(placed.substr(0, cut)))
            << ::testing::PrintToString(text) << " cut at " << cut;
        ASSERT_TRUE(ends_are_whole(before) && ends_are_whole(after))
            << ::testing::PrintToString(text) << " cut at " << cut;
        const LineSummary parts = joined(before, after);
        ASSERT_EQ(sum_of_lines(parts), expected.sum)
            << ::testing::PrintToString(text) << " cut at " << cut;
        ASSERT_EQ(parts.line_feeds + 1, expected.lines) << ::testing::PrintToString(text);
      }
    }
  }

  static std::vector<std::size_t> cuts(std::size_t size) {
    std::vector<std::size_t> at;
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                                  std::size_t{4}, std::size_t{5}, std::size_t{63}, std::size_t{64},
                                  std::size_t{65}, std::size_t{128}, size / 2}) {
      if (cut <= size) at.push_back(cut);
    }
    for (std::size_t back = 1; back <= 5 && back <= size; ++back) at.push_back(size - back);
    return at;
  }

  GuardedText guarded_{4096};
};

// Every digit word, overlap and numeral at every offset of the first blocks
// (those the sample keeps, for a kernel sampled in this build), alone on its
// line or with lines before and after it, so that it meets the block edges
// and line feeds from either side.
TEST_P(Summaries, FindEveryDigitAtEveryOffset) {
  static constexpr std::array<std::string_view, 25> kPieces = {
      "zero",    "one",     "two",       "three",    "four",     "five",     "six",
      "seven",   "eight",   "nine",      "0",        "5",        "9",        "twone",
      "eightwo", "oneight", "threeight", "nineight", "sevenine", "fiveight", "1two",
      "thre",    "ninE",    "sixteen",   "zer0"};
  for (const std::string_view piece : kPieces) {
    for (std::size_t at = 0; at <= 140; ++at) {
      if (sampled(GetParam()) && !kept_in_sample(at)) continue;
      for (const char filler : {'x', 'e', '\n'}) {
        std::string text(at, filler);
        text.append(piece);
        text.append(std::string(at % 7, filler == '\n' ? 'n' : filler));
        expect_reference_sum(text);
        expect_reference_sum(text + "\n" + std::string(at % 70, 'o') + "7");
      }
    }
  }
}

// Lines of every length from 0 to 200, runs of many of them, in random text;
// for a kernel sampled in this build, the lengths the sample keeps and every
// fifth text.
TEST_P(Summaries, MatchTheLiteralSearchOnLinesOfEveryLength) {
  std::mt19937_64 rng(2027);
  const bool sample = sampled(GetParam());
  for (std::size_t length = 0; length <= 200; ++length) {
    std::string text;
    for (int n = 0; n < 8; ++n) {
      std::string line = random_line(rng);
      line.resize(length, 'x');
      std::replace(line.begin(), line.end(), '\n', 'x');
      text += line;
      if (n != 7) text += '\n';
    }
    if (!sample || kept_in_sample(length)) expect_reference_sum(text.substr(0, 4096));
  }
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    while (text.size() < 300) text += random_line(rng) + "\n";
    text.pop_back();
    if (!sample || n % 5 == 0) expect_reference_sum(text);
  }
}

// Texts of up to 45 blocks, of lines from a few bytes (about three events a
// line) to hundreds with few digits, so that a kernel that takes blocks
// several at a time meets every number of blocks left over after them, and
// lines that begin in one group of blocks and end in another; for a kernel
// sampled in this build, every tenth text.
TEST_P(Summaries, MatchTheLiteralSearchOnTextsOfManyBlocks) {
  std::mt19937_64 rng(45);
  const bool sample = sampled(GetParam());
  for (int n = 0; n < 300; ++n) {
    const std::size_t size = 64 * (1 + static_cast<std::size_t>(n) % 45) + rng() % 64;
    const std::size_t longest =
        std::array<std::size_t, 3>{4, 40, 400}[static_cast<std::size_t>(n) % 3];
    std::string text;
    while (text.size() < size) {
      std::string line = random_line(rng);
      line.resize(1 + rng() % longest, 'x');
      std::replace(line.begin(), line.end(), '\n', 'x');
      text += line + "\n";
    }
    text.resize(size);
    if (!sample || n % 10 == 0) expect_reference_sum(text);
  }
}

// Words cut by a line feed are no words; words split across the edge of a
// block of 64 are; the high bytes of UTF-8 whose low seven bits spell a word
// are not letters; a carriage return is neither digit nor letter; the empty
// text is one line worth 0.
TEST_P(Summaries, MatchTheLiteralSearchAtEdges) {
  const std::vector<std::string> texts = {
      "",
      "\n",
      "\n\n\n",
      "tw\none",
      "on\ne\nthree\r\n4\r",
      std::string(62, 'x') + "one" + std::string(70, 'x'),
      std::string(63, 'x') + "seven\n" + std::string(60, 'y') + "eight",
      std::string(60, 'x') + "thr\nee" + std::string(5, '2'),
      "\xef\xee\xe5 \xf4\xf7\xef \xe6\xe9\xf6\xe5",  // one two five, high bits set
      "o\xee"
      "e t\xf7o \xc3\xa9ight \xe2\x82\xacnine\xf0\x9f\x98\x80",
      "\r7\r\n\rtwone\r",
  };
  for (const std::string& text : texts) expect_reference_sum(text);
  for (std::size_t size = 0; size <= 200; ++size) {
    expect_reference_sum(std::string(size, '\n'));
    expect_reference_sum(std::string(size, '3'));
  }
}

// Lines whose digits are spread over many blocks, and blocks with no line
// feed or no digit at all: what a line leaves pending at a block's end must
// reach its line's end, however far.
TEST_P(Summaries, CarryALineAcrossManyBlocks) {
  for (const std::size_t gap : {0U, 1U, 63U, 64U, 65U, 200U, 1000U}) {
    const std::string x(gap, 'x');
    for (const std::string& text :
         {x + "1" + x + "2" + x, "3" + x + "\n" + x + "four" + x + "\n" + x, x + "\n" + x + "\n",
          "5" + x + x + "six" + x + "\n7", x + "eight" + x + x + x}) {
      expect_reference_sum(text);
    }
  }
}

// The first digit of the line left open at a stretch's end is looked for
// again from that line's line feed, in stretches of 256 bytes, then 512,
// 1024 and so on: a digit or a word at, just before or across each of their
// edges, far into a line that is open at the end of the first half of the
// stretch or of the second, or that runs across the two, with a first line
// before it or none.
TEST_P(Summaries, FindTheOpenLinesFirstDigitHoweverFarItLies) {
  // The open line's bytes before each edge of the doubling stretches.
  static constexpr std::array<std::size_t, 5> kEdges = {256, 768, 1792, 3840, 16128};
  enum class Half { First, Second, Across };
  GuardedText guarded(std::size_t{64} << 10);
  for (const std::size_t edge : kEdges) {
    for (std::size_t gap = edge - 3; gap <= edge + 1; ++gap) {
      for (const std::string_view piece : {"7", "eight"}) {
        for (const std::string_view first_line : {"", "3x"}) {
          for (const Half half : {Half::First, Half::Second, Half::Across}) {
            std::string line(1, '\n');
            line.append(gap, 'x');
            line += piece;
            line += "xx";
            // As many bytes again after the open line, or before it, put
            // the half's edge after it or before it.
            const std::string padding(first_line.size() + line.size() + 128, 'o');
            std::string text = half == Half::Second ? padding : "";
            text += first_line;
            text += line;
            if (half == Half::First) text += padding;
            const TextSum expected = reference_text_sum(digit_word_table(), text);
            for (const std::string_view placed :
                 {guarded.after_guard(text), guarded.before_guard(text)}) {
              const LineSummary summary = GetParam().summary(placed, placed.size());
              ASSERT_EQ(sum_of_lines(summary), expected.sum)
                  << "gap " << gap << ", piece " << piece << ", first line '" << first_line
                  << "', half " << static_cast<int>(half);
              ASSERT_TRUE(ends_are_whole(summary));
            }
          }
        }
      }
    }
  }
}

// A byte with its top bit set anywhere before the end, at and beside every
// block edge, is reported, so that the pass validates that block byte by byte;
// one at or past the end, where a word may still be read on, is not, so that
// a block of ASCII before a character that straddles its end is not.
TEST_P(Summaries, ReportAByteWithItsTopBitSetBeforeTheEndOnly) {
  constexpr std::size_t kReachOfAWord = 4;  // the bytes a block reads past its end
  for (std::size_t size = 1; size <= 2 * 64 + kReachOfAWord + 1; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      for (const char high : {'\x80', '\xff'}) {
        std::string text(size, 'a');
        text[at] = high;
        const std::string_view placed = guarded_.before_guard(text);
        ASSERT_FALSE(GetParam().summary(placed, size).ascii) << size << " " << at;
        ASSERT_FALSE(GetParam().summary(placed.substr(0, at + 1), at + 1).ascii) << at;
        for (std::size_t end = at >= kReachOfAWord ? at - kReachOfAWord : 0; end <= at; ++end) {
          ASSERT_TRUE(GetParam().summary(placed, end).ascii) << size << " " << at << " " << end;
        }
      }
    }
    EXPECT_TRUE(GetParam().summary(std::string(size, 'a'), size).ascii);
  }
  EXPECT_TRUE(GetParam().summary("abc\xc3\xa9", 3).ascii);
  // A high byte read on past the end is no letter: "tw" and "\xef" are not "two".
  const LineSummary cut_word = GetParam().summary("tw\xef", 2);
  EXPECT_TRUE(cut_word.ascii);
  EXPECT_EQ(cut_word.head.first, 0);
}

// A character across a block's edge (where the pass's two halves meet too,
// and where its whole blocks give way to the copy of its last bytes), a
// stretch that ends inside one, and bytes after the end that would complete
// or break it: a kernel that validates gives `is_valid_utf8`'s verdict on the
// stretch's own bytes.
TEST_P(Summaries, ValidateCharactersAcrossBlockEdgesAndTheEnd) {
  if (!GetParam().summary("\xc3\xa9", 2).validated) {
    GTEST_SKIP() << "the " << GetParam().name << " kernel leaves validation to the pass";
  }
  static constexpr std::string_view kPieces[] = {"\xc3\xa9",     "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                                 "\xc3\xa9\x80", "\xe2\x82",     "\xf0\x9f\x98",
                                                 "\x80",         "\xed\xa0\x80", "\xe0\x9f\xbf"};
  // Whole blocks up to 256, the halves meeting at 128, the copy after.
  constexpr std::size_t kSize = 300;
  for (const std::size_t edge : {64U, 128U, 192U, 256U}) {
    for (std::size_t at = edge - 4; at <= edge + 1; ++at) {
      for (const std::string_view piece : kPieces) {
        std::string text(kSize, 'a');
        text.replace(at, piece.size(), piece);
        std::vector<std::size_t> ends = {kSize};
        for (std::size_t end = at; end <= at + piece.size(); ++end) ends.push_back(end);
        for (const std::string_view placed :
             {guarded_.after_guard(text), guarded_.before_guard(text)}) {
          for (const std::size_t end : ends) {
            const LineSummary summary = GetParam().summary(placed, end);
            ASSERT_TRUE(summary.validated) << "at " << at << ", end " << end;
            ASSERT_EQ(summary.valid, is_valid_utf8(placed.substr(0, end)))
                << ::testing::PrintToString(piece) << " at " << at << ", end " << end;
          }
        }
      }
    }
  }
}

// Texts of many blocks whose lines are short, so that the search soon
// leaves the first line behind: a character across each block's edge, one
// cut short at each edge, a continuation byte alone at each, and the
// character before a block's edge valid but the byte after it not. A kernel
// that validates gives `is_valid_utf8`'s verdict, and sees the byte above
// ASCII, wherever the blocks it checks together begin and end; on the lines
// alone it sees none. A kernel sampled in this build meets every eighth edge.
TEST_P(Summaries, ValidateCharactersAtEveryBlockEdgeOfLongTexts) {
  if (!GetParam().summary("\xc3\xa9", 2).validated) {
    GTEST_SKIP() << "the " << GetParam().name << " kernel leaves validation to the pass";
  }
  struct Placed {
    std::string_view piece;
    std::size_t before_edge;
  };
  static constexpr Placed kPlaced[] = {
      {"\xe2\x82\xac", 1}, {"\xe2\x82\xac", 2}, {"\xf0\x9f\x98\x80", 3}, {"\xe2\x82", 2},
      {"\xc3", 1},         {"\x80", 0},         {"\xf0\x9f\x98", 3},     {"\xc3\xa9\x80", 2}};
  constexpr std::size_t kBlock = 64;
  constexpr std::size_t kSize = 300 * kBlock + 37;
  std::string lines;
  while (lines.size() < kSize) lines += "a1b\n";
  lines.resize(kSize);
  GuardedText guarded(kSize);
  const LineSummary plain = GetParam().summary(guarded.after_guard(lines), kSize);
  ASSERT_TRUE(plain.ascii);
  ASSERT_TRUE(plain.valid);
  const bool sample = sampled(GetParam());
  for (std::size_t edge = kBlock; edge < kSize; edge += kBlock) {
    if (sample && edge / kBlock % 8 != 0) continue;
    for (const Placed& placed : kPlaced) {
      std::string text = lines;
      text.replace(edge - placed.before_edge, placed.piece.size(), placed.piece);
      const std::string_view bytes =
          edge / kBlock % 2 == 0 ? guarded.before_guard(text) : guarded.after_guard(text);
      const LineSummary summary = GetParam().summary(bytes, kSize);
      ASSERT_EQ(summary.valid, is_valid_utf8(bytes))
          << ::testing::PrintToString(placed.piece) << " at " << edge - placed.before_edge;
      ASSERT_FALSE(summary.ascii) << "at " << edge - placed.before_edge;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Summaries, ::testing::ValuesIn(every_digit_kernel()),
                         [](const auto& test) { return std::string(test.param.name); });

// The ten digit words are recognised as such on every byte order, so that
// they take the kernels' path and not the general one.
TEST(DigitWordTable, IsRecognisedAsTheDigitWords) {
  EXPECT_TRUE(is_digit_word_table(digit_word_table()));
  std::vector<std::string> other = digit_word_table();
  other[3] = "thref";
  EXPECT_FALSE(is_digit_word_table(other));
}

}  // namespace
