// The line digit search exactly as it is defined: every word searched
// for over the whole line, then the numerals, then the decision. Slow on
// purpose; it is the yardstick the fast search is compared with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kernels/choice.hpp"

/// First digit of `line`, by the word phase, numeral phase and decision.
char reference_first_digit(const std::vector<std::string>& table, std::string_view line);

/// Last digit of `line`, by the word phase, numeral phase and decision.
char reference_last_digit(const std::vector<std::string>& table, std::string_view line);

/// The sum of the values of a text's lines, and how many lines it holds.
struct TextSum {
  std::uint64_t sum = 0;
  std::size_t lines = 0;
};

/// The sum of the values of the lines of `text`, split at every line feed, by
/// the two searches above, and the number of its lines.
TextSum reference_text_sum(const std::vector<std::string>& table, std::string_view text);
