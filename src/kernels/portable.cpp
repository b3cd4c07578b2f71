// The portable kernels: the digit-kernel flow over the compilers' own vector
// types, 16, 32 or 64 bytes wide, for whatever the build's baseline has. With
// the last digits of lines from the masks' bits reversed, or from each block
// read backwards.

#include "kernels/begin_portable.hpp"
#include "kernels/layer_portable.hpp"

LineSummary summary_portable16(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Portable<16, true>>(text, end);
}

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
