#include "digits.hpp"

#include "kernels/choice.hpp"
#include "kernels/words.hpp"
#include "line_summary.hpp"

std::vector<std::string> digit_word_table() { return {kDigitWords.begin(), kDigitWords.end()}; }

namespace {

// A line has no line feed, so the head of its summary is the whole line. Text
// with line feeds in it, which no line of a file has, goes to the general
// search, which reads them as any other byte.
char head_or_general(std::string_view line, char EndDigits::*end,
                     char (*general)(const std::vector<std::string>&, std::string_view)) {
  const LineSummary summary = chosen_digit_kernel().summary(line, line.size());
  if (summary.line_feeds != 0) {
    static const std::vector<std::string> table = digit_word_table();
    return general(table, line);
  }
  const char digit = summary.head.*end;
  return digit != 0 ? digit : '0';
}

}  // namespace

namespace digits_detail {

char first_digit_of_digit_words(std::string_view line) {
  return head_or_general(line, &EndDigits::first, first_digit_of_any_table);
}

char last_digit_of_digit_words(std::string_view line) {
  return head_or_general(line, &EndDigits::last, last_digit_of_any_table);
}

}  // namespace digits_detail
