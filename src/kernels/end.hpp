// Closes a file of code for an instruction set that its begin header
// (kernels/begin_<set>.hpp) switched on: the same for every set.
#pragma once

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
