// The portable kernel the program may choose: the digit-kernel flow over the
// compilers' own 16-byte vectors, for whatever the build's baseline has, with
// the last digits of lines from the masks' bits reversed.

#include "kernels/begin_portable.hpp"
#include "kernels/layer_portable.hpp"

LineSummary summary_portable16(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Portable<16, true>>(text, end);
}
