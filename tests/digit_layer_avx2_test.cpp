// The AVX2 layers, compiled for AVX2 and BMI2 as their kernels are, against
// the portable layer of 32 bytes, operation by operation; and BMI2's `lasts`
// against a literal loop.

// In this order: every shared header before the set is switched on, and the
// layer and its probe after.
// clang-format off
#include "layer_probe.hpp"
#include "kernels/begin_avx2.hpp"
#include "kernels/layer_avx2.hpp"
#include "layer_probe_ops.hpp"
// clang-format on

namespace {

// The two layers differ in `lasts` alone, so one of them stands for both.
ProbeOutput<32> avx2_operations(const ProbeInput<32>& in) { return probe_layer<Avx2<false>>(in); }

std::uint64_t avx2_lasts(const LastsInput& in) {
  return Avx2<true>::lasts(in.digits, in.events, in.ends);
}

}  // namespace

#include "kernels/end.hpp"

namespace {

// As the kernels' file is switched on: BMI as well, which every AVX2
// processor has.
bool has_avx2_and_bmi2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
}

TEST(Avx2Layer, GivesWhatThePortableLayerGivesOperationByOperation) {
  if (!has_avx2_and_bmi2()) GTEST_SKIP() << "this processor lacks AVX2, BMI or BMI2";
  const auto inputs = probe_inputs<32>();
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    expect_same_operations(avx2_operations(inputs[k]), portable_operations(inputs[k]),
                           "probe " + std::to_string(k));
  }
}

TEST(Avx2Layer, FindsTheDigitsBeforeEndsAsALiteralLoopDoes) {
  if (!has_avx2_and_bmi2()) GTEST_SKIP() << "this processor lacks AVX2, BMI or BMI2";
  for (const LastsInput& in : lasts_inputs()) {
    EXPECT_EQ(avx2_lasts(in), literal_lasts(in.digits, in.events, in.ends))
        << std::hex << "digits " << in.digits << ", events " << in.events << ", ends " << in.ends;
  }
}

}  // namespace
