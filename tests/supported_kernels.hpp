// The kernels this processor can run: every kernel the program may choose on
// some machine with the same instruction sets, and those only the tests run,
// which the tests run through.
#pragma once

#include <cstddef>
#include <vector>

#include "kernels/choice.hpp"
#include "kernels/test_only.hpp"

inline std::vector<DigitKernel> supported_kernels() {
  std::vector<DigitKernel> kernels;
  for (const DigitKernel& kernel : every_digit_kernel()) {
    if (kernel.supported()) kernels.push_back(kernel);
  }
  return kernels;
}

/// True when the exhaustive tests of `kernel` take a sample in this build: a
/// kernel only the tests run, in a build that samples them (under a
/// sanitizer or an emulator, where they take minutes each). The program's own
/// kernels are tested exhaustively in every build.
inline bool sampled(const DigitKernel& kernel) {
  return DIGIT_TOTAL_SAMPLE_TEST_KERNELS != 0 && !program_may_choose(kernel);
}

/// True for the offsets a sample keeps: every one from which a piece of up to
/// nine bytes reaches across a block's edge of 64, those at and just past an
/// edge, and every seventh of the rest.
inline bool kept_in_sample(std::size_t offset) {
  constexpr std::size_t kBlock = 64;
  constexpr std::size_t kLongestPiece = 9;
  const std::size_t in_block = offset % kBlock;
  return in_block + kLongestPiece > kBlock || in_block <= 1 || offset % 7 == 0;
}
