// The kernels this processor can run: every kernel the program may choose on
// some machine with the same instruction sets, which the tests run through.
#pragma once

#include <vector>

#include "kernels/choice.hpp"

inline std::vector<DigitKernel> supported_kernels() {
  std::vector<DigitKernel> kernels;
  for (const DigitKernel& kernel : digit_kernels()) {
    if (kernel.supported()) kernels.push_back(kernel);
  }
  return kernels;
}
