// Opens a file of AVX-512 code with the byte permutes and compression of VBMI
// and VBMI2 (with the byte and word instructions, and BMI2): the shared
// headers for the baseline, then the set switched on for the rest of the
// file, the flows included. The file ends with kernels/end.hpp.
#pragma once

#include <immintrin.h>  // IWYU pragma: export

#include "kernels/flow_headers.hpp"  // IWYU pragma: export

#if defined(__clang__)
#pragma clang attribute push(                                                                \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,popcnt"))), \
    apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,popcnt")
#endif

#include "kernels/flow.hpp"  // IWYU pragma: export
