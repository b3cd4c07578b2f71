// The kernel list of an AArch64 build.

#include <array>

#include "kernels/choice.hpp"

namespace {

// NEON is part of every AArch64 processor.
bool always() { return true; }

constexpr std::array<DigitKernel, 8> kKernels = {{
    {"neon", always, summary_neon},
    {"portable16", always, summary_portable16},
    {"portable16_reversed", always, summary_portable16_reversed},
    {"portable32", always, summary_portable32},
    {"portable32_reversed", always, summary_portable32_reversed},
    {"portable64", always, summary_portable64},
    {"portable64_reversed", always, summary_portable64_reversed},
    {"scalar", always, summary_scalar},
}};

}  // namespace

std::span<const DigitKernel> digit_kernels() { return kKernels; }
