#include "kernels/processor_identity.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct SignatureCase {
  // Becomes part of the test's name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  const char* name;
  std::uint32_t signature;  // EAX of CPUID leaf 1
  unsigned family;
};

class ProcessorFamily : public ::testing::TestWithParam<SignatureCase> {};

// The extended family counts only where the base family is 0xF; elsewhere
// its bits are not the family's.
TEST_P(ProcessorFamily, AddsTheExtendedFamilyToBaseFamilyFOnly) {
  EXPECT_EQ(processor_family(GetParam().signature), GetParam().family);
}

// Base family is bits 8 to 11, extended family bits 20 to 27: 0x00870F10 gives 0xF + 0x08 = 0x17.
// In the last case the base is 6, so the extended 0xFF must be ignored; adding it would give
// 0x105.
INSTANTIATE_TEST_SUITE_P(Signatures, ProcessorFamily,
                         ::testing::Values(SignatureCase{"IntelCoffeeLake", 0x000906EA, 0x6},
                                           SignatureCase{"AmdZen2", 0x00870F10, 0x17},
                                           SignatureCase{"AmdZen3", 0x00A20F10, 0x19},
                                           SignatureCase{"AmdZen4", 0x00A60F12, 0x19},
                                           SignatureCase{"AmdZen5", 0x00B40F40, 0x1A},
                                           SignatureCase{"HygonDhyana", 0x00900F01, 0x18},
                                           SignatureCase{"ExtendedBitsBesideBase6", 0x0FF00600,
                                                         0x6}),
                         [](const auto& test) { return std::string(test.param.name); });

struct DepositCase {
  const char* name;
  // The vendor string as CPUID reports it, twelve characters including any padding spaces.
  const char* vendor;
  unsigned family;
  bool fast;
};

class FastDeposit : public ::testing::TestWithParam<DepositCase> {};

TEST_P(FastDeposit, IsSlowOnAmdDesignsBeforeZen3) {
  EXPECT_EQ(has_fast_deposit({GetParam().vendor, GetParam().family}), GetParam().fast);
}

// The family alone does not decide: 0x6 and 0x7 are fast for other vendors, while AuthenticAMD
// turns fast between 0x17 and 0x19. HygonGenuine at 0x18 must be slow too.
INSTANTIATE_TEST_SUITE_P(Processors, FastDeposit,
                         ::testing::Values(DepositCase{"Intel", "GenuineIntel", 0x6, true},
                                           DepositCase{"AmdExcavator", "AuthenticAMD", 0x15, false},
                                           DepositCase{"AmdZen2", "AuthenticAMD", 0x17, false},
                                           DepositCase{"AmdZen3", "AuthenticAMD", 0x19, true},
                                           DepositCase{"AmdZen5", "AuthenticAMD", 0x1A, true},
                                           DepositCase{"Hygon", "HygonGenuine", 0x18, false},
                                           DepositCase{"Zhaoxin", "  Shanghai  ", 0x7, true},
                                           DepositCase{"Unknown", "", 0, true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
