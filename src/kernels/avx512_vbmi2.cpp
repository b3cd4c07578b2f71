// The AVX-512 VBMI2 kernel: each block's digits and line feeds as value
// bytes, compressed into a stream of events in order, whose lines' first and
// last digits are then found 64 events at a time.

// In this order: the switch, the layer the values are found with, the flow.
// clang-format off
#include "kernels/begin_avx512_vbmi2.hpp"
#include "kernels/layer_avx512.hpp"
#include "kernels/events_avx512_vbmi2.hpp"
// clang-format on

LineSummary summary_avx512_vbmi2(std::string_view text, std::size_t end) {
  return event_stream::summarize(text, end);
}

#include "kernels/end.hpp"
