// The constant tables that the vector digit kernels share: the same bytes
// serve the SSSE3 and the NEON byte shuffles, as both give zero for an index
// of 0x80.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "digit_words.hpp"

namespace digit_kernel_tables {

/// Offsets a kernel looks at in one step.
inline constexpr std::size_t kBlock = 16;
/// Bytes a window needs beyond its block: the longest digit word starts in the
/// block and ends up to four bytes past it.
inline constexpr std::size_t kReach = 4;
/// A shuffle index that gives a zero byte.
inline constexpr std::uint8_t kZero = 0x80;

using Shuffle = std::array<std::uint8_t, kBlock>;

/// kShiftDown[k] moves the bytes of a vector down by k places (0 to 16) and
/// zeroes the top k.
inline constexpr std::array<Shuffle, kBlock + 1> kShiftDown = [] {
  std::array<Shuffle, kBlock + 1> shift{};
  for (std::size_t k = 0; k != shift.size(); ++k) {
    for (std::size_t i = 0; i != kBlock; ++i) {
      shift[k][i] = i + k < kBlock ? static_cast<std::uint8_t>(i + k) : kZero;
    }
  }
  return shift;
}();

/// kPlace[m] moves the low eight bytes of a vector up by m bytes and zeroes
/// the rest.
inline constexpr std::array<Shuffle, 9> kPlace = [] {
  std::array<Shuffle, 9> place{};
  for (std::size_t m = 0; m != place.size(); ++m) {
    for (std::size_t i = 0; i != kBlock; ++i) {
      place[m][i] = i >= m && i - m < 8 ? static_cast<std::uint8_t>(i - m) : kZero;
    }
  }
  return place;
}();

/// The first two letters of each digit word, (b0 + (b1 >> 1)) mod 16, land in
/// ten different slots.
inline constexpr std::size_t kSlots = 16;
using SlotTable = std::array<std::uint8_t, kSlots>;

constexpr std::size_t slot_of(char first, char second) {
  return (static_cast<unsigned char>(first) + (static_cast<unsigned char>(second) >> 1U)) % kSlots;
}

/// Looked up by slot, for every offset at once: the letters of the one word
/// that can start there, which of its fourth and fifth letters it does not
/// have, and its digit.
struct WordSlots {
  std::array<SlotTable, kReach + 1> letter{};
  SlotTable no_fourth{};
  SlotTable no_fifth{};
  SlotTable digit{};  ///< zero for slots without a word, which thus never match
};

inline constexpr WordSlots kWordSlots = [] {
  WordSlots slots;
  for (std::size_t k = 0; k != kDigitWords.size(); ++k) {
    const std::string_view word = kDigitWords[k];
    const std::size_t slot = slot_of(word[0], word[1]);
    if (slots.digit[slot] != 0) throw "two digit words share a slot";
    slots.digit[slot] = static_cast<std::uint8_t>('0' + k);
    for (std::size_t j = 0; j < word.size(); ++j) {
      slots.letter[j][slot] = static_cast<std::uint8_t>(word[j]);
    }
    slots.no_fourth[slot] = word.size() < 4 ? 0xFF : 0;
    slots.no_fifth[slot] = word.size() < 5 ? 0xFF : 0;
  }
  return slots;
}();

}  // namespace digit_kernel_tables
