#include "kernels/test_only.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "kernels/list.hpp"

namespace {

using kernel_list::always;

// The forms that a kernel of the program's list, on some build, is measured
// and checked against: the wider portable vectors, the blocks read backwards,
// and the scalar reference last, as the slowest.
constexpr std::array<DigitKernel, 6> kTestOnly = {{
    {"portable16_reversed", always, summary_portable16_reversed},
    {"portable32", always, summary_portable32},
    {"portable32_reversed", always, summary_portable32_reversed},
    {"portable64", always, summary_portable64},
    {"portable64_reversed", always, summary_portable64_reversed},
    {"scalar", always, summary_scalar},
}};

}  // namespace

std::span<const DigitKernel> every_digit_kernel() {
  static const std::vector<DigitKernel> all = [] {
    std::vector<DigitKernel> kernels(digit_kernels().begin(), digit_kernels().end());
    kernels.insert(kernels.end(), replaced_digit_kernels().begin(), replaced_digit_kernels().end());
    kernels.insert(kernels.end(), kTestOnly.begin(), kTestOnly.end());
    return kernels;
  }();
  return all;
}

bool program_may_choose(const DigitKernel& kernel) {
  return std::any_of(
      digit_kernels().begin(), digit_kernels().end(),
      [&](const DigitKernel& listed) { return std::strcmp(listed.name, kernel.name) == 0; });
}
