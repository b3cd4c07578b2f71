// Line values, their sum, and the report of the total.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data_file.hpp"

/// The two-digit value of a line whose first and last digits are the digit
/// characters `first` and `last`: 10 * first + last.
std::uint32_t line_value(char first, char last);

/// The sum of the values of every line of `data`, each 0 to 99, its digits
/// found with the digit words of `table`; the runs of lines are worked on by
/// as many threads as `data` is worth. Ends the run with "failed to parse
/// file" when a run holds another number of lines than the load counted in
/// it, as it does when the mapped file has changed since.
std::uint64_t sum_of_line_values(const std::vector<std::string>& table, const DataFile& data);

/// `sum` as the total, exactly as adding the line values in order in unsigned
/// 32-bit arithmetic gives it; ends the run with "attempt to add with
/// overflow" rather than wrap around.
std::uint32_t checked_total(std::uint64_t sum);

/// "## TOTAL: <total> ##" and a line feed.
std::string total_line(std::uint32_t total);

/// Writes `total_line(total)` to standard output and closes it, checking every
/// step; ends the run with "failed printing to stdout: ..." on any error.
void write_total_line(std::uint32_t total);
