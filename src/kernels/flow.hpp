// The flow of the vector digit kernels, written once over a thin layer of
// byte-vector operations that each instruction set's file supplies. Included
// through that set's begin header only (kernels/begin_<set>.hpp), after
// the shared headers and the switch, so that everything here and nothing
// shared is compiled for the set.
//
// A layer `L` has a vector type `L::Vec` of `L::kWidth` bytes (16, 32 or 64)
// and these operations, each a few instructions:
//   load(p), store(p, v)        kWidth bytes from or to memory, unaligned
//   splat(byte)                 every byte the same
//   table(slots)                a 16-byte slot table, ready for `lookup`
//   lookup(table, index)        table[index] in every byte, for indices 0 to 15:
//                               the flow gives no other, and instruction sets
//                               differ on them
//   both(a, b), either(a, b)    bitwise and, or
//   add(a, b), sub(a, b)        bytewise, modulo 256
//   equal(a, b)                 a mask of where the bytes are equal
//   least(a, b)                 bytewise unsigned minimum
//   halve(v)                    every byte shifted right by one
//   mask(v)                     bit j set when byte j has its top bit set, and
//                               no bit at kWidth or above: the flow ORs it into
//                               the line-feed mask as it is, so a mask widened
//                               with its sign would mark line feeds that are not
//   reversed(v)                 the bytes in the opposite order (where there is no `lasts`)
//   expand(bits)                0xFF in byte j where bit j is set, else 0; it
//                               reads the bits below kWidth only, and the flow
//                               hands it the higher ones unmasked
//   add_sums(sums, v)           the bytes of v added into the 64-bit lanes of sums
//   total(sums)                 the sum of the 64-bit lanes
//   moved_up<n>(before, bytes)  the bytes of `bytes` moved up n places (1 to
//                               3), the last n of `before` below them
//   high_half(v)                every byte shifted right by four
//   saturated_sub(a, b)         bytewise a - b, 0 where b is the greater
//   exclusive(a, b)             bitwise exclusive or
//   any(v)                      true when some byte is not 0
// and it may set
//   kCheckInline                true to have the UTF-8 check of a block
//                               inlined in the pass rather than called
// and it may give
//   lasts(digits, events, ends) the digits whose next event is one of `ends`;
//                               every digit must be one of `events` (the flow
//                               hands it digits and line feeds as the events),
//                               or it would be judged by the event after it
//
// A mask is a vector, 0xFF where true and 0 where false, unless the layer
// gives a type `L::Mask` of one bit per byte, as AVX-512 keeps compares in
// mask registers. Then `equal` and `expand` give that type, `both` and
// `either` take it too, and the layer adds
//   select(m, v)                v where m is set, else 0
//   bits(m)                     m as the low kWidth bits of a 64-bit word
// and `lasts`: the flow reads no mask of that type backwards.
#pragma once

#include "kernels/flow_headers.hpp"

namespace digit_kernel_flow {

using digit_kernel_tables::kReach;
using digit_kernel_tables::kSlots;
using digit_kernel_tables::kWordSlots;

/// The layer's mask: a vector unless it gives a type of its own.
template <typename L>
struct MaskOf {
  using Type = typename L::Vec;
};
template <typename L>
requires requires { typename L::Mask; }
struct MaskOf<L> {
  using Type = typename L::Mask;
};
template <typename L>
using Mask = typename MaskOf<L>::Type;

/// `v` where `m` is set, else 0.
template <typename L>
[[gnu::always_inline]] inline typename L::Vec select(Mask<L> m, typename L::Vec v) {
  if constexpr (requires { typename L::Mask; }) {
    return L::select(m, v);
  } else {
    return L::both(m, v);
  }
}

/// Bit j set where `m` is set at byte j.
template <typename L>
[[gnu::always_inline]] inline std::uint64_t bits(Mask<L> m) {
  if constexpr (requires { typename L::Mask; }) {
    return L::bits(m);
  } else {
    return L::mask(m);
  }
}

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
  typename L::Vec has_fourth;
  typename L::Vec has_fifth;
  typename L::Vec digit;
};

