// The SSSE3 layer, compiled for SSSE3 as its kernel is, against the portable
// layer of 16 bytes, operation by operation.

// In this order: every shared header before the set is switched on, and the
// layer and its probe after.
// clang-format off
#include "layer_probe.hpp"
#include "kernels/begin_ssse3.hpp"
#include "kernels/layer_ssse3.hpp"
#include "layer_probe_ops.hpp"
// clang-format on

namespace {

ProbeOutput<16> ssse3_operations(const ProbeInput<16>& in) { return probe_layer<Ssse3>(in); }

}  // namespace

#include "kernels/end.hpp"

namespace {

TEST(Ssse3Layer, GivesWhatThePortableLayerGivesOperationByOperation) {
  if (!__builtin_cpu_supports("ssse3")) GTEST_SKIP() << "this processor has no SSSE3";
  const auto inputs = probe_inputs<16>();
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    expect_same_operations(ssse3_operations(inputs[k]), portable_operations(inputs[k]),
                           "probe " + std::to_string(k));
  }
}

}  // namespace
