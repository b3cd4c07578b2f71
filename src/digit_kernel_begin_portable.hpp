// Opens a file of code in the compilers' vector types, for the build's
// baseline on any processor: nothing is switched on, so there is no end
// header, and the shared headers and the flow are all compiled alike.
#pragma once

#include "digit_kernel_flow.hpp"          // IWYU pragma: export
#include "digit_kernel_flow_headers.hpp"  // IWYU pragma: export
