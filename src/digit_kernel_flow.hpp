// The flow of the vector digit kernels, written once over a thin layer of
// byte-vector operations that each instruction set's file supplies. Included
// by those files only, after they switch their instruction set on, so that
// everything here is compiled for it.
//
// A layer `L` has a vector type `L::Vec` of `L::kWidth` bytes and these
// operations, each one or two instructions:
//   load(p), store(p, v)        kWidth bytes from or to memory, unaligned
//   splat(byte)                 every byte the same
//   table(slots)                a 16-byte slot table, ready for `lookup`
//   lookup(table, index)        table[index & 15] in every byte
//   both(a, b), either(a, b)    bitwise and, or
//   add(a, b), sub(a, b)        bytewise, modulo 256
//   equal(a, b)                 0xFF where the bytes are equal, else 0
//   least(a, b)                 bytewise unsigned minimum
//   halve(v)                    every byte shifted right by one
//   mask(v)                     bit j set when byte j has its top bit set
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "digit_kernel_tables.hpp"

namespace digit_kernel_flow {

using digit_kernel_tables::kReach;
using digit_kernel_tables::kSlots;
using digit_kernel_tables::kWordSlots;

/// kWidth offsets, each seen with the four bytes that follow it: at[j] holds
/// the bytes from offset j on.
template <typename L>
struct Window {
  typename L::Vec at[kReach + 1];
};

/// The slot tables as vectors, loaded once for many windows.
template <typename L>
struct Tables {
  typename L::Vec letter[kReach + 1];
  typename L::Vec no_fourth;
  typename L::Vec no_fifth;
  typename L::Vec digit;
};

template <typename L>
[[gnu::always_inline]] inline Tables<L> tables() {
  Tables<L> loaded{};
  for (std::size_t j = 0; j <= kReach; ++j) loaded.letter[j] = L::table(kWordSlots.letter[j]);
  loaded.no_fourth = L::table(kWordSlots.no_fourth);
  loaded.no_fifth = L::table(kWordSlots.no_fifth);
  loaded.digit = L::table(kWordSlots.digit);
  return loaded;
}

/// The window whose offsets start at `bytes`, which has kWidth + kReach
/// bytes that may be read.
template <typename L>
[[gnu::always_inline]] inline Window<L> window_at(const char* bytes) {
  return {{L::load(bytes), L::load(bytes + 1), L::load(bytes + 2), L::load(bytes + 3),
           L::load(bytes + 4)}};
}

/// The digit that begins at each offset of a window: the numeral itself, or
/// the digit character of the word starting there, or zero. The first two
/// letters pick, through one table lookup, the only word that can start at
/// an offset; its letters are then compared. No branch on the text.
template <typename L>
[[gnu::always_inline]] inline typename L::Vec digits_in(const Window<L>& window,
                                                        const Tables<L>& t) {
  using Vec = typename L::Vec;
  const Vec first = window.at[0];
  const Vec slot = L::both(L::add(first, L::halve(window.at[1])), L::splat(kSlots - 1));
  const auto letter_is = [&](std::size_t j) {
    return L::equal(window.at[j], L::lookup(t.letter[j], slot));
  };
  Vec word = L::both(L::both(letter_is(0), letter_is(1)), letter_is(2));
  word = L::both(word, L::either(letter_is(3), L::lookup(t.no_fourth, slot)));
  word = L::both(word, L::either(letter_is(4), L::lookup(t.no_fifth, slot)));
  const Vec offset = L::sub(first, L::splat('0'));
  const Vec numeral = L::equal(L::least(offset, L::splat(9)), offset);
  return L::either(L::both(numeral, first), L::both(word, L::lookup(t.digit, slot)));
}

/// Bit j set where offset j of `digits` holds a digit.
template <typename L>
[[gnu::always_inline]] inline std::uint64_t present(typename L::Vec digits) {
  constexpr std::uint64_t kAll =
      L::kWidth == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << L::kWidth) - 1;
  return ~L::mask(L::equal(digits, L::splat(0))) & kAll;
}

/// A run's lines as they pass: the digit values of the line being read, the
/// lines ended so far, and where their values go.
struct LineValueSink {
  std::uint8_t* values;
  std::size_t room;
  std::size_t lines = 0;
  int first = -1;  ///< the line's first digit, or -1 while it has none
  int last = 0;    ///< its last digit so far, once it has one

  /// Takes the digits at the offsets of `among` (a mask over `digits`), which
  /// follow those taken before in the same line. No branch on the text.
  [[gnu::always_inline]] void take(std::uint64_t among, const char* digits) {
    const bool any = among != 0;
    const int earliest = digits[__builtin_ctzll(among | (std::uint64_t{1} << 63))] - '0';
    const int latest = digits[63 - __builtin_clzll(among | 1)] - '0';
    first = first < 0 && any ? earliest : first;
    last = any ? latest : last;
  }

  /// The line ends: its value is stored while there is room for it.
  [[gnu::always_inline]] void end_line() {
    const int value = first < 0 ? 0 : 10 * first + last;
    if (lines < room) values[lines] = static_cast<std::uint8_t>(value);
    ++lines;
    first = -1;
  }

  /// 64 offsets: the digits there, and masks of where digits and line feeds are.
  [[gnu::always_inline]] void block(std::uint64_t present, std::uint64_t feeds,
                                    const char* digits) {
    while (feeds != 0) {
      const std::uint64_t feed = feeds & (0 - feeds);
      const std::uint64_t before = feed - 1;
      take(present & before, digits);
      end_line();
      present &= ~(before | feed);
      feeds ^= feed;
    }
    take(present, digits);
  }
};

/// The value of every line of `run` into `values`, at most `room` of them;
/// returns the number of lines. 64 offsets at a time in one pass over the
/// bytes, whatever the lengths of the lines: no word can span a line feed, so
/// the digits are found without regard to where lines end.
template <typename L>
std::size_t run_values(std::string_view run, std::uint8_t* values, std::size_t room) {
  using Vec = typename L::Vec;
  constexpr std::size_t kBlock = 64;
  // Held in registers across the loop rather than read from memory that the
  // stores of values might, to the compiler's mind, overwrite.
  const Tables<L> t = tables<L>();
  const Vec line_feed = L::splat('\n');
  LineValueSink sink{values, room};
  alignas(kBlock) char digits[kBlock];
  const auto block = [&](const char* bytes) {
    std::uint64_t present_mask = 0;
    std::uint64_t feeds = 0;
    for (std::size_t k = 0; k < kBlock; k += L::kWidth) {
      const Window<L> window = window_at<L>(bytes + k);
      const Vec found = digits_in<L>(window, t);
      L::store(digits + k, found);
      present_mask |= present<L>(found) << k;
      feeds |= L::mask(L::equal(window.at[0], line_feed)) << k;
    }
    sink.block(present_mask, feeds, digits);
  };
  std::size_t at = 0;
  for (; run.size() - at >= kBlock + kReach; at += kBlock) block(run.data() + at);
  // The last bytes, fewer than a block and its reach, with zeros after them:
  // nothing past the run is read, and a zero is neither a digit nor a letter.
  alignas(kBlock) char tail[2 * kBlock + kReach]{};
  if (run.size() > at) std::memcpy(tail, run.data() + at, run.size() - at);
  for (std::size_t k = 0; at + k < run.size(); k += kBlock) block(tail + k);
  sink.end_line();
  return sink.lines;
}

}  // namespace digit_kernel_flow
