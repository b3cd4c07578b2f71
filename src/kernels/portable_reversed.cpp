// The portable kernels that read each block backwards as well, to find the
// last digits of lines as the first ones are found, at each width: for the
// tests and the benchmarks, as the program never chooses them.

#include "kernels/begin_portable.hpp"
#include "kernels/layer_portable.hpp"
#include "kernels/test_only.hpp"

LineSummary summary_portable16_reversed(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Portable<16, false>>(text, end);
}

LineSummary summary_portable32_reversed(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Portable<32, false>>(text, end);
}

LineSummary summary_portable64_reversed(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Portable<64, false>>(text, end);
}
