#include "digits.hpp"

#include <algorithm>

#include "digit_kernels.hpp"
#include "digit_words.hpp"

const DigitKernel& chosen_digit_kernel() {
  // The scalar kernel, last in the list, runs everywhere.
  static const DigitKernel& chosen =
      *std::find_if(digit_kernels().begin(), digit_kernels().end(),
                    [](const DigitKernel& kernel) { return kernel.supported(); });
  return chosen;
}

std::vector<std::string> digit_word_table() { return {kDigitWords.begin(), kDigitWords.end()}; }

char get_digit_from_str(std::string_view text) {
  for (std::size_t digit = 0; digit < kDigitWords.size(); ++digit) {
    if (text == kDigitWords[digit]) return static_cast<char>('0' + digit);
  }
  return '0';
}

namespace digits_detail {

char first_digit_of_digit_words(std::string_view line) {
  static const auto first = chosen_digit_kernel().first;
  return first(line);
}

char last_digit_of_digit_words(std::string_view line) {
  static const auto last = chosen_digit_kernel().last;
  return last(line);
}

}  // namespace digits_detail
