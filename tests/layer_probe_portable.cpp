// The portable layer's operations, for the baseline: what every instruction
// set's layer of the same width is compared with.

#include "kernels/layer_portable.hpp"
#include "layer_probe.hpp"
#include "layer_probe_ops.hpp"

ProbeOutput<16> portable_operations(const ProbeInput<16>& in) {
  return probe_layer<Portable<16, true>>(in);
}

ProbeOutput<32> portable_operations(const ProbeInput<32>& in) {
  return probe_layer<Portable<32, true>>(in);
}

ProbeOutput<64> portable_operations(const ProbeInput<64>& in) {
  return probe_layer<Portable<64, true>>(in);
}
