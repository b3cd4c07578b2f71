// The ten digit words as the kernels know them at compile time.
#pragma once

#include <array>
#include <string_view>

/// "zero" .. "nine", in digit order.
inline constexpr std::array<std::string_view, 10> kDigitWords = {
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
};

/// True for the bytes '0'..'9'.
constexpr bool is_numeral(char byte) { return static_cast<unsigned char>(byte - '0') < 10; }
