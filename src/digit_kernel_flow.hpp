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
//   reversed(v)                 the bytes in the opposite order (where there is no `lasts`)
//   expand(bits)                0xFF in byte j where bit j is set, else 0
//   add_sums(sums, v)           the bytes of v added into the 64-bit lanes of sums
//   total(sums)                 the sum of the 64-bit lanes
// and it may give
//   lasts(digits, events, ends) the digits whose next event is one of `ends`
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "digit_kernel_tables.hpp"
#include "digit_kernels.hpp"
#include "line_summary.hpp"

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

/// The summary of the first `end` bytes of `text`, 64 offsets at a time in
/// one pass over the bytes, with no work per line: the values add up to ten
/// times the sum of the lines' first digits and the sum of their last digits,
/// and which digits are first and last in their lines follows from masks of
/// where digits and line feeds are. No word can span a line feed, so digits
/// are found regardless of lines; a word that begins before `end` is read on
/// into the bytes after it, as far as `text` goes.
template <typename L>
LineSummary summarize(std::string_view text, std::size_t end) {
  using Vec = typename L::Vec;
  constexpr std::size_t kBlock = 64;
  constexpr std::size_t kVectors = kBlock / L::kWidth;
  // Held in registers across the loop, loaded once.
  const Tables<L> t = tables<L>();
  const Vec line_feed = L::splat('\n');
  Vec first_chars = L::splat(0);  // sums of the digit characters, in 64-bit lanes
  Vec last_chars = L::splat(0);
  Vec high = L::splat(0);  // every byte ORed in: its top bit tells of a non-ASCII byte
  std::uint64_t first_count = 0;
  std::uint64_t last_count = 0;
  // Until the first line feed, digits belong to the line the stretch began
  // inside, which the summary hands on as its head.
  bool in_head = true;
  EndDigits head;
  // A line that began before this block and has no digit yet: the first
  // event of the block is its first digit if it is a digit.
  std::uint64_t awaiting = 0;
  // The digit last seen, when nothing has followed it yet: the last digit of
  // its line if a line feed comes next, and of the tail if nothing does.
  std::uint64_t pending = 0;
  std::uint64_t pending_sum = 0;
  // The first digit of the line after the last line feed so far, 0 for none.
  std::uint64_t open_first = 0;
  std::uint64_t line_feeds = 0;
  alignas(kBlock) char digits[kBlock];

  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  // A layer that can pick out the digits before the line feeds from the
  // masks as they stand works forwards only; any other reads the block
  // backwards as well, where the same borrow that finds first digits finds
  // last ones.
  constexpr bool kForwards = requires(std::uint64_t m) { L::lasts(m, m, m); };
  // `valid` has bit j set where offset j lies before `end`, `valid_back` the
  // same in the order of the block read backwards.
  const auto block = [&](const char* bytes, std::uint64_t valid, std::uint64_t valid_back)
      __attribute__((always_inline)) {
    Vec found[kVectors];
    [[maybe_unused]] Vec reversed[kVectors];  // in the order of the block read backwards
    std::uint64_t present_mask = 0;
    std::uint64_t feeds = 0;
    std::uint64_t present_back = 0;
    std::uint64_t feeds_back = 0;
    for (std::size_t k = 0; k < kVectors; ++k) {
      const Window<L> window = window_at<L>(bytes + k * L::kWidth);
      high = L::either(high, window.at[0]);
      found[k] = digits_in<L>(window, t);
      L::store(digits + k * L::kWidth, found[k]);
      const Vec is_feed = L::equal(window.at[0], line_feed);
      const std::size_t shift = k * L::kWidth;
      present_mask |= present<L>(found[k]) << shift;
      feeds |= L::mask(is_feed) << shift;
      if constexpr (!kForwards) {
        reversed[kVectors - 1 - k] = L::reversed(found[k]);
        const std::size_t back_shift = (kVectors - 1 - k) * L::kWidth;
        present_back |= present<L>(reversed[kVectors - 1 - k]) << back_shift;
        feeds_back |= L::mask(L::reversed(is_feed)) << back_shift;
      }
    }
    present_mask &= valid;
    feeds &= valid;
    present_back &= valid_back;
    feeds_back &= valid_back;
    // Line feeds whose line's last digit is looked for in this block.
    std::uint64_t ends = feeds;
    std::uint64_t ends_back = feeds_back;
    if (in_head) [[unlikely]] {
      const std::uint64_t before_feed = (feeds & (0 - feeds)) - 1;  // all when there is none
      const std::uint64_t early = present_mask & before_feed;
      if (early != 0) {
        if (head.first == 0) head.first = digits[std::countr_zero(early)];
        head.last = digits[63 - std::countl_zero(early)];
      }
      if (feeds == 0) return;
      in_head = false;
      // The first line feed ends the head, whose digits are already taken:
      // the first in the block, so the highest read backwards.
      ends &= feeds - 1;
      ends_back &= ~(std::uint64_t{1} << (63 - std::countr_zero(feeds)));
    }
    const std::uint64_t events = present_mask | feeds;
    const std::uint64_t any = 0 - static_cast<std::uint64_t>(events != 0);  // all or none
    // The digit left pending ends its line if a line feed is the next event.
    pending_sum += pending & (0 - static_cast<std::uint64_t>((events & (0 - events) & feeds) != 0));
    // The first event at or after each line's start, where it is a digit: a
    // borrow from each start runs up to the next event and stops there.
    const std::uint64_t starts = (feeds << 1) | awaiting;
    const std::uint64_t firsts = present_mask & ~(events - starts);
    // The last event before each line feed, where it is a digit.
    std::uint64_t lasts = 0;
    if constexpr (kForwards) {
      lasts = L::lasts(present_mask, events, ends);
    } else {
      const std::uint64_t events_back = present_back | feeds_back;
      lasts = present_back & ~(events_back - (ends_back << 1));
    }
    // Blocks inside long lines hold no first or last digit: skipping them is
    // a branch that goes the same way block after block.
    if ((firsts | lasts) != 0) {
      for (std::size_t k = 0; k < kVectors; ++k) {
        first_chars =
            L::add_sums(first_chars, L::both(L::expand(firsts >> (k * L::kWidth)), found[k]));
        const Vec last_mask = L::expand(lasts >> (k * L::kWidth));
        if constexpr (kForwards) {
          last_chars = L::add_sums(last_chars, L::both(last_mask, found[k]));
        } else {
          last_chars = L::add_sums(last_chars, L::both(last_mask, reversed[k]));
        }
      }
    }
    first_count += static_cast<std::uint64_t>(std::popcount(firsts));
    last_count += static_cast<std::uint64_t>(std::popcount(lasts));
    line_feeds += static_cast<std::uint64_t>(std::popcount(feeds));
    // A first digit after the block's last line feed begins the open line;
    // a line feed with none after it leaves the open line without one.
    // Masks, not branches: which way each goes changes from block to block.
    const std::uint64_t up_to_feeds = feeds != 0 ? kAll >> std::countl_zero(feeds) : 0;
    const std::uint64_t open = firsts & ~up_to_feeds;
    const auto candidate = static_cast<std::uint64_t>(
        static_cast<unsigned char>(digits[std::countr_zero(open | (std::uint64_t{1} << 63))]));
    const std::uint64_t has_open = 0 - static_cast<std::uint64_t>(open != 0);
    const std::uint64_t keeps_open = 0 - static_cast<std::uint64_t>(feeds == 0);
    open_first = (candidate & has_open) | (open_first & keeps_open & ~has_open);
    // What the block's last event leaves for the next: a line awaiting its
    // first digit, or a digit that may be its line's last.
    const int top = 63 - std::countl_zero(events | 1);
    const std::uint64_t top_is_feed = (feeds >> top) & 1;
    const auto top_digit = static_cast<std::uint64_t>(digits[top] - '0');
    awaiting = (top_is_feed & any) | (awaiting & ~any);
    pending = (top_digit & (top_is_feed - 1) & any) | (pending & ~any);
  };
  end = std::min(end, text.size());
  std::size_t at = 0;
  for (; at + kBlock <= end && text.size() - at >= kBlock + kReach; at += kBlock) {
    block(text.data() + at, kAll, kAll);
  }
  // The last offsets, fewer than a block and its reach, with the bytes their
  // words may take and zeros after them: nothing past `text` is read, and a
  // zero is neither a digit nor a letter.
  alignas(kBlock) char tail[2 * kBlock + kReach]{};
  const std::size_t left = end - at;
  if (left != 0) std::memcpy(tail, text.data() + at, std::min(text.size() - at, left + kReach));
  for (std::size_t k = 0; k < left; k += kBlock) {
    const std::size_t offsets = std::min(left - k, kBlock);
    const std::uint64_t valid = offsets == kBlock ? kAll : (std::uint64_t{1} << offsets) - 1;
    block(tail + k, valid, valid == kAll ? kAll : ~(kAll >> offsets));
  }

  LineSummary summary;
  summary.ascii = L::mask(high) == 0;
  summary.head = head;
  if (in_head) return summary;
  summary.line_feeds = line_feeds;
  const std::uint64_t first_sum = L::total(first_chars) - '0' * first_count;
  const std::uint64_t last_sum = L::total(last_chars) - '0' * last_count + pending_sum;
  // The open line's digits are the tail's, not part of the inner lines.
  const std::uint64_t open_value =
      open_first != 0 ? static_cast<std::uint64_t>(open_first - '0') : 0;
  summary.inner = 10 * (first_sum - open_value) + last_sum;
  // A tail with a digit has a first one; `pending` is then its last.
  summary.tail = {static_cast<char>(open_first),
                  open_first != 0 ? static_cast<char>('0' + pending) : char{0}};
  return summary;
}

}  // namespace digit_kernel_flow
