// The kernel list of an AArch64 build.

#include <array>

#include "digit_kernels.hpp"

namespace {

// NEON is part of every AArch64 processor.
bool always() { return true; }

constexpr std::array<DigitKernel, 2> kKernels = {{
    {"neon", always, first_digit_neon, last_digit_neon, summary_neon},
    {"scalar", always, first_digit_scalar, last_digit_scalar, summary_scalar},
}};

}  // namespace

std::span<const DigitKernel> digit_kernels() { return kKernels; }
