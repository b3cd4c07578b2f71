// Closes a file of code for an instruction set that its begin header
// (digit_kernel_begin_<set>.hpp) switched on: the same for every set.
#pragma once

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
