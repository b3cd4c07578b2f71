// Microbenchmarks of the hot paths on realistic text: the line digit search
// (against the literal model as a baseline, and each kernel's summary of a
// line alone), each kernel's summary of a whole text on three shapes of line,
// and UTF-8 validation.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data_file.hpp"
#include "digits.hpp"
#include "kernels/choice.hpp"
#include "kernels/test_only.hpp"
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
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
    lines.push_back(std::string_view(text).substr(begin, end - begin));
    begin = end + 1;
  }
  lines.push_back(std::string_view(text).substr(begin));
  return lines;
}

// Repeated runs (--benchmark_repetitions) also report the fastest and the
// slowest repetition: on a shared machine the spread says how far to trust
// the median.
void with_spread(benchmark::internal::Benchmark* benchmark) {
  benchmark
      ->ComputeStatistics(
          "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end());
      });
}

// Both searches of every line, as the program makes them.
template <typename Search>
void search_lines(benchmark::State& state, Search search) {
  const std::string text = realistic_text(std::size_t{1} << 20, false);
  const std::vector<std::string_view> lines = lines_of(text);
  for (auto _ : state) {
    unsigned sum = 0;
    for (const std::string_view line : lines) sum += search(line);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetLabel("items are lines");
}

void BM_FirstAndLastDigit(benchmark::State& state) {
  const std::vector<std::string> table = digit_word_table();
  search_lines(state, [&table](std::string_view line) {
    return static_cast<unsigned>(get_first_digit(table, line)) +
           static_cast<unsigned>(get_last_digit(table, line));
  });
}
BENCHMARK(BM_FirstAndLastDigit)->Apply(with_spread);

void BM_FirstAndLastDigitReferenceModel(benchmark::State& state) {
  const std::vector<std::string> table = digit_word_table();
  search_lines(state, [&table](std::string_view line) {
    return static_cast<unsigned>(reference_first_digit(table, line)) +
           static_cast<unsigned>(reference_last_digit(table, line));
  });
}
BENCHMARK(BM_FirstAndLastDigitReferenceModel)->Apply(with_spread);

// Each kernel's summary of a line on its own, without the table check: what
// the choice of kernel is worth to the searches.
void register_kernel_benchmarks() {
  for (const DigitKernel& kernel : every_digit_kernel()) {
    if (!kernel.supported()) continue;
    with_spread(benchmark::RegisterBenchmark(
        (std::string("BM_FirstAndLastDigitKernel/") + kernel.name).c_str(),
        [kernel](benchmark::State& state) {
          search_lines(state, [&kernel](std::string_view line) {
            const EndDigits head = kernel.summary(line, line.size()).head;
            return static_cast<unsigned>(head.first) + static_cast<unsigned>(head.last);
          });
        }));
  }
}

// Line shapes the summaries meet: the generator's mix, lines of about six
// bytes, and lines of about two kilobytes whose digits are rare; about
// `bytes` of them.
std::string text_of_shape(const std::string& shape, std::size_t bytes) {
  if (shape == "mixed") return realistic_text(bytes, false);
  std::uint64_t state = 7;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  const std::size_t line_bytes = shape == "short" ? 6 : 2048;
  std::string text;
  while (text.size() < bytes) {
    const std::size_t length = line_bytes / 2 + next() % line_bytes;
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint64_t pick = next() % (shape == "short" ? 4 : 400);
      text +=
          pick == 0 ? static_cast<char>('0' + next() % 10) : static_cast<char>('a' + next() % 26);
    }
    text += '\n';
  }
  return text;
}

// Each kernel's summary of a text, in bytes per second, for every line shape:
// what a worker's share of the file costs it. Of 16 MiB, which comes from
// the last level of the cache or from memory, and (`/cached`) of 256 KiB,
// which stays in the core's own cache, where the kernel alone sets the pace.
void register_summary_benchmarks() {
  for (const DigitKernel& kernel : every_digit_kernel()) {
    if (!kernel.supported()) continue;
    for (const std::string shape : {"mixed", "short", "long"}) {
      for (const bool cached : {false, true}) {
        const std::size_t bytes = cached ? std::size_t{256} << 10 : std::size_t{16} << 20;
        with_spread(benchmark::RegisterBenchmark(
            (std::string("BM_Summary/") + kernel.name + "/" + shape + (cached ? "/cached" : ""))
                .c_str(),
            [kernel, shape, bytes](benchmark::State& state) {
              const std::string text = text_of_shape(shape, bytes);
              const auto lines =
                  static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
              for (auto _ : state)
                benchmark::DoNotOptimize(kernel.summary(text, text.size()).inner);
              state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
              state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines));
            }));
      }
    }
  }
}

void validate(benchmark::State& state, bool ascii_only) {
  const std::string text = realistic_text(std::size_t{16} << 20, ascii_only);
  for (auto _ : state) {
    // The text escapes afresh each time: a compiler that sees all of the
    // validator would otherwise validate it once, outside the loop.
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(is_valid_utf8(text));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_Utf8Ascii(benchmark::State& state) { validate(state, true); }
BENCHMARK(BM_Utf8Ascii)->Apply(with_spread);

void BM_Utf8Mixed(benchmark::State& state) { validate(state, false); }
BENCHMARK(BM_Utf8Mixed)->Apply(with_spread);

}  // namespace

int main(int argc, char** argv) {
  register_kernel_benchmarks();
  register_summary_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
