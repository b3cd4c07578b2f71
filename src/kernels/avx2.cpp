// The AVX2 kernels: the digit-kernel flow over 32-byte vectors, so a block of
// 64 offsets takes two windows, with and without BMI2's deposit and extract.

#include "kernels/begin_avx2.hpp"
#include "kernels/layer_avx2.hpp"

LineSummary summary_avx2_bmi2(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Avx2<true>>(text, end);
}

LineSummary summary_avx2(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Avx2<false>>(text, end);
}

#include "kernels/end.hpp"
