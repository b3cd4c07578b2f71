#include "kernels/choice.hpp"

#include <algorithm>

const DigitKernel& chosen_digit_kernel() {
  // Every family's list ends with the portable kernel, which every processor
  // runs, so the search always finds one.
  static const DigitKernel& chosen =
      *std::find_if(digit_kernels().begin(), digit_kernels().end(),
                    [](const DigitKernel& kernel) { return kernel.supported(); });
  return chosen;
}
