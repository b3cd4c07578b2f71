// The NEON layer against the portable layer of 16 bytes, operation by
// operation. NEON is part of every AArch64 processor: nothing to skip.

// In this order: every shared header before the set is switched on, and the
// layer and its probe after.
// clang-format off
#include "layer_probe.hpp"
#include "kernels/begin_neon.hpp"
#include "kernels/layer_neon.hpp"
#include "layer_probe_ops.hpp"
// clang-format on

namespace {

TEST(NeonLayer, GivesWhatThePortableLayerGivesOperationByOperation) {
  const auto inputs = probe_inputs<16>();
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    expect_same_operations(probe_layer<Neon>(inputs[k]), portable_operations(inputs[k]),
                           "probe " + std::to_string(k));
  }
}

}  // namespace
