// The portable kernels over vectors of 32 and 64 bytes, which the program
// never chooses (16 bytes are as fast and every baseline has them), for the
// tests and the benchmarks: the last digits of lines from the masks' bits
// reversed.

#include "kernels/begin_portable.hpp"
#include "kernels/layer_portable.hpp"
#include "kernels/test_only.hpp"

LineSummary summary_portable32(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Portable<32, true>>(text, end);
}

LineSummary summary_portable64(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Portable<64, true>>(text, end);
}
