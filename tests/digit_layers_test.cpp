// The portable layer, at each width and with `lasts` or without, operation by
// operation against literal loops: in either byte order, on every build.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kernels/flow.hpp"
#include "kernels/layer_portable.hpp"
#include "layer_probe.hpp"
#include "layer_probe_ops.hpp"

namespace {

template <typename L>
class PortableLayer : public ::testing::Test {};

using PortableLayers =
    ::testing::Types<Portable<16, true>, Portable<32, true>, Portable<64, true>,
                     Portable<16, false>, Portable<32, false>, Portable<64, false>>;

class LayerNames {
 public:
  template <typename L>
  static std::string GetName(int /*unused*/) {
    return std::to_string(L::kWidth) + (digit_kernel_flow::kForwards<L> ? "WithLasts" : "Reversed");
  }
};

TYPED_TEST_SUITE(PortableLayer, PortableLayers, LayerNames);

TYPED_TEST(PortableLayer, GivesWhatLiteralLoopsGiveOperationByOperation) {
  const auto inputs = probe_inputs<TypeParam::kWidth>();
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    expect_same_operations(probe_layer<TypeParam>(inputs[k]), literal_operations(inputs[k]),
                           "probe " + std::to_string(k));
  }
}

// A suite of its own, since a typed test's body is compiled for every type in its list and this
// one calls `lasts`.
template <typename L>
class PortableLasts : public ::testing::Test {};

using PortableLayersWithLasts =
    ::testing::Types<Portable<16, true>, Portable<32, true>, Portable<64, true>>;

TYPED_TEST_SUITE(PortableLasts, PortableLayersWithLasts, LayerNames);

TYPED_TEST(PortableLasts, FindsTheDigitsBeforeEndsAsALiteralLoopDoes) {
  // The inputs take no width, so all three layers get the same masks.
  for (const LastsInput& in : lasts_inputs()) {
    EXPECT_EQ(TypeParam::lasts(in.digits, in.events, in.ends),
              literal_lasts(in.digits, in.events, in.ends))
        << std::hex << "digits " << in.digits << ", events " << in.events << ", ends " << in.ends;
  }
}

}  // namespace
