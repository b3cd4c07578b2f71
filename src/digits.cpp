#include "digits.hpp"

#include "digit_kernels.hpp"
#include "digit_words.hpp"

std::vector<std::string> digit_word_table() { return {kDigitWords.begin(), kDigitWords.end()}; }

namespace digits_detail {

char first_digit_of_digit_words(std::string_view line) { return chosen_digit_kernel().first(line); }

char last_digit_of_digit_words(std::string_view line) { return chosen_digit_kernel().last(line); }

}  // namespace digits_detail
