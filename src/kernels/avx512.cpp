// The AVX-512 kernel: the digit-kernel flow over 64-byte vectors, one window a
// block, with compares kept in mask registers and BMI2's deposit and extract
// for the last digits of lines.

#include "kernels/begin_avx512.hpp"
#include "kernels/layer_avx512.hpp"

LineSummary summary_avx512(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Avx512>(text, end);
}

#include "kernels/end.hpp"
