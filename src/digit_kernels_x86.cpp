// The kernel list of an x86-64 build.

#include <array>

#include "digit_kernels.hpp"

namespace {

bool always() { return true; }
bool has_ssse3() { return __builtin_cpu_supports("ssse3"); }
bool has_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
}

// AVX2 brings no faster search of a single line, only of a run of them.
constexpr std::array<DigitKernel, 3> kKernels = {{
    {"avx2", has_avx2, first_digit_ssse3, last_digit_ssse3, summary_avx2},
    {"ssse3", has_ssse3, first_digit_ssse3, last_digit_ssse3, summary_ssse3},
    {"scalar", always, first_digit_scalar, last_digit_scalar, summary_scalar},
}};

}  // namespace

std::span<const DigitKernel> digit_kernels() { return kKernels; }
