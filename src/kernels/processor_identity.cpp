#include "kernels/processor_identity.hpp"

unsigned processor_family(std::uint32_t signature) {
  const unsigned base = (signature >> 8) & 0xF;
  return base == 0xF ? base + ((signature >> 20) & 0xFF) : base;
}

// AMD's processors before family 19h (Zen 3) have deposit and extract in
// microcode, and so do Hygon's, which are AMD's family 17h under a family of
// their own, 18h.
bool has_fast_deposit(const ProcessorIdentity& processor) {
  const bool amd_design = processor.vendor == "AuthenticAMD" || processor.vendor == "HygonGenuine";
  return !amd_design || processor.family >= 0x19;
}
