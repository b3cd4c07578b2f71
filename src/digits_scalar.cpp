// The scalar kernel: every offset in turn, the numeral there or the digit word
// that starts there. Simple on purpose, as the reference the vector kernels
// are tested against.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "digit_kernels.hpp"
#include "digit_words.hpp"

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

}  // namespace

char first_digit_scalar(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (const char digit = digit_at(line, i)) return digit;
  }
  return '0';
}

char last_digit_scalar(std::string_view line) {
  for (std::size_t i = line.size(); i-- > 0;) {
    if (const char digit = digit_at(line, i)) return digit;
  }
  return '0';
}

RunSum run_sum_scalar(std::string_view run) {
  RunSum total;
  for (std::size_t begin = 0;;) {
    const std::size_t end = std::min(run.find('\n', begin), run.size());
    const std::string_view line = run.substr(begin, end - begin);
    total.sum += static_cast<std::uint64_t>(10 * (first_digit_scalar(line) - '0') +
                                            (last_digit_scalar(line) - '0'));
    ++total.lines;
    if (end == run.size()) return total;
    begin = end + 1;
  }
}
