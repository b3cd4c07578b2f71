// The portable layer's forms that the program never chooses, for the tests
// and the benchmarks: vectors of 32 and 64 bytes, and each width with the
// last digits of lines from each block read backwards.

#include "kernels/begin_portable.hpp"
#include "kernels/layer_portable.hpp"
#include "kernels/test_only.hpp"

LineSummary summary_portable32(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Portable<32, true>>(text, end);
}

LineSummary summary_portable64(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Portable<64, true>>(text, end);
}

LineSummary summary_portable16_reversed(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Portable<16, false>>(text, end);
}

LineSummary summary_portable32_reversed(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Portable<32, false>>(text, end);
}

LineSummary summary_portable64_reversed(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Portable<64, false>>(text, end);
}
