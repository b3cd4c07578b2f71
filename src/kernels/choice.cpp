#include "kernels/choice.hpp"

#include <algorithm>

const DigitKernel& chosen_digit_kernel() {
  // The scalar kernel, last in the list, runs everywhere.
  static const DigitKernel& chosen =
      *std::find_if(digit_kernels().begin(), digit_kernels().end(),
                    [](const DigitKernel& kernel) { return kernel.supported(); });
  return chosen;
}