/// `slots` as vectors: the shared slots unless a flow of its own has others.
template <typename L>
[[gnu::always_inline]] inline Tables<L> tables(
    const digit_kernel_tables::WordSlots& slots = kWordSlots) {
  Tables<L> loaded{};
  for (std::size_t j = 0; j <= kReach; ++j) loaded.letter[j] = L::table(slots.letter[j]);
  loaded.has_fourth = L::table(slots.has_fourth);
  loaded.has_fifth = L::table(slots.has_fifth);
  loaded.digit = L::table(slots.digit);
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
  const auto letter_is = [&](std::size_t j, Vec byte) {
    return L::equal(byte, L::lookup(t.letter[j], slot));
  };
  Mask<L> word =
      L::both(L::both(letter_is(0, first), letter_is(1, window.at[1])), letter_is(2, window.at[2]));
  word = L::both(word, letter_is(3, L::both(window.at[3], L::lookup(t.has_fourth, slot))));
  word = L::both(word, letter_is(4, L::both(window.at[4], L::lookup(t.has_fifth, slot))));
  const Vec offset = L::sub(first, L::splat('0'));
  const Mask<L> numeral = L::equal(L::least(offset, L::splat(9)), offset);
  return L::either(select<L>(numeral, first), select<L>(word, L::lookup(t.digit, slot)));
}

/// Bit j set where offset j of `digits` holds a digit.
template <typename L>
[[gnu::always_inline]] inline std::uint64_t present(typename L::Vec digits) {
  constexpr std::uint64_t kAll = ~std::uint64_t{0} >> (64 - L::kWidth);
  return ~bits<L>(L::equal(digits, L::splat(0))) & kAll;
}

/// Offsets a pass looks at in one step, one bit of a mask each.
inline constexpr std::size_t kOffsetsPerBlock = 64;

/// One block of a pass: the digit at each offset and masks of where digits
/// and line feeds are, also in the order of the block read backwards where
/// the layer has no `lasts`.
template <typename L>
struct BlockMasks {
  static constexpr std::size_t kVectors = kOffsetsPerBlock / L::kWidth;
  typename L::Vec found[kVectors];
  typename L::Vec reversed[kVectors];
  std::uint64_t present = 0;
  std::uint64_t feeds = 0;
  std::uint64_t present_back = 0;
  std::uint64_t feeds_back = 0;
};

/// A block's digits as bytes, to pick the digit at an offset from: kept
/// beside the pass, out of the block's masks, which stay in registers.
struct BlockDigits {
  alignas(kOffsetsPerBlock) char at[kOffsetsPerBlock];
};

/// True when the layer picks out the digits before line feeds from the
/// forward masks; any other reads each block backwards as well, where the
/// borrow that finds first digits finds last ones.
template <typename L>
inline constexpr bool kForwards = requires(std::uint64_t m) {
  L::lasts(m, m, m);
};

/// What a pass has added up so far.
template <typename L>
struct PassSums {
  typename L::Vec firsts;  ///< sums of the first digits' values, in 64-bit lanes
  typename L::Vec lasts;
  /// Last digits that were left pending at a block's end and ended their line.
  std::uint64_t pending_sum = 0;
  std::uint64_t line_feeds = 0;
};

/// What a pass carries from one block to the next.
struct PassCarry {
  /// Until the first line feed, digits belong to the line the stretch began
  /// inside, which the summary hands on as its head.
  bool in_head = true;
  EndDigits head;
  /// A line that began before this block and has no digit yet: the first
  /// event of the block is its first digit if it is a digit.
  std::uint64_t awaiting = 0;
  /// The digit last seen, when nothing has followed it yet: the last digit of
  /// its line if a line feed comes next, and of the tail if nothing does.
  std::uint64_t pending = 0;
};

/// The UTF-8 check of a pass so far. A block is checked only where it has a
/// byte above ASCII or the block before left a sequence open: ASCII after
/// whole characters breaks nothing, so such a block needs no check, and is
/// as good a block before the next as any other that left nothing open;
/// `before` is thus the last block checked, not the last block read.
template <typename L>
struct Utf8Check {
  typename L::Vec errors;  ///< not 0 where a checked block broke a sequence
  typename L::Vec before;  ///< the last kWidth bytes of the last block checked
  /// Not 0 when that block left a sequence open, which the next block must
  /// go on with.
  std::uint64_t open = 0;
  /// Not 0 once a block had a byte with its top bit set.
  std::uint64_t high = 0;
};

