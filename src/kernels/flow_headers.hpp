// Every header the digit-kernel flow uses, which a begin header includes
// before it switches an instruction set on: an inline function of a shared
// header, compiled after the switch, could be the copy the whole program
// calls, and fault on a processor without the set.
#pragma once

#include <algorithm>    // IWYU pragma: export
#include <array>        // IWYU pragma: export
#include <bit>          // IWYU pragma: export
#include <cstddef>      // IWYU pragma: export
#include <cstdint>      // IWYU pragma: export
#include <cstring>      // IWYU pragma: export
#include <iterator>     // IWYU pragma: export
#include <numeric>      // IWYU pragma: export
#include <string_view>  // IWYU pragma: export
#include <type_traits>  // IWYU pragma: export

#include "kernels/list.hpp"    // IWYU pragma: export
#include "kernels/tables.hpp"  // IWYU pragma: export
#include "line_summary.hpp"    // IWYU pragma: export
