// Opens a file of SSSE3 code: the shared headers for the baseline, then SSSE3
// switched on for the rest of the file, the flow included. The file ends with
// kernels/end.hpp.
#pragma once

#include <tmmintrin.h>  // IWYU pragma: export

#include "kernels/flow_headers.hpp"  // IWYU pragma: export

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif

#include "kernels/flow.hpp"  // IWYU pragma: export