/// The check's tables as vectors, loaded where a block is checked: they
/// take no register across the loop, which most blocks of most texts leave
/// unchecked.
template <typename L>
struct Utf8Tables {
  typename L::Vec first_high;
  typename L::Vec first_low;
  typename L::Vec second_high;
};

/// For each of the last three bytes of a vector, the highest byte that
/// begins no sequence needing more bytes than are left after it; 0xFF for
/// the others, which no byte is above.
alignas(
    kOffsetsPerBlock) inline constexpr std::array<std::uint8_t, kOffsetsPerBlock> kLastWholeLead =
    [] {
      std::array<std::uint8_t, kOffsetsPerBlock> most{};
      most.fill(0xFF);
      most[kOffsetsPerBlock - 3] = 0xEF;
      most[kOffsetsPerBlock - 2] = 0xDF;
      most[kOffsetsPerBlock - 1] = 0xBF;
      return most;
    }();

/// True when the last bytes of `bytes` begin a sequence that bytes after
/// them must go on with.
template <typename L>
[[gnu::always_inline]] inline bool leaves_open(typename L::Vec bytes) {
  return L::any(
      L::saturated_sub(bytes, L::load(kLastWholeLead.data() + kOffsetsPerBlock - L::kWidth)));
}

/// Not 0 where the vector `bytes`, after `before`, breaks a UTF-8 sequence;
/// a sequence its last bytes leave open is not yet an error.
template <typename L>
[[gnu::always_inline]] inline typename L::Vec utf8_errors(typename L::Vec before,
                                                          typename L::Vec bytes,
                                                          const Utf8Tables<L>& t) {
  using Vec = typename L::Vec;
  const Vec low_half = L::splat(0x0F);
  const Vec back_1 = L::template moved_up<1>(before, bytes);
  const Vec special = L::both(L::both(L::lookup(t.first_high, L::high_half(back_1)),
                                      L::lookup(t.first_low, L::both(back_1, low_half))),
                              L::lookup(t.second_high, L::high_half(bytes)));
  // Only a byte from 0xE0 up two back, or from 0xF0 up three back, leaves
  // the top bit set: there a continuation byte must follow.
  const Vec third = L::saturated_sub(L::template moved_up<2>(before, bytes), L::splat(0x60));
  const Vec fourth = L::saturated_sub(L::template moved_up<3>(before, bytes), L::splat(0x70));
  const Vec must_continue = L::both(L::either(third, fourth), L::splat(0x80));
  return L::exclusive(must_continue, special);
}

/// The 64 bytes at `bytes` through the check.
template <typename L>
[[gnu::always_inline]] inline void check_block(const char* bytes, Utf8Check<L>& check) {
  using digit_kernel_tables::kUtf8Slots;
  const Utf8Tables<L> t{L::table(kUtf8Slots.first_high), L::table(kUtf8Slots.first_low),
                        L::table(kUtf8Slots.second_high)};
  typename L::Vec before = check.before;
  for (std::size_t k = 0; k < kOffsetsPerBlock; k += L::kWidth) {
    const typename L::Vec v = L::load(bytes + k);
    check.errors = L::either(check.errors, utf8_errors<L>(before, v, t));
    before = v;
  }
  check.before = before;
  check.open = static_cast<std::uint64_t>(leaves_open<L>(before));
}

/// `check_block` out of line: inlined at each of a pass's blocks, it makes
/// the loop hold its tables and state where the blocks that skip it need
/// registers, and took the unoptimised kernels' frames past a page.
template <typename L>
[[gnu::noinline]] void check_block_apart(const char* bytes, Utf8Check<L>& check) {
  check_block<L>(bytes, check);
}

/// True when the layer has the check inlined in the pass: with AVX-512 a
/// call costs more, as every vector register the pass holds is saved and
/// restored around it.
template <typename L>
inline constexpr bool kCheckInline = requires {
  requires L::kCheckInline;
};

