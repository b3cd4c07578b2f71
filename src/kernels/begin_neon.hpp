// Opens a file of NEON code. NEON is part of every AArch64 processor, so
// nothing is switched on and there is no end header: the shared headers and
// the flow are all compiled alike.
#pragma once

#include <arm_neon.h>  // IWYU pragma: export

#include "kernels/flow.hpp"          // IWYU pragma: export
#include "kernels/flow_headers.hpp"  // IWYU pragma: export
