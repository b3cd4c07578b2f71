// Microbenchmarks of the hot paths on realistic text: the line digit search
// (against the literal model as a baseline), UTF-8 validation and line
// splitting.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data_file.hpp"
#include "digits.hpp"
#include "reference_search.hpp"
#include "utf8.hpp"

namespace {

// The same mix as the data generator, from a fixed seed, built in memory.
std::string realistic_text(std::size_t bytes, bool ascii_only) {
  std::uint64_t state = 20261221;
  const auto next = [&state] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  };
  static constexpr std::string_view kWords[] = {
      "zero",    "one",       "two",      "three",    "four",    "five",
      "six",     "seven",     "eight",    "nine",     "twone",   "eightwo",
      "oneight", "threeight", "nineight", "sevenine", "fiveight"};
  std::string text;
  while (text.size() < bytes) {
    const std::uint64_t length = next() % 61;
    const std::size_t start = text.size();
    while (text.size() - start < length) {
      const std::uint64_t pick = next() % 100;
      if (pick < 10) {
        text += kWords[next() % std::size(kWords)];
      } else if (pick < 18) {
        text += static_cast<char>('0' + next() % 10);
      } else {
        text += static_cast<char>('a' + next() % 26);
      }
    }
    if (!ascii_only && next() % 100 < 2) text += "\xc3\xa9";
    if (next() % 100 < 2) text += '\r';
    text += '\n';
  }
  return text;
}

std::vector<std::string_view> lines_of(const std::string& text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  for (const std::size_t end : find_line_ends(text)) {
    lines.push_back(std::string_view(text).substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

template <char (*First)(const std::vector<std::string>&, std::string_view),
          char (*Last)(const std::vector<std::string>&, std::string_view)>
void search(benchmark::State& state) {
  const std::string text = realistic_text(std::size_t{1} << 20, false);
  const std::vector<std::string_view> lines = lines_of(text);
  const std::vector<std::string> table = digit_word_table();
  for (auto _ : state) {
    unsigned sum = 0;
    for (const std::string_view line : lines) {
      sum += static_cast<unsigned>(First(table, line)) + static_cast<unsigned>(Last(table, line));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetLabel("items are lines");
}

void BM_FirstAndLastDigit(benchmark::State& state) {
  search<get_first_digit, get_last_digit>(state);
}
BENCHMARK(BM_FirstAndLastDigit);

void BM_FirstAndLastDigitReferenceModel(benchmark::State& state) {
  search<reference_first_digit, reference_last_digit>(state);
}
BENCHMARK(BM_FirstAndLastDigitReferenceModel);

void validate(benchmark::State& state, bool ascii_only) {
  const std::string text = realistic_text(std::size_t{16} << 20, ascii_only);
  for (auto _ : state) benchmark::DoNotOptimize(is_valid_utf8(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_Utf8Ascii(benchmark::State& state) { validate(state, true); }
BENCHMARK(BM_Utf8Ascii);

void BM_Utf8Mixed(benchmark::State& state) { validate(state, false); }
BENCHMARK(BM_Utf8Mixed);

void BM_FindLineEnds(benchmark::State& state) {
  const std::string text = realistic_text(std::size_t{16} << 20, false);
  for (auto _ : state) benchmark::DoNotOptimize(find_line_ends(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_FindLineEnds);

}  // namespace

BENCHMARK_MAIN();
