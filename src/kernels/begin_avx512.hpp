// Opens a file of AVX-512 code (the byte and word instructions, with BMI2):
// the shared headers for the baseline, then the set switched on for the rest
// of the file, the flow included. The file ends with kernels/end.hpp.
#pragma once

#include <immintrin.h>  // IWYU pragma: export

#include "kernels/flow_headers.hpp"  // IWYU pragma: export

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx2,bmi,bmi2"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx2,bmi,bmi2")
#endif

#include "kernels/flow.hpp"  // IWYU pragma: export
