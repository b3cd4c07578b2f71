// The total of the line values, and its report.
#pragma once

#include <cstdint>
#include <string>

/// `sum` as the total, exactly as adding the line values in order in unsigned
/// 32-bit arithmetic gives it; ends the run with "attempt to add with
/// overflow" rather than wrap around.
std::uint32_t checked_total(std::uint64_t sum);

/// Whether `bytes` bytes written at `at` lie within one page of `page` bytes.
bool within_one_page(std::uint64_t at, std::uint64_t bytes, std::uint64_t page);

/// The blocks of `block` bytes that `bytes` bytes written at `at` touch.
std::uint64_t blocks_touched(std::uint64_t at, std::uint64_t bytes, std::uint64_t block);

/// "## TOTAL: <total> ##" and a line feed.
std::string total_line(std::uint32_t total);

/// Writes `total_line(total)` to standard output and closes it, checking every
/// step; ends the run with "failed printing to stdout: ..." on any error.
void write_total_line(std::uint32_t total);
