// Closes a file of AVX2 code that digit_kernel_begin_avx2.hpp opened.
#pragma once

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
