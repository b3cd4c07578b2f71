// The searches for the first and last digit of a line with the ten digit
// words: one kernel per instruction set, all with the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "line_summary.hpp"

/// One way of searching a line for the ten digit words and the numerals.
struct DigitKernel {
  const char* name;
  /// True when this processor can run the kernel.
  bool (*supported)();
  /// The earliest numeral or digit word's digit, '0' when there is none.
  char (*first)(std::string_view line);
  /// The digit of the numeral or digit word that starts latest, '0' when there is none.
  char (*last)(std::string_view line);
  /// The summary of the first `end` bytes of `text`; a word that begins
  /// there is read on into the bytes after them.
  LineSummary (*summary)(std::string_view text, std::size_t end);
};

/// Every kernel this build has, the fastest first and the scalar one last.
std::span<const DigitKernel> digit_kernels();

/// The kernel the searches use: the first of `digit_kernels` this processor
/// supports, chosen once.
const DigitKernel& chosen_digit_kernel();

/// The scalar kernel, offset by offset: the readable reference for the others
/// and the fallback on every processor.
char first_digit_scalar(std::string_view line);
char last_digit_scalar(std::string_view line);

/// The lines one at a time with the scalar searches.
LineSummary summary_scalar(std::string_view text, std::size_t end);

/// Sixteen offsets at a time (x86-64 builds only).
char first_digit_ssse3(std::string_view line);
char last_digit_ssse3(std::string_view line);
LineSummary summary_ssse3(std::string_view text, std::size_t end);

/// A stretch 64 offsets at a time in 32-byte vectors (x86-64 builds only),
/// with BMI2's deposit and extract or without.
LineSummary summary_avx2_bmi2(std::string_view text, std::size_t end);
LineSummary summary_avx2(std::string_view text, std::size_t end);

/// Sixteen offsets at a time (AArch64 builds only).
char first_digit_neon(std::string_view line);
char last_digit_neon(std::string_view line);
LineSummary summary_neon(std::string_view text, std::size_t end);
