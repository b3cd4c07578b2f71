// The SSSE3 kernel: the digit-kernel flow over 16-byte vectors, so a block of
// 64 offsets takes four windows.

#include "kernels/begin_ssse3.hpp"
#include "kernels/layer_ssse3.hpp"

LineSummary summary_ssse3(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Ssse3>(text, end);
}

#include "kernels/end.hpp"
