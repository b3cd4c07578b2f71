// The kernels the program never chooses, which only the tests, the fuzzers
// and the benchmarks link (the library digit_total_test_kernels): the scalar
// reference, the portable layer's other forms and the kernels a faster one
// replaced, all with the results of the program's kernels.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "kernels/choice.hpp"
#include "line_summary.hpp"

/// Every kernel of this build: the program's, in the order of
/// `digit_kernels`, then those a faster one replaced there, then the
/// portable layer's other forms, then the scalar reference.
std::span<const DigitKernel> every_digit_kernel();

/// True when `kernel` is one of `digit_kernels`, which the program may choose.
bool program_may_choose(const DigitKernel& kernel);

/// Offset by offset, on every processor: the literal form of the summary,
/// short enough to read at a glance, that the vector kernels are held to.
LineSummary summary_scalar(std::string_view text, std::size_t end);

/// 64 offsets at a time in the compilers' own vectors of 16, 32 or 64 bytes,
/// the last digits of lines from the masks' bits reversed, or, the
/// `_reversed` forms, from each block read backwards as well.
LineSummary summary_portable16_reversed(std::string_view text, std::size_t end);
LineSummary summary_portable32(std::string_view text, std::size_t end);
LineSummary summary_portable64(std::string_view text, std::size_t end);
LineSummary summary_portable32_reversed(std::string_view text, std::size_t end);
LineSummary summary_portable64_reversed(std::string_view text, std::size_t end);
