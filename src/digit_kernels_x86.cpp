// The kernel list of an x86-64 build.

#include <cpuid.h>

#include <array>

#include "digit_kernels.hpp"

namespace {

bool always() { return true; }
bool has_ssse3() { return __builtin_cpu_supports("ssse3"); }
// The kernels' file is built for BMI as well, whose instructions the compiler
// uses anywhere in it; every AVX2 processor has them.
bool has_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
}

// AMD processors before family 19h (Zen 3) have BMI2's deposit and extract in
// microcode, taking a cycle or more per bit of the mask: slower there than
// reading the block backwards.
bool has_fast_deposit() {
  if (!__builtin_cpu_is("amd")) return true;
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const unsigned base_family = (eax >> 8) & 0xF;
  const unsigned family = base_family == 0xF ? base_family + ((eax >> 20) & 0xFF) : base_family;
  return family >= 0x19;
}

bool has_avx2_bmi2() { return has_avx2() && has_fast_deposit(); }

constexpr std::array<DigitKernel, 4> kKernels = {{
    {"avx2_bmi2", has_avx2_bmi2, summary_avx2_bmi2},
    {"avx2", has_avx2, summary_avx2},
    {"ssse3", has_ssse3, summary_ssse3},
    {"scalar", always, summary_scalar},
}};

}  // namespace

std::span<const DigitKernel> digit_kernels() { return kKernels; }
