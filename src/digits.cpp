#include "digits.hpp"

#include "digit_kernels.hpp"
#include "digit_words.hpp"

std::vector<std::string> digit_word_table() { return {kDigitWords.begin(), kDigitWords.end()}; }

char get_digit_from_str(std::string_view text) {
  for (std::size_t digit = 0; digit < kDigitWords.size(); ++digit) {
    if (text == kDigitWords[digit]) return static_cast<char>('0' + digit);
  }
  return '0';
}

namespace digits_detail {

char first_digit_of_digit_words(std::string_view line) { return chosen_digit_kernel().first(line); }

char last_digit_of_digit_words(std::string_view line) { return chosen_digit_kernel().last(line); }

}  // namespace digits_detail
