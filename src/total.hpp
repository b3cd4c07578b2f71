// The total of the line values, and its report.
#pragma once

#include <cstdint>
#include <string>

/// `sum` as the total, exactly as adding the line values in order in unsigned
/// 32-bit arithmetic gives it; ends the run with "attempt to add with
/// overflow" rather than wrap around.
std::uint32_t checked_total(std::uint64_t sum);

/// The fewest new blocks of `block` bytes that writing `bytes` at `at` adds to a file of `size`.
std::uint64_t blocks_added_by_write(std::uint64_t size, std::uint64_t at, std::uint64_t bytes,
                                    std::uint64_t block);

/// "## TOTAL: <total> ##" and a line feed.
std::string total_line(std::uint32_t total);

/// Writes `total_line(total)` to standard output and closes it, checking every
/// step; ends the run with "failed printing to stdout: ..." on any error.
void write_total_line(std::uint32_t total);
