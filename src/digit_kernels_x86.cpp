// The kernel list of an x86-64 build.

#include <array>

#include "digit_kernels.hpp"

namespace {

bool always() { return true; }
bool has_ssse3() { return __builtin_cpu_supports("ssse3"); }

constexpr std::array<DigitKernel, 2> kKernels = {{
    {"ssse3", has_ssse3, first_digit_ssse3, last_digit_ssse3},
    {"scalar", always, first_digit_scalar, last_digit_scalar},
}};

}  // namespace

std::span<const DigitKernel> digit_kernels() { return kKernels; }
