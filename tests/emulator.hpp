// Whether the tests, and the program they run, run under an emulator.
#pragma once

#include <bit>
#include <string_view>

/// True in a cross build, whose tests run under an emulator: tests whose
/// subject is the host, or that the emulator cannot stand in for, are skipped.
inline constexpr bool kUnderEmulator = std::string_view(DIGIT_TOTAL_EMULATOR).size() > 0;

/// True where the emulator hands a signal handler the address of a bus error
/// with its two 32-bit halves swapped (qemu's s390x), so the program cannot
/// tell a fault in its mapping from anyone else's: tests of such faults are
/// skipped there.
inline constexpr bool kEmulatorGarblesFaultAddresses =
    kUnderEmulator && std::endian::native == std::endian::big;
