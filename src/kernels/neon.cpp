// The NEON kernel: the digit-kernel flow that every vector kernel shares,
// over 16-byte vectors. NEON is part of every AArch64 processor, so the whole
// file may use it with no switch and no check at run time.

#include "kernels/begin_neon.hpp"
#include "kernels/layer_neon.hpp"

LineSummary summary_neon(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Neon>(text, end);
}
