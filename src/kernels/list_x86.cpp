// The kernel list of an x86-64 build.

#include <cpuid.h>

#include <array>
#include <cstring>

#include "kernels/choice.hpp"
#include "kernels/list.hpp"
#include "kernels/processor_identity.hpp"

namespace {

bool has_ssse3() { return __builtin_cpu_supports("ssse3"); }
// The kernels' file is built for BMI as well, whose instructions the compiler
// uses anywhere in it; every AVX2 processor has them. AVX2 brings the count
// of set bits with it in the compiler, which the kernels use to place their
// events: a virtual machine may hide it all the same.
bool has_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

// Read once: the vendor from leaf 0, in the order EBX, EDX, ECX, and the
// family from leaf 1.
ProcessorIdentity this_processor() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  ProcessorIdentity identity;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return identity;
  char vendor[12];
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  identity.vendor.assign(vendor, sizeof vendor);
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) identity.family = processor_family(eax);
  return identity;
}

bool has_fast_deposit() {
  static const bool fast = has_fast_deposit(this_processor());
  return fast;
}

bool has_avx2_bmi2() { return has_avx2() && has_fast_deposit(); }

// The byte and word instructions need the foundation's; the check covers the
// system's saving of the wide registers too.
bool has_avx512() {
  return has_avx2_bmi2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

// As the kernel's file is switched on; it uses no deposit or extract, so it
// does not ask whether they are fast.
bool has_avx512_vbmi2() {
  return has_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
}

constexpr auto kKernels = kernel_list::with_portable(std::array<DigitKernel, 5>{{
    {"avx512_vbmi2", has_avx512_vbmi2, summary_avx512_vbmi2},
    {"avx512", has_avx512, summary_avx512},
    {"avx2_events", has_avx2_bmi2, summary_avx2_events},
    {"avx2_events_shuffle", has_avx2, summary_avx2_events_shuffle},
    {"ssse3", has_ssse3, summary_ssse3},
}});

// The shared flow over AVX2, with and without a fast deposit and extract,
// which the event stream's two packings replaced on the same processors.
constexpr std::array<DigitKernel, 2> kReplaced = {{
    {"avx2_bmi2", has_avx2_bmi2, summary_avx2_bmi2},
    {"avx2", has_avx2, summary_avx2},
}};

}  // namespace

std::span<const DigitKernel> digit_kernels() { return kKernels; }

std::span<const DigitKernel> replaced_digit_kernels() { return kReplaced; }
