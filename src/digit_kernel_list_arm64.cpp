// The kernel list of an AArch64 build.

#include <array>

#include "digit_kernels.hpp"

namespace {

// NEON is part of every AArch64 processor.
bool always() { return true; }

constexpr std::array<DigitKernel, 2> kKernels = {{
    {"neon", always, summary_neon},
    {"scalar", always, summary_scalar},
}};

}  // namespace

std::span<const DigitKernel> digit_kernels() { return kKernels; }
