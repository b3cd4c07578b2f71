// The kernels the program can choose from, and its choice for this processor:
// each a summary of a stretch of text with the ten digit words, all with the
// same results.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "line_summary.hpp"

/// One instruction set's summary of stretches of text with the ten digit words.
struct DigitKernel {
  const char* name;
  /// True when this processor can run the kernel.
  bool (*supported)();
  /// The summary of the first `end` bytes of `text` (of all of it where it is
  /// shorter); a word that begins there is read on into the bytes after them.
  LineSummary (*summary)(std::string_view text, std::size_t end);
};

/// The kernels the program can choose on this build's processor family, the
/// fastest first: its own vector kernels, then the portable one, which every
/// processor runs.
std::span<const DigitKernel> digit_kernels();

/// The kernel the program uses: the first of `digit_kernels` this processor
/// supports, chosen once.
const DigitKernel& chosen_digit_kernel();
