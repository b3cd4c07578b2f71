// The kernel list of a build with no instruction set's own kernels: the
// portable one alone, over the baseline's vectors.

#include <array>

#include "kernels/choice.hpp"
#include "kernels/list.hpp"

namespace {

constexpr auto kKernels = kernel_list::with_portable(std::array<DigitKernel, 0>{});

}  // namespace

std::span<const DigitKernel> digit_kernels() { return kKernels; }

// No kernel of this family was replaced.
std::span<const DigitKernel> replaced_digit_kernels() { return {}; }