/// The 64 bytes at `bytes`, whose bytes ORed together are `high`, through
/// the check where they need it.
template <typename L>
[[gnu::always_inline]] inline void check_utf8(const char* bytes, typename L::Vec high,
                                              Utf8Check<L>& check) {
  const std::uint64_t high_bits = L::mask(high);
  if ((high_bits | check.open) != 0) [[unlikely]] {
    if constexpr (kCheckInline<L>) {
      check_block<L>(bytes, check);
    } else {
      check_block_apart<L>(bytes, check);
    }
    check.high |= high_bits;
  }
}

/// True when the first `end` bytes of `text` end inside a sequence.
inline bool ends_inside_sequence(std::string_view text, std::size_t end) {
  bool open = false;
  for (std::size_t back = 1; back <= 3 && back <= end; ++back) {
    const auto byte = static_cast<unsigned char>(text[end - back]);
    open = open || byte >= 0x100 - (0x80U >> back);
  }
  return open;
}

/// The block at `bytes` (kOffsetsPerBlock + kReach of them readable), its bytes
/// through the UTF-8 check and its digits stored in `digits`; only the offsets
/// of `valid` count.
template <typename L>
[[gnu::always_inline]] inline BlockMasks<L> read_block(const char* bytes, const Tables<L>& t,
                                                       std::uint64_t valid,
                                                       std::uint64_t valid_back, Utf8Check<L>& utf8,
                                                       BlockDigits& digits) {
  constexpr std::size_t kVectors = BlockMasks<L>::kVectors;
  const typename L::Vec line_feed = L::splat('\n');
  BlockMasks<L> block;
  typename L::Vec high = L::splat(0);
  for (std::size_t k = 0; k < kVectors; ++k) {
    const std::size_t shift = k * L::kWidth;
    const Window<L> window = window_at<L>(bytes + shift);
    high = L::either(high, window.at[0]);
    block.found[k] = digits_in<L>(window, t);
    L::store(digits.at + shift, block.found[k]);
    const Mask<L> is_feed = L::equal(window.at[0], line_feed);
    block.present |= present<L>(block.found[k]) << shift;
    block.feeds |= bits<L>(is_feed) << shift;
    if constexpr (!kForwards<L>) {
      const std::size_t back_shift = (kVectors - 1 - k) * L::kWidth;
      block.reversed[kVectors - 1 - k] = L::reversed(block.found[k]);
      block.present_back |= present<L>(block.reversed[kVectors - 1 - k]) << back_shift;
      block.feeds_back |= L::mask(L::reversed(is_feed)) << back_shift;
    }
  }
  check_utf8<L>(bytes, high, utf8);
  block.present &= valid;
  block.feeds &= valid;
  block.present_back &= valid_back;
  block.feeds_back &= valid_back;
  return block;
}

/// Takes the digits of a block before the stretch's first line feed into its
/// head. True when the whole block lies in the head.
template <typename L>
[[gnu::always_inline]] inline bool take_head(const BlockMasks<L>& block, const BlockDigits& digits,
                                             PassCarry& carry) {
  const std::uint64_t before_feed = (block.feeds & (0 - block.feeds)) - 1;  // all with none
  const std::uint64_t early = block.present & before_feed;
  if (early != 0) {
    if (carry.head.first == 0) carry.head.first = digits.at[std::countr_zero(early)];
    carry.head.last = digits.at[63 - std::countl_zero(early)];
  }
  if (block.feeds == 0) return true;
  carry.in_head = false;
  return false;
}

