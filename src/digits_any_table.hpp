// The search for a table other than the ten digit words: the general path,
// with the literal search's results for every table of words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// The first digit of `line` with the words of `table`: of a numeral and the
/// table's words, whichever starts earliest; a word and a numeral that start
/// together give '0', and among words that start together the earliest entry
/// counts. Exact for any words, including repeated, unknown and empty ones.
[[gnu::pure]] char first_digit_of_any_table(const std::vector<std::string>& table,
                                            std::string_view line);

/// The last digit of `line` with the words of `table`: whichever starts
/// latest, a word before a numeral that starts at the same offset, and among
/// words the latest entry. Exact for any words, as above.
[[gnu::pure]] char last_digit_of_any_table(const std::vector<std::string>& table,
                                           std::string_view line);
