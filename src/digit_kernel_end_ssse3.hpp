// Closes a file of SSSE3 code that digit_kernel_begin_ssse3.hpp opened.
#pragma once

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
