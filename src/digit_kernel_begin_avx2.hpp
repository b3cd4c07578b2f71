// Opens a file of AVX2 code: the shared headers for the baseline, then AVX2
// switched on for the rest of the file, the flow included. The file ends with
// digit_kernel_end.hpp.
#pragma once

#include <immintrin.h>  // IWYU pragma: export

#include "digit_kernel_flow_headers.hpp"  // IWYU pragma: export

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2")
#endif

#include "digit_kernel_flow.hpp"  // IWYU pragma: export
