// The AVX2 kernels: the digit-kernel flow over 32-byte vectors, so a block of
// 64 offsets takes two windows, with and without BMI2's deposit and extract;
// and the event stream over the same vectors, its events packed by BMI2's
// extract or by byte shuffles.

// In this order: the switch, the layer, the event stream's flow.
// clang-format off
#include "kernels/begin_avx2.hpp"
#include "kernels/layer_avx2.hpp"
#include "kernels/events_avx2.hpp"
// clang-format on

LineSummary summary_avx2_bmi2(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Avx2<true>>(text, end);
}

LineSummary summary_avx2(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Avx2<false>>(text, end);
}

LineSummary summary_avx2_events(std::string_view text, std::size_t end) {
  return event_stream_avx2::summarize<event_stream_avx2::Packing::extract>(text, end);
}

LineSummary summary_avx2_events_shuffle(std::string_view text, std::size_t end) {
  return event_stream_avx2::summarize<event_stream_avx2::Packing::shuffle>(text, end);
}

#include "kernels/end.hpp"