/// Adds the block's first and last digits of lines to the sums, and works out
/// what it leaves for the next block. `ends` are the line feeds whose line's
/// last digit is looked for here (`ends_back` read backwards).
template <typename L>
[[gnu::always_inline]] inline void add_lines(const BlockMasks<L>& block, const BlockDigits& digits,
                                             std::uint64_t ends, std::uint64_t ends_back,
                                             PassSums<L>& sums, PassCarry& carry) {
  const std::uint64_t feeds = block.feeds;
  // cppcheck-suppress shadowFunction ; the function `present` is not called here
  const std::uint64_t present = block.present;
  const std::uint64_t events = present | feeds;
  // The digit left pending ends its line if a line feed is the next event.
  sums.pending_sum +=
      carry.pending & (0 - static_cast<std::uint64_t>((events & (0 - events) & feeds) != 0));
  // The first event at or after each line's start, where it is a digit: a
  // borrow from each start runs up to the next event and stops there.
  const std::uint64_t starts = (feeds << 1) | carry.awaiting;
  const std::uint64_t firsts = block.present & ~(events - starts);
  // The last event before each line feed, where it is a digit.
  std::uint64_t last_digits = 0;
  if constexpr (kForwards<L>) {
    last_digits = L::lasts(block.present, events, ends);
  } else {
    const std::uint64_t events_back = block.present_back | block.feeds_back;
    last_digits = block.present_back & ~(events_back - (ends_back << 1));
  }
  // Blocks inside long lines hold no first or last digit: skipping them is
  // a branch that goes the same way block after block.
  // The digits' values, not their characters, are summed: a byte taken is
  // always a digit, so no count of them is needed to take '0' off again.
  if ((firsts | last_digits) != 0) {
    const typename L::Vec zero_char = L::splat('0');
    for (std::size_t k = 0; k < BlockMasks<L>::kVectors; ++k) {
      const std::size_t shift = k * L::kWidth;
      sums.firsts = L::add_sums(
          sums.firsts, select<L>(L::expand(firsts >> shift), L::sub(block.found[k], zero_char)));
      const Mask<L> last_mask = L::expand(last_digits >> shift);
      if constexpr (kForwards<L>) {
        sums.lasts =
            L::add_sums(sums.lasts, select<L>(last_mask, L::sub(block.found[k], zero_char)));
      } else {
        sums.lasts =
            L::add_sums(sums.lasts, select<L>(last_mask, L::sub(block.reversed[k], zero_char)));
      }
    }
  }
  sums.line_feeds += static_cast<std::uint64_t>(std::popcount(feeds));
  // What the block's last event leaves for the next: a digit that may be its
  // line's last, or a line awaiting its first digit; a block with no event
  // leaves what it found. Of two disjoint masks, the one with the higher top
  // bit is the greater number, so which of a digit and a line feed comes last
  // is one compare. Which way each goes changes from block to block, so the
  // choices are masks, not `?:`, which GCC may make branches of, and which
  // then keep the carry in memory across the loop. 63 ^ the leading zeros is
  // the top bit's place, which folds into one bit scan where 63 - them does not.
  const auto top_digit =
      static_cast<std::uint64_t>(digits.at[63 ^ std::countl_zero(present | 1)] - '0');
  const auto kept = 0 - static_cast<std::uint64_t>(events == 0);
  carry.pending =
      (top_digit & (0 - static_cast<std::uint64_t>(present > feeds))) | (carry.pending & kept);
  carry.awaiting = static_cast<std::uint64_t>(feeds > present) | (carry.awaiting & kept);
}

/// One block of a pass: its head digits while the stretch has had no line
/// feed, then its lines.
template <typename L>
[[gnu::always_inline]] inline void pass_block(const char* bytes, const Tables<L>& t,
                                              std::uint64_t valid, std::uint64_t valid_back,
                                              PassSums<L>& sums, PassCarry& carry,
                                              Utf8Check<L>& utf8, BlockDigits& digits) {
  const BlockMasks<L> block = read_block<L>(bytes, t, valid, valid_back, utf8, digits);
  std::uint64_t ends = block.feeds;
  std::uint64_t ends_back = block.feeds_back;
  if (carry.in_head) [[unlikely]] {
    if (take_head(block, digits, carry)) return;
    // The first line feed ends the head, whose digits are already taken: the
    // first in the block, so the highest read backwards.
    ends &= block.feeds - 1;
    ends_back &= ~(std::uint64_t{1} << (63 - std::countr_zero(block.feeds)));
  }
  add_lines(block, digits, ends, ends_back, sums, carry);
}

/// One pass's state: what it has added up, what it carries to its next block,
/// what its UTF-8 check has found, and where its last block's digits are kept.
template <typename L>
struct Stream {
  PassSums<L> sums;
  PassCarry carry;
  Utf8Check<L> utf8;
  BlockDigits digits;
};

