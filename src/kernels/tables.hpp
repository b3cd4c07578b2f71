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

/// The tables for the slots that `slot_by_letters` gives each word's first
/// two letters.
constexpr WordSlots word_slots(std::size_t (*slot_by_letters)(char first, char second)) {
  WordSlots slots;
  for (std::size_t k = 0; k != kDigitWords.size(); ++k) {
    const std::string_view word = kDigitWords[k];
    const std::size_t slot = slot_by_letters(word[0], word[1]);
    if (slots.digit[slot] != 0) throw "two digit words share a slot";
    slots.digit[slot] = static_cast<std::uint8_t>('0' + k);
    for (std::size_t j = 0; j < word.size(); ++j) {
      slots.letter[j][slot] = static_cast<std::uint8_t>(word[j]);
    }
    slots.has_fourth[slot] = word.size() >= 4 ? 0xFF : 0;
    slots.has_fifth[slot] = word.size() >= 5 ? 0xFF : 0;
  }
  return slots;
}

inline constexpr WordSlots kWordSlots = word_slots(slot_of);

/// The strict UTF-8 check's tables, the classic ones of three lookups: the
/// high and low halves of each byte's predecessor and the high half of the
/// byte itself each pick the errors their pair could be part of, and an
/// error is one all three allow.
struct Utf8Slots {
  SlotTable first_high{};
  SlotTable first_low{};
  SlotTable second_high{};
};

inline constexpr Utf8Slots kUtf8Slots = [] {
  Utf8Slots slots;

  // The errors, one bit each: a lead not followed by a continuation, a
  // continuation after ASCII, the overlong forms of 2, 3 and 4 bytes, a
  // surrogate, a value above U+10FFFF, and two continuations in a row.
  constexpr std::uint8_t kShort = 1 << 0;
  constexpr std::uint8_t kLong = 1 << 1;
  constexpr std::uint8_t kOverlong3 = 1 << 2;
  constexpr std::uint8_t kLarge = 1 << 3;
  constexpr std::uint8_t kSurrogate = 1 << 4;
  constexpr std::uint8_t kOverlong2 = 1 << 5;
  // Above U+10FFFF with a second byte of 8x, or, after F0, the overlong
  // 4-byte form: the first byte's lookups tell the two apart.
  constexpr std::uint8_t kLarge1000 = 1 << 6;
  constexpr std::uint8_t kTwoContinuations = 1 << 7;
  constexpr std::uint8_t kCarry = kShort | kLong | kTwoContinuations;
  constexpr std::uint8_t kLargeAll = kCarry | kLarge | kLarge1000;
  slots.first_high = {kLong,
                      kLong,
                      kLong,
                      kLong,
                      kLong,
                      kLong,
                      kLong,
                      kLong,
                      kTwoContinuations,
                      kTwoContinuations,
                      kTwoContinuations,
                      kTwoContinuations,
                      kShort | kOverlong2,
                      kShort,
                      kShort | kOverlong3 | kSurrogate,
                      kShort | kLarge | kLarge1000};
  slots.first_low = {kCarry | kOverlong3 | kOverlong2 | kLarge1000,
                     kCarry | kOverlong2,
                     kCarry,
                     kCarry,
                     kCarry | kLarge,
                     kLargeAll,
                     kLargeAll,
                     kLargeAll,
                     kLargeAll,
                     kLargeAll,
                     kLargeAll,
                     kLargeAll,
                     kLargeAll,
                     kLargeAll | kSurrogate,
                     kLargeAll,
                     kLargeAll};
  constexpr std::uint8_t kContinuation = kLong | kOverlong2 | kTwoContinuations;
  slots.second_high = {kShort,
                       kShort,
                       kShort,
                       kShort,
                       kShort,
                       kShort,
                       kShort,
                       kShort,
                       kContinuation | kOverlong3 | kLarge1000,
                       kContinuation | kOverlong3 | kLarge,
                       kContinuation | kSurrogate | kLarge,
                       kContinuation | kSurrogate | kLarge,
                       kShort,
                       kShort,
                       kShort,
                       kShort};
  return slots;
}();

}  // namespace digit_kernel_tables
