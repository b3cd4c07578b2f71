// Whether the tests, and the program they run, run under an emulator.
#pragma once

#include <string_view>

/// True in a cross build, whose tests run under an emulator: tests whose
/// subject is the host, or that the emulator cannot stand in for, are skipped.
inline constexpr bool kUnderEmulator = std::string_view(DIGIT_TOTAL_EMULATOR).size() > 0;
