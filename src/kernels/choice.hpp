// The summaries of a stretch of text with the ten digit words: one kernel per
// instruction set, all with the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "line_summary.hpp"

/// One instruction set's summary of stretches of text with the ten digit words.
struct DigitKernel {
  const char* name;
  /// True when this processor can run the kernel.
  bool (*supported)();
  /// The summary of the first `end` bytes of `text`; a word that begins
  /// there is read on into the bytes after them.
  LineSummary (*summary)(std::string_view text, std::size_t end);
};

/// Every kernel this build has: those of the instruction sets, the fastest
/// first, then the portable ones, the fastest first, and the scalar one last,
/// so that the first a processor supports is the fastest this build has for
/// it.
std::span<const DigitKernel> digit_kernels();

/// The kernel the program uses: the first of `digit_kernels` this processor
/// supports, chosen once.
const DigitKernel& chosen_digit_kernel();

/// Offset by offset, on every processor: the fallback where no vector kernel runs.
LineSummary summary_scalar(std::string_view text, std::size_t end);

/// 64 offsets at a time in 16-byte vectors (x86-64 builds only).
LineSummary summary_ssse3(std::string_view text, std::size_t end);

/// 64 offsets at a time in 32-byte vectors (x86-64 builds only), with BMI2's
/// deposit and extract or without.
LineSummary summary_avx2_bmi2(std::string_view text, std::size_t end);
LineSummary summary_avx2(std::string_view text, std::size_t end);

/// 64 offsets at a time in one 64-byte vector, with BMI2's deposit and
/// extract (x86-64 builds only).
LineSummary summary_avx512(std::string_view text, std::size_t end);

/// 64 offsets at a time in 16-byte vectors (AArch64 builds only).
LineSummary summary_neon(std::string_view text, std::size_t end);

/// 64 offsets at a time in the compilers' own vectors of 16, 32 or 64 bytes,
/// for the build's baseline (every build): the last digits of lines from the
/// masks' bits reversed, or, the `_reversed` forms, from each block read
/// backwards as well.
LineSummary summary_portable16(std::string_view text, std::size_t end);
LineSummary summary_portable32(std::string_view text, std::size_t end);
LineSummary summary_portable64(std::string_view text, std::size_t end);
LineSummary summary_portable16_reversed(std::string_view text, std::size_t end);
LineSummary summary_portable32_reversed(std::string_view text, std::size_t end);
LineSummary summary_portable64_reversed(std::string_view text, std::size_t end);