template <typename L>
[[gnu::always_inline]] inline Stream<L> stream_start() {
  Stream<L> stream;
  stream.sums.firsts = L::splat(0);
  stream.sums.lasts = L::splat(0);
  stream.utf8.errors = L::splat(0);
  stream.utf8.before = L::splat(0);
  // Each block stores its digits before the pass reads them.
  // cppcheck-suppress [uninitvar,uninitStructMember] ; `digits` is written first
  return stream;
}

/// The last offsets of a stretch, fewer than a block and its reach, copied
/// where their words can be read to a whole block's end.
using Tail = std::array<char, 2 * kOffsetsPerBlock + kReach>;

/// The `end - at` bytes of `text` from `at` into `tail`, with the bytes their
/// words may take and zeros after them: nothing past `text` is read, and a
/// zero is neither a digit nor a letter. Past `end` a byte with its top bit
/// set is no letter either, so it is zeroed too, and `high` tells of the
/// stretch alone.
[[gnu::always_inline]] inline void copy_tail(std::string_view text, std::size_t at, std::size_t end,
                                             Tail& tail) {
  const std::size_t left = end - at;
  std::memcpy(tail.data(), text.data() + at, left);
  const std::size_t reach = std::min(text.size() - end, kReach);
  for (std::size_t i = 0; i < reach; ++i) {
    const char byte = text[end + i];
    tail[left + i] = (static_cast<unsigned char>(byte) & 0x80) != 0 ? char{0} : byte;
  }
}

/// The last `end - at` offsets of a pass through `stream`, from a copy.
template <typename L>
[[gnu::always_inline]] inline void pass_tail(std::string_view text, std::size_t at, std::size_t end,
                                             const Tables<L>& t, Stream<L>& stream) {
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  const std::size_t left = end - at;
  if (left == 0) return;
  alignas(kOffsetsPerBlock) Tail tail{};
  copy_tail(text, at, end, tail);
  for (std::size_t k = 0; k < left; k += kOffsetsPerBlock) {
    const std::size_t offsets = std::min(left - k, kOffsetsPerBlock);
    const std::uint64_t valid =
        offsets == kOffsetsPerBlock ? kAll : (std::uint64_t{1} << offsets) - 1;
    pass_block<L>(tail.data() + k, t, valid, valid == kAll ? kAll : ~(kAll >> offsets), stream.sums,
                  stream.carry, stream.utf8, stream.digits);
  }
}

/// The whole block at `bytes` through `stream`.
template <typename L>
[[gnu::always_inline]] inline void pass_whole_block(const char* bytes, const Tables<L>& t,
                                                    Stream<L>& stream) {
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  pass_block<L>(bytes, t, kAll, kAll, stream.sums, stream.carry, stream.utf8, stream.digits);
}

/// The offsets of `text` from `at` to `end` through `stream`: whole blocks
/// while a block and its reach lie in `text`, then the rest.
template <typename L>
[[gnu::always_inline]] inline void pass_stretch(std::string_view text, std::size_t at,
                                                std::size_t end, const Tables<L>& t,
                                                Stream<L>& stream) {
  const std::size_t blocks_end = std::min(end, text.size() - std::min(text.size(), kReach));
  for (; at + kOffsetsPerBlock <= blocks_end; at += kOffsetsPerBlock) {
    pass_whole_block<L>(text.data() + at, t, stream);
  }
  pass_tail<L>(text, at, end, t, stream);
}

/// The first digit that begins in `text` between `from` and `end`, 0 for
/// none, or for none before a line feed: in stretches that double, so that
/// the search reads about as far as the digit lies, whatever follows.
template <typename L>
char first_digit_from(std::string_view text, std::size_t from, std::size_t end,
                      const Tables<L>& t) {
  for (std::size_t stretch = 4 * kOffsetsPerBlock; from < end; stretch *= 2) {
    const std::size_t to = end - from <= stretch ? end : from + stretch;
    Stream<L> stream = stream_start<L>();
    pass_stretch<L>(text, from, to, t, stream);
    if (stream.carry.head.first != 0 || !stream.carry.in_head) return stream.carry.head.first;
    from = to;
  }
  return 0;
}

