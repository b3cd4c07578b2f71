// Who made the processor and of which family, as far as the choice of digit
// kernel cares: plain data that the x86-64 kernel list reads once and a test
// can make up.
#pragma once

#include <cstdint>
#include <string>

/// A processor as CPUID reports it.
struct ProcessorIdentity {
  /// The twelve-byte vendor string: "GenuineIntel", "AuthenticAMD", "HygonGenuine" ...
  std::string vendor;
  /// The family, with the extended family added in where the base one is 0xF.
  unsigned family = 0;
};

/// The family in the signature CPUID's leaf 1 gives in EAX.
unsigned processor_family(std::uint32_t signature);

/// True unless BMI2's deposit and extract are microcoded on this processor,
/// taking a cycle or more per bit of the mask.
bool has_fast_deposit(const ProcessorIdentity& processor);
