// The kernel list of a build without SIMD code.

#include <array>

#include "digit_kernels.hpp"

namespace {

bool always() { return true; }

constexpr std::array<DigitKernel, 1> kKernels = {{
    {"scalar", always, summary_scalar},
}};

}  // namespace

std::span<const DigitKernel> digit_kernels() { return kKernels; }
