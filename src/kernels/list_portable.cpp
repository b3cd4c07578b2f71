// The kernel list of a build with no instruction set's own kernels: the
// portable ones, over the baseline's vectors, and the scalar one.

#include <array>

#include "kernels/choice.hpp"

namespace {

bool always() { return true; }

constexpr std::array<DigitKernel, 7> kKernels = {{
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
