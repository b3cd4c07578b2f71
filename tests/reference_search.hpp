// The line digit search exactly as it is defined: every word searched
// for over the whole line, then the numerals, then the decision. Slow on
// purpose; it is the yardstick the fast search is compared with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// First digit of `line`, by the word phase, numeral phase and decision.
char reference_first_digit(const std::vector<std::string>& table, std::string_view line);

/// Last digit of `line`, by the word phase, numeral phase and decision.
char reference_last_digit(const std::vector<std::string>& table, std::string_view line);
