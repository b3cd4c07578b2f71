// Digit words and the search for a line's first and last digit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kernels/words.hpp"  // IWYU pragma: export (get_digit_from_str, with the ten words)

/// The ten digit words "zero" .. "nine", in digit order: the table the
/// searches are handed.
std::vector<std::string> digit_word_table();

/// True when `table` is exactly the ten digit words in digit order, which the
/// kernels know, at the cost of a few comparisons.
inline bool is_digit_word_table(const std::vector<std::string>& table);

/// The line's first digit: the earliest numeral '0'..'9' or word of `table`;
/// '0' when the line holds neither.
inline char get_first_digit(const std::vector<std::string>& table, std::string_view line);

/// The line's last digit: the numeral '0'..'9' or word of `table` that starts
/// latest; '0' when the line holds neither.
inline char get_last_digit(const std::vector<std::string>& table, std::string_view line);

#include "digits_inline.hpp"  // IWYU pragma: export
