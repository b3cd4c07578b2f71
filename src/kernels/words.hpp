// The ten digit words, as the searches and the kernels know them at compile
// time, and the digit each one spells.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

/// "zero" .. "nine", in digit order.
inline constexpr std::array<std::string_view, 10> kDigitWords = {
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
};

/// True for the bytes '0'..'9'.
constexpr bool is_numeral(char byte) { return static_cast<unsigned char>(byte - '0') < 10; }

/// The digit character ('0'..'9') of the digit word equal to `text` in full;
/// '0' for any other text, the empty text included.
constexpr char get_digit_from_str(std::string_view text) {
  for (std::size_t digit = 0; digit < kDigitWords.size(); ++digit) {
    if (text == kDigitWords[digit]) return static_cast<char>('0' + digit);
  }
  return '0';
}
