// Line values, their sum, and the report of the total.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data_file.hpp"
#include "memory.hpp"

/// The two-digit value of a line whose first and last digits are the digit
/// characters `first` and `last`: 10 * first + last.
std::uint32_t line_value(char first, char last);

/// Line values in file order, each 0 to 99, so a byte each.
using LineValues = HugePageVector<std::uint8_t>;

/// The value of every line of `data`, in file order, its digits found with
/// the digit words of `table`; the runs of lines are worked on by as many
/// threads as `data` is worth.
LineValues line_values(const std::vector<std::string>& table, const DataFile& data);

/// The sum of `values`, exactly as adding them in order in unsigned 32-bit
/// arithmetic gives it; ends the run with "attempt to add with overflow"
/// rather than wrap around.
std::uint32_t sum_line_values(const LineValues& values);

/// "## TOTAL: <total> ##" and a line feed.
std::string total_line(std::uint32_t total);

/// Writes `total_line(total)` to standard output and closes it, checking every
/// step; ends the run with "failed printing to stdout: ..." on any error.
void write_total_line(std::uint32_t total);
