// The kernel list of an AArch64 build.

#include <array>

#include "kernels/choice.hpp"
#include "kernels/list.hpp"

namespace {

// NEON is part of every AArch64 processor.
constexpr auto kKernels = kernel_list::with_portable(std::array<DigitKernel, 1>{{
    {"neon", kernel_list::always, summary_neon},
}});

}  // namespace

std::span<const DigitKernel> digit_kernels() { return kKernels; }

// No kernel of this family was replaced.
std::span<const DigitKernel> replaced_digit_kernels() { return {}; }