/// What a finished pass over `text` from `begin` to `end` says of those bytes;
/// their verdict on UTF-8 holds a sequence left open at `end` valid, as the
/// bytes after it may complete it.
template <typename L>
LineSummary stream_summary(const Stream<L>& stream, std::string_view text, std::size_t begin,
                           std::size_t end, const Tables<L>& t) {
  const PassSums<L>& sums = stream.sums;
  const PassCarry& carry = stream.carry;
  LineSummary summary;
  summary.ascii = stream.utf8.high == 0;
  summary.validated = true;
  summary.valid = !L::any(stream.utf8.errors);
  summary.head = carry.head;
  if (carry.in_head) return summary;
  summary.line_feeds = sums.line_feeds;
  // A digit after the last line feed leaves its line open, with `pending`
  // its last digit. Its first is not followed from block to block, which
  // would cost every block, but found here from that line feed on, as far
  // as the digit lies. The bytes are read again, and a file written in
  // between may give another answer, or none: any of them is a summary of
  // some bytes, which the check for a changed file then refuses.
  if (carry.awaiting == 0) {
    const void* const feed = ::memrchr(text.data() + begin, '\n', end - begin);
    const std::size_t open_begin =
        feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1
                        : begin;
    const char first = first_digit_from<L>(text, open_begin, end, t);
    if (first != 0) summary.tail = {first, static_cast<char>('0' + carry.pending)};
  }
  // The open line's first digit is among the firsts summed, but its line is
  // the tail's, not one of the inner lines.
  const std::uint64_t open_value =
      summary.tail.first != 0 ? static_cast<std::uint64_t>(summary.tail.first - '0') : 0;
  summary.inner =
      10 * (L::total(sums.firsts) - open_value) + L::total(sums.lasts) + sums.pending_sum;
  return summary;
}

/// The summary of the first `end` bytes of `text` (of all of it where `end`
/// is past its size), 64 offsets at a time in one pass over the bytes, with no work per line: the
/// values add up to ten times the sum of the lines' first digits and the sum of their last digits,
/// and which digits are first and last in their lines follows from masks of
/// where digits and line feeds are. No word can span a line feed, so digits
/// are found regardless of lines; a word that begins before `end` is read on
/// into the bytes after it, as far as `text` goes.
///
/// The two halves of the blocks are read side by side, each with its own
/// state, and their summaries joined: a block's work is a long chain of
/// dependent steps, and two chains that do not wait on each other keep more
/// of the processor busy.
template <typename L>
LineSummary summarize(std::string_view text, std::size_t end) {
  static_assert(
      kForwards<L> || !requires { typename L::Mask; },
      "a layer with a mask type of its own gives lasts");
  // Held in registers across the loop, loaded once.
  const Tables<L> t = tables<L>();
  end = std::min(end, text.size());
  // Whole blocks while a block and its reach are in `text`, half of them
  // each; the back half also takes what is left.
  const std::size_t blocks_end = std::min(end, text.size() - std::min(text.size(), kReach));
  const std::size_t half = blocks_end / (2 * kOffsetsPerBlock) * kOffsetsPerBlock;
  Stream<L> front = stream_start<L>();
  Stream<L> back = stream_start<L>();
  // The back half's check goes on from the front half's last bytes, which
  // may leave a sequence open across the halves' edge.
  if (half != 0) {
    back.utf8.before = L::load(text.data() + half - L::kWidth);
    back.utf8.open = static_cast<std::uint64_t>(leaves_open<L>(back.utf8.before));
  }
  for (std::size_t at = 0; at < half; at += kOffsetsPerBlock) {
    pass_whole_block<L>(text.data() + at, t, front);
    pass_whole_block<L>(text.data() + half + at, t, back);
  }
  pass_stretch<L>(text, 2 * half, end, t, back);
  LineSummary summary = stream_summary<L>(back, text, half, end, t);
  if (half != 0) summary = joined(stream_summary<L>(front, text, 0, half, t), summary);
  // The stretch's end is the only one no bytes after it complete.
  summary.valid = summary.valid && !ends_inside_sequence(text, end);
  return summary;
}

}  // namespace digit_kernel_flow
