// The constant tables that the vector digit kernels share: 16-byte slot
// tables, which every instruction set's byte lookup reads alike for the
// indices 0 to 15 the flow gives it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kernels/words.hpp"

namespace digit_kernel_tables {

/// Bytes a window needs beyond its offsets: the longest digit word starts at
/// the last of them and ends up to four bytes past it.
inline constexpr std::size_t kReach = 4;

/// The first two letters of each digit word, (b0 + (b1 >> 1)) mod 16, land in
/// ten different slots.
inline constexpr std::size_t kSlots = 16;
using SlotTable = std::array<std::uint8_t, kSlots>;

constexpr std::size_t slot_of(char first, char second) {
  return (static_cast<unsigned char>(first) + (static_cast<unsigned char>(second) >> 1U)) % kSlots;
}

/// Looked up by slot, for every offset at once: the letters of the one word
/// that can start there (zero past its end), which bytes of the fourth and
/// fifth it has a letter for, and its digit. A byte the word has no letter for
/// is masked to zero before it is compared, so it always matches: every
/// letter test is then a plain compare, which a mask register can hold.
struct WordSlots {
  std::array<SlotTable, kReach + 1> letter{};
  SlotTable has_fourth{};  ///< 0xFF where the word has a fourth letter, else 0
  SlotTable has_fifth{};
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
    slots.has_fourth[slot] = word.size() >= 4 ? 0xFF : 0;
    slots.has_fifth[slot] = word.size() >= 5 ? 0xFF : 0;
  }
  return slots;
}();

}  // namespace digit_kernel_tables
