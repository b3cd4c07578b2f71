// The AVX-512 layer, compiled for AVX-512's byte instructions and BMI2 as its
// kernel is, against the portable layer of 64 bytes, operation by operation
// (its masks shown as the bytes they select); and its `lasts` against a
// literal loop.

// In this order: every shared header before the set is switched on, and the
// layer and its probe after.
// clang-format off
#include "layer_probe.hpp"
#include "kernels/begin_avx512.hpp"
#include "kernels/layer_avx512.hpp"
#include "layer_probe_ops.hpp"
// clang-format on

namespace {

ProbeOutput<64> avx512_operations(const ProbeInput<64>& in) { return probe_layer<Avx512>(in); }

std::uint64_t avx512_lasts(const LastsInput& in) {
  return Avx512::lasts(in.digits, in.events, in.ends);
}

}  // namespace

#include "kernels/end.hpp"

namespace {

// As the kernel's file is switched on.
bool has_avx512_and_bmi2() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
}

TEST(Avx512Layer, GivesWhatThePortableLayerGivesOperationByOperation) {
  if (!has_avx512_and_bmi2()) GTEST_SKIP() << "this processor lacks AVX-512 F and BW, or BMI2";
  const auto inputs = probe_inputs<64>();
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    expect_same_operations(avx512_operations(inputs[k]), portable_operations(inputs[k]),
                           "probe " + std::to_string(k));
  }
}

TEST(Avx512Layer, FindsTheDigitsBeforeEndsAsALiteralLoopDoes) {
  if (!has_avx512_and_bmi2()) GTEST_SKIP() << "this processor lacks AVX-512 F and BW, or BMI2";
  for (const LastsInput& in : lasts_inputs()) {
    EXPECT_EQ(avx512_lasts(in), literal_lasts(in.digits, in.events, in.ends))
        << std::hex << "digits " << in.digits << ", events " << in.events << ", ends " << in.ends;
  }
}

}  // namespace
