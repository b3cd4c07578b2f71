// The kernels this processor can run: every kernel the program may choose on
// some machine with the same instruction sets, and those only the tests run,
// which the tests run through.
#pragma once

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
