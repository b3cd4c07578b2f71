// Opens a file of code in the compilers' vector types, for the build's
// baseline on any processor: nothing is switched on, so there is no end
// header, and the shared headers and the flow are all compiled alike.
#pragma once

#include "kernels/flow.hpp"          // IWYU pragma: export
#include "kernels/flow_headers.hpp"  // IWYU pragma: export
