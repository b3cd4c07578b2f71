// The scalar kernel: every offset in turn, the numeral there or the digit word
// that starts there. The program never chooses it, as every processor runs a
// vector kernel; it is the literal form of the summary that the tests, the
// fuzzers and the benchmarks hold the vector kernels to, short enough to read
// at a glance.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kernels/test_only.hpp"
#include "kernels/words.hpp"

namespace {

// The digit that begins at `offset`, or 0. At most one word can begin at an
// offset, as none of the ten is a prefix of another.
char digit_at(std::string_view line, std::size_t offset) {
  if (is_numeral(line[offset])) return line[offset];
  const std::string_view rest = line.substr(offset);
  for (std::size_t digit = 0; digit < kDigitWords.size(); ++digit) {
    if (rest.starts_with(kDigitWords[digit])) return static_cast<char>('0' + digit);
  }
  return 0;
}

// The first and the last digit that begin at offsets `begin` to `end` of
// `text`; a word may run on past `end`.
EndDigits digits_between(std::string_view text, std::size_t begin, std::size_t end) {
  EndDigits found;
  for (std::size_t i = begin; i < end && found.first == 0; ++i) found.first = digit_at(text, i);
  // With no first digit there is no last one to look for.
  if (found.first == 0) return found;
  for (std::size_t i = end; i-- > begin && found.last == 0;) found.last = digit_at(text, i);
  return found;
}

}  // namespace

LineSummary summary_scalar(std::string_view text, std::size_t end) {
  end = std::min(end, text.size());
  const std::string_view stretch = text.substr(0, end);
  LineSummary summary;
  summary.ascii = std::none_of(stretch.begin(), stretch.end(), [](char byte) {
    return (static_cast<unsigned char>(byte) & 0x80) != 0;
  });
  std::size_t feed = stretch.find('\n');
  if (feed == std::string_view::npos) {
    summary.head = digits_between(text, 0, end);
    return summary;
  }
  summary.head = digits_between(text, 0, feed);
  for (;;) {
    ++summary.line_feeds;
    const std::size_t begin = feed + 1;
    feed = stretch.find('\n', begin);
    if (feed == std::string_view::npos) {
      summary.tail = digits_between(text, begin, end);
      return summary;
    }
    summary.inner += line_value(digits_between(text, begin, feed));
  }
}
