// The event-stream flow of the AVX-512 VBMI2 kernel: a value byte for every
// offset of a block (the digit where a numeral or a digit word begins, a line
// feed where a line ends, nothing elsewhere), those that are not nothing
// packed side by side in order, and a pass over each 64 of those events that
// takes a line's first digit as the digit right after a line feed, its last
// as the digit right before one. Only the two ends of the stream are carried
// from one chunk of events to the next. Included after
// kernels/begin_avx512_vbmi2.hpp and kernels/layer_avx512.hpp, inside the
// switch they open, by the kernel and by the tests of its steps; the file
// then ends with kernels/end.hpp.
#pragma once

#include "kernels/events_common.hpp"

// Internal to each file that includes it, as the flow is: a copy compiled
// for one instruction set must not be the one another file calls.
namespace {  // NOLINT(cert-dcl59-cpp)
namespace event_stream {

using digit_kernel_flow::kOffsetsPerBlock;
using digit_kernel_tables::kReach;

/// Events a chunk of the stream holds, one bit of a mask each.
inline constexpr std::size_t kChunk = 64;

/// The value of each byte that is no letter of a word: itself for a numeral
/// or a line feed, 0 for any other, as a table of the 128 ASCII bytes.
struct ByteValues {
  __m512i low;
  __m512i high;
};

[[gnu::always_inline]] inline ByteValues byte_values() {
  alignas(64) static constexpr std::array<std::uint8_t, 2 * kChunk> kValues = [] {
    std::array<std::uint8_t, 2 * kChunk> values{};
    for (std::size_t byte = 0; byte < values.size(); ++byte) {
      const bool kept = byte == '\n' || is_numeral(static_cast<char>(byte));
      values[byte] = kept ? static_cast<std::uint8_t>(byte) : 0;
    }
    return values;
  }();
  return {_mm512_load_si512(kValues.data()), _mm512_load_si512(kValues.data() + kChunk)};
}

/// The value byte of each offset of `window`: the digit character where a
/// numeral or a digit word begins, '\n' at a line feed, 0 elsewhere. The
/// first two letters pick the one word that can begin at an offset, as in
/// the other kernels, but through VBMI's permute, which reads only the low
/// six bits of the index, so the slot needs no masking: the tables repeat
/// every 16 bytes, and the bit a halving shift brings in from the next byte
/// lands above them. The letters' differences are ORed together by ternary
/// logic and tested once, and the numerals and line feeds are one permute
/// of the first byte: compares into mask registers are the scarcer kind.
[[gnu::always_inline]] inline __m512i block_values(const digit_kernel_flow::Window<Avx512>& window,
                                                   const digit_kernel_flow::Tables<Avx512>& t,
                                                   const ByteValues& bytes) {
  // Ternary-logic truth tables over (a, b, c): (a ^ b) | c, (a ^ b) & c,
  // and a | b | c.
  constexpr int kDifferOr = 0xBE;
  constexpr int kDifferAnd = 0x28;
  constexpr int kAny = 0xFE;
  const __m512i first = window.at[0];
  const __m512i slot = _mm512_add_epi8(first, _mm512_srli_epi16(window.at[1], 1));
  // The zero-masked form: the plain one starts from an undefined vector,
  // which GCC 12 warns of.
  const auto looked_up = [&](__m512i table) {
    return _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, slot, table);
  };
  const __m512i second = _mm512_xor_si512(window.at[1], looked_up(t.letter[1]));
  const __m512i two = _mm512_ternarylogic_epi32(first, looked_up(t.letter[0]), second, kDifferOr);
  const __m512i three =
      _mm512_ternarylogic_epi32(window.at[2], looked_up(t.letter[2]), two, kDifferOr);
  const __m512i fourth = _mm512_ternarylogic_epi32(window.at[3], looked_up(t.letter[3]),
                                                   looked_up(t.has_fourth), kDifferAnd);
  const __m512i fifth = _mm512_ternarylogic_epi32(window.at[4], looked_up(t.letter[4]),
                                                  looked_up(t.has_fifth), kDifferAnd);
  const __mmask64 word = _mm512_testn_epi8_mask(
      _mm512_ternarylogic_epi32(three, fourth, fifth, kAny), _mm512_set1_epi8(-1));
  const __m512i others = _mm512_maskz_permutex2var_epi8(_knot_mask64(_mm512_movepi8_mask(first)),
                                                        bytes.low, first, bytes.high);
  return _mm512_mask_permutexvar_epi8(others, word, slot, t.digit);
}

/// Bit j set where byte j of `values` is an event, not 0.
[[gnu::always_inline]] inline std::uint64_t event_bits(__m512i values) {
  return _cvtmask64_u64(_mm512_test_epi8_mask(values, values));
}

/// The events of `values` packed down in order, zeros after them.
[[gnu::always_inline]] inline __m512i compressed(__m512i values) {
  return _mm512_maskz_compress_epi8(_mm512_test_epi8_mask(values, values), values);
}

/// What the pass over events keeps from chunk to chunk, beside its sums:
/// each chunk begins with the last event of the one before, so that a line
/// that ends or begins at a chunk's edge is seen whole, and nothing else is
/// carried but what was found of the stretch's first line, which ends at its
/// first line feed and is handed on as the summary's head.
struct EventCarry {
  bool in_head = true;
  EndDigits head;
  std::uint64_t line_feeds = 0;
};

/// The values of the first and of the last digits of lines, in 64-bit lanes.
/// Set with `sums_start`: a member's initializer would be compiled outside
/// the instruction set's switch.
struct EventSums {
  __m512i firsts;
  __m512i lasts;
};

[[gnu::always_inline]] inline EventSums sums_start() {
  return {_mm512_setzero_si512(), _mm512_setzero_si512()};
}

/// The event before a stretch's first: its first line begins as any other.
inline constexpr char kStart = '\n';

/// The head's digits from the chunk of `count` events in `chunk` whose
/// line feeds are `feeds`, while no line feed of the stretch has been seen.
[[gnu::always_inline]] inline void take_head(__m512i chunk, std::size_t count, std::uint64_t feeds,
                                             EventCarry& carry) {
  alignas(kChunk) char events[kChunk];
  _mm512_store_si512(events, chunk);
  // Only in the stretch's first chunk can the head have no first digit yet
  // with more events to come: the event after its start is the first.
  if (carry.head.first == 0 && count > 1 && events[1] != '\n') carry.head.first = events[1];
  const std::uint64_t ends = feeds & ~std::uint64_t{1};
  if (ends == 0) return;
  const char before = events[std::countr_zero(ends) - 1];
  carry.head.last = before != '\n' ? before : char{0};
  carry.in_head = false;
}

/// The chunk of `count` events in `chunk` (2 to kChunk of them) through the
/// pass: the first is the last event of the chunk before, or `kStart`, and
/// is taken as a last digit here, never as a first. The head's digits are
/// summed as any line's are, and taken off again at the end. With `kHead`
/// while the stretch may not yet have had a line feed: the pass after it
/// has no test of its own for the head, whose mere presence GCC pays for on
/// every chunk.
template <bool kHead>
[[gnu::always_inline]] inline void pass_events(__m512i chunk, std::size_t count, EventSums& sums,
                                               EventCarry& carry) {
  const std::uint64_t valid = ~std::uint64_t{0} >> (kChunk - count);
  const std::uint64_t feeds =
      _cvtmask64_u64(_mm512_cmpeq_epi8_mask(chunk, _mm512_set1_epi8('\n'))) & valid;
  const std::uint64_t digits = valid & ~feeds;
  const std::uint64_t firsts = digits & (feeds << 1);
  const std::uint64_t lasts = digits & (feeds >> 1);
  const __m512i zero_char = _mm512_set1_epi8('0');
  const __m512i zero = _mm512_setzero_si512();
  sums.firsts = _mm512_add_epi64(
      sums.firsts, _mm512_sad_epu8(_mm512_maskz_sub_epi8(firsts, chunk, zero_char), zero));
  sums.lasts = _mm512_add_epi64(
      sums.lasts, _mm512_sad_epu8(_mm512_maskz_sub_epi8(lasts, chunk, zero_char), zero));
  const std::uint64_t ends = feeds & ~std::uint64_t{1};
  carry.line_feeds += static_cast<std::uint64_t>(std::popcount(ends));
  if constexpr (kHead) {
    if (carry.in_head) take_head(chunk, count, feeds, carry);
  }
}

/// The events not yet passed over, after the last one passed over, held in
/// a register: `filled` of them, 1 to kChunk - 1 between blocks.
struct EventQueue {
  __m512i events;
  std::size_t filled;
};

/// Byte j holds j.
[[gnu::always_inline]] inline __m512i byte_places() {
  alignas(kChunk) static constexpr std::array<std::uint8_t, kChunk> kPlaces = [] {
    std::array<std::uint8_t, kChunk> places{};
    for (std::size_t j = 0; j < kChunk; ++j) places[j] = static_cast<std::uint8_t>(j);
    return places;
  }();
  return _mm512_load_si512(kPlaces.data());
}

/// Byte j holds j - 1, and byte 0 the index of the second table's last byte:
/// the permute that moves a vector up one byte and puts another's last below.
[[gnu::always_inline]] inline __m512i up_one() {
  return _mm512_mask_mov_epi8(_mm512_sub_epi8(byte_places(), _mm512_set1_epi8(1)), 1,
                              _mm512_set1_epi8(static_cast<char>(2 * kChunk - 1)));
}

/// A block's events packed down in order, and how many there are.
struct PackedEvents {
  __m512i events;
  std::size_t count;
};

[[gnu::always_inline]] inline PackedEvents packed_events(__m512i values) {
  return {compressed(values), static_cast<std::size_t>(std::popcount(event_bits(values)))};
}

/// A block's packed events added to the queue, and each chunk passed over
/// once there is one (`kHead` as for `pass_events`). In registers, not
/// through memory: a chunk read back from the stores of several blocks waits
/// for all of them to leave the processor's store queue.
template <bool kHead>
[[gnu::always_inline]] inline void add_packed(const PackedEvents& block, EventQueue& queue,
                                              EventSums& sums, EventCarry& carry) {
  const __m512i packed = block.events;
  const std::size_t count = block.count;
  // The new events rotated up to follow the queued ones: those that fit
  // above them, and those that do not wrapped round below.
  const __m512i rotated = _mm512_maskz_permutexvar_epi8(
      ~std::uint64_t{0},
      _mm512_sub_epi8(byte_places(), _mm512_set1_epi8(static_cast<char>(queue.filled))), packed);
  const __m512i chunk = _mm512_mask_mov_epi8(
      queue.events, _cvtu64_mask64(~std::uint64_t{0} << queue.filled), rotated);
  queue.filled += count;
  if (queue.filled < kChunk) [[likely]] {
    queue.events = chunk;
    return;
  }
  pass_events<kHead>(chunk, kChunk, sums, carry);
  // The chunk's last event opens the next, and the wrapped ones follow it.
  queue.events = _mm512_permutex2var_epi8(rotated, up_one(), chunk);
  queue.filled -= kChunk - 1;
  if (queue.filled == kChunk) [[unlikely]] {
    pass_events<kHead>(queue.events, kChunk, sums, carry);
    queue.events = _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, _mm512_set1_epi8(kChunk - 1),
                                                 queue.events);
    queue.filled = 1;
  }
}

/// The events of a block's `values` added to the queue, as `add_packed`.
template <bool kHead>
[[gnu::always_inline]] inline void add_values(__m512i values, EventQueue& queue, EventSums& sums,
                                              EventCarry& carry) {
  add_packed<kHead>(packed_events(values), queue, sums, carry);
}

/// The strict UTF-8 check of a block, the classic one of three table
/// lookups: the high and low halves of each byte's predecessor and the high
/// half of the byte itself each pick the errors their pair could be part
/// of, and an error is one all three allow; the bytes two and three back
/// tell where a continuation byte must be. As 16-byte tables, in every lane.
struct Utf8Tables {
  __m512i first_high;
  __m512i first_low;
  __m512i second_high;
};

[[gnu::always_inline]] inline Utf8Tables utf8_tables() {
  using digit_kernel_tables::kUtf8Slots;
  return {Avx512::table(kUtf8Slots.first_high), Avx512::table(kUtf8Slots.first_low),
          Avx512::table(kUtf8Slots.second_high)};
}

/// The bytes of `bytes` moved up `back` places, the last of `before` below.
[[gnu::always_inline]] inline __m512i moved_up(__m512i before, __m512i bytes, std::size_t back) {
  return _mm512_permutex2var_epi8(
      before, _mm512_add_epi8(byte_places(), _mm512_set1_epi8(static_cast<char>(kChunk - back))),
      bytes);
}

/// Not 0 where `bytes` breaks a UTF-8 sequence, each of its bytes after the
/// one at the same place in `back_1`, and that one after `back_2`'s and then
/// `back_3`'s; a sequence its last bytes leave open is not yet an error.
[[gnu::always_inline]] inline __m512i utf8_errors(__m512i back_3, __m512i back_2, __m512i back_1,
                                                  __m512i bytes, const Utf8Tables& t) {
  // Ternary-logic truth tables: a & b & c, and (a | b) & c.
  constexpr int kAll = 0x80;
  constexpr int kEitherAnd = 0xA8;
  const __m512i low_half = _mm512_set1_epi8(0x0F);
  const auto high_half = [&](__m512i v) {
    return _mm512_and_si512(_mm512_srli_epi16(v, 4), low_half);
  };
  const __m512i special = _mm512_ternarylogic_epi32(
      _mm512_shuffle_epi8(t.first_high, high_half(back_1)),
      _mm512_shuffle_epi8(t.first_low, _mm512_and_si512(back_1, low_half)),
      _mm512_shuffle_epi8(t.second_high, high_half(bytes)), kAll);
  // Only a byte from 0xE0 up two back, or from 0xF0 up three back, leaves
  // the top bit set: there a continuation byte must follow.
  const __m512i third = _mm512_subs_epu8(back_2, _mm512_set1_epi8(0x60));
  const __m512i fourth = _mm512_subs_epu8(back_3, _mm512_set1_epi8(0x70));
  const __m512i must_continue = _mm512_ternarylogic_epi32(
      third, fourth, _mm512_set1_epi8(static_cast<char>(0x80)), kEitherAnd);
  return _mm512_xor_si512(must_continue, special);
}

/// The errors of the block `bytes` after the block `before` (zeros before a
/// stretch's first), as `utf8_errors`.
[[gnu::always_inline]] inline __m512i utf8_errors(__m512i before, __m512i bytes,
                                                  const Utf8Tables& t) {
  return utf8_errors(moved_up(before, bytes, 3), moved_up(before, bytes, 2),
                     moved_up(before, bytes, 1), bytes, t);
}

/// Not 0 when the last bytes of the block `bytes` begin a sequence that the
/// next block must go on with.
[[gnu::always_inline]] inline __mmask64 leaves_open(__m512i bytes) {
  // Above 0xBF in the last byte, 0xDF in the one before, 0xEF in the one
  // before that: a lead of at least that many bytes.
  const __m512i most = _mm512_mask_mov_epi8(
      _mm512_set1_epi8(static_cast<char>(0xFF)), std::uint64_t{7} << 61,
      _mm512_set_epi8(static_cast<char>(0xBF), static_cast<char>(0xDF), static_cast<char>(0xEF), 0,
                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      0, 0, 0, 0, 0, 0, 0, 0));
  return _mm512_cmpgt_epu8_mask(bytes, most);
}

/// The UTF-8 check of a stretch so far: what errors it found, the last
/// block checked, and where that block left a sequence open (0 for
/// nowhere), kept as a mask so that one test of two masks decides whether
/// the next block is checked. A block left unchecked is ASCII after a block
/// that left nothing open, which is as good a block before the next as any
/// other that left nothing open: only a checked block is kept, which spares
/// a copy on every block (the pass on mixed text 2-3 % faster).
struct Utf8Check {
  __m512i errors;
  __m512i before;
  __mmask64 open;
  /// Not 0 once a block had a byte with its top bit set: kept where the
  /// check branches anyway, not ORed up from every block.
  std::uint64_t high;
};

/// The block `bytes` through the check: only where it has a byte above
/// ASCII (`high`, the bytes with their top bit set) or the block before left
/// a sequence open, as ASCII after whole characters breaks nothing.
[[gnu::always_inline]] inline void check_utf8(__m512i bytes, __mmask64 high, Utf8Check& check,
                                              const Utf8Tables& t) {
  if (_kortestz_mask64_u8(high, check.open) == 0) [[unlikely]] {
    check.errors = _mm512_or_si512(check.errors, utf8_errors(check.before, bytes, t));
    check.open = leaves_open(bytes);
    check.before = bytes;
    check.high |= _cvtmask64_u64(high);
  }
}

/// Blocks whose high bytes the grouped loop notes before they are checked
/// together: 16 KiB of text, still in the core's first cache when checked.
/// Each run's end costs the loop about as much as checking the blocks due
/// (half as many blocks a run: the pass on mixed text 2 % slower).
inline constexpr std::size_t kNotedBlocks = 252;

/// What the grouped loop noted of each block: the mask of its bytes with
/// their top bit set; whole chunks of entries, read as such. Kept by the
/// caller of the pass, so that no frame is larger than a page.
using NotedHighs = std::array<std::uint64_t, (kNotedBlocks + kChunk - 1) / kChunk * kChunk>;

/// Bit j set where entry `from + j` of `highs` is not 0.
[[gnu::always_inline]] inline std::uint64_t noted(const NotedHighs& highs, std::size_t from) {
  const auto any = [&](std::size_t j) {
    const __m512i entries = _mm512_load_si512(highs.data() + from + j);
    return _mm512_test_epi64_mask(entries, entries);
  };
  return _cvtmask64_u64(_mm512_kunpackd(
      _mm512_kunpackw(_mm512_kunpackb(any(56), any(48)), _mm512_kunpackb(any(40), any(32))),
      _mm512_kunpackw(_mm512_kunpackb(any(24), any(16)), _mm512_kunpackb(any(8), any(0)))));
}

/// The `count` blocks from `first`, which is not a stretch's first, through
/// the check, their high bytes noted in `highs`: each block with a high
/// byte, and the first where `open_before`, which is then set where the last
/// block leaves a sequence open. Each block is checked after the three bytes
/// before it in the text, so that the blocks between need not be; a block
/// with no high byte cannot go on with a sequence the one before left open,
/// which is then an error found without checking the block. A branch on
/// each block, taken for a few percent of them at random, was guessed wrong
/// at each one of them: the blocks due are listed first, and one loop over
/// the list, guessed wrong once at its end, checks them all.
inline void check_noted(const char* first, const NotedHighs& highs, std::size_t count,
                        bool& open_before, Utf8Check& check, const Utf8Tables& t) {
  alignas(kChunk) std::array<std::uint8_t, std::tuple_size_v<NotedHighs>> due;
  std::size_t due_count = 0;
  for (std::size_t from = 0; from < count; from += kChunk) {
    const std::uint64_t inside =
        count - from >= kChunk ? ~std::uint64_t{0} : (std::uint64_t{1} << (count - from)) - 1;
    const std::uint64_t high = noted(highs, from) & inside;
    check.high |= high;
    const std::uint64_t blocks = high | (from == 0 && open_before ? 1 : 0);
    // At most `from` blocks are listed before these: the store stays inside.
    _mm512_storeu_si512(
        due.data() + due_count,
        _mm512_maskz_compress_epi8(
            blocks, _mm512_add_epi8(byte_places(), _mm512_set1_epi8(static_cast<char>(from)))));
    due_count += static_cast<std::size_t>(std::popcount(blocks));
  }
  std::uint64_t cut_short = 0;
  for (std::size_t k = 0; k < due_count; ++k) {
    const std::size_t block = due[k];
    const char* const bytes = first + block * kOffsetsPerBlock;
    const __m512i here = _mm512_loadu_si512(bytes);
    check.errors = _mm512_or_si512(
        check.errors, utf8_errors(_mm512_loadu_si512(bytes - 3), _mm512_loadu_si512(bytes - 2),
                                  _mm512_loadu_si512(bytes - 1), here, t));
    // The run's last block hands what it leaves open on to the next run.
    const std::uint64_t next_high = block + 1 < count ? highs[block + 1] : ~std::uint64_t{0};
    cut_short |= _cvtmask64_u64(leaves_open(here)) & (next_high == 0 ? ~std::uint64_t{0} : 0);
  }
  check.errors =
      _mm512_or_si512(check.errors, _mm512_set1_epi64(static_cast<long long>(cut_short)));
  const __mmask64 open_at_end =
      leaves_open(_mm512_loadu_si512(first + (count - 1) * kOffsetsPerBlock));
  open_before = _kortestz_mask64_u8(open_at_end, open_at_end) == 0;
}

/// The verdict on a stretch whose blocks went through `check`, and whose
/// last bytes are those before `end` in `text`: valid unless a block broke a
/// sequence or the stretch ends inside one.
inline bool utf8_verdict(const Utf8Check& check, std::string_view text, std::size_t end) {
  return !digit_kernel_flow::ends_inside_sequence(text, end) &&
         _mm512_test_epi8_mask(check.errors, check.errors) == 0;
}

/// The sum of the 64-bit lanes.
[[gnu::always_inline]] inline std::uint64_t total(__m512i sums) {
  alignas(64) std::uint64_t lanes[8];
  _mm512_store_si512(lanes, sums);
  return std::accumulate(std::begin(lanes), std::end(lanes), std::uint64_t{0});
}

/// What a pass that has taken every event says of its stretch's lines (all
/// but `ascii` and the verdict on UTF-8): `last` is the stream's last event,
/// or `kStart`, and `open_first` the first digit of the line it leaves open,
/// which the pass does not follow from chunk to chunk.
inline LineSummary events_summary(const EventSums& sums, const EventCarry& carry, char last,
                                  char open_first) {
  return event_stream_common::stream_summary(carry.in_head, carry.head, carry.line_feeds,
                                             total(sums.firsts), total(sums.lasts), last,
                                             open_first);
}

/// What `summarize` gives but the tail's first digit: 0 there, and counted
/// among the inner lines' first digits; `highs` is room for the pass.
inline LineSummary summary_but_open_line(std::string_view text, std::size_t end,
                                         NotedHighs& highs) {
  const digit_kernel_flow::Tables<Avx512> t = digit_kernel_flow::tables<Avx512>();
  const ByteValues values = byte_values();
  end = std::min(end, text.size());
  const std::size_t blocks_end = std::min(end, text.size() - std::min(text.size(), kReach));
  EventQueue queue{_mm512_set1_epi8(kStart), 1};
  EventSums sums = sums_start();
  EventCarry carry;
  // The stretch is validated as UTF-8 as it is read, block by block.
  const Utf8Tables utf8 = utf8_tables();
  Utf8Check check{_mm512_setzero_si512(), _mm512_setzero_si512(), 0, 0};
  std::size_t at = 0;
  // The next block's events, `at` moved past it.
  const auto packed_block = [&] {
    const auto window = digit_kernel_flow::window_at<Avx512>(text.data() + at);
    check_utf8(window.at[0], _mm512_movepi8_mask(window.at[0]), check, utf8);
    at += kOffsetsPerBlock;
    return packed_events(block_values(window, t, values));
  };
  while (at + kOffsetsPerBlock <= blocks_end && carry.in_head) {
    add_packed<true>(packed_block(), queue, sums, carry);
  }
  // A copy of its own, which stays in registers: the head's, whose bytes
  // are written one at a time, lives in memory.
  EventCarry body = carry;
  // Blocks are packed a group ahead of the queue. Where lines are short, the
  // queue's branch on a full chunk is often guessed wrong, and is resolved
  // only once its block's count is known: with the count of a block packed
  // in the group before, it is resolved soon after it is met, and less work
  // after it is thrown away. Three blocks a group ran short lines 1.5 times
  // as fast from memory as one block at a time without a group ahead; four
  // no longer fit in the registers.
  constexpr std::size_t kGroup = 3;
  static_assert(kNotedBlocks % kGroup == 0);
  if (at + kGroup * kOffsetsPerBlock <= blocks_end) {
    std::array<PackedEvents, kGroup> ahead;
    // Loops, not std::generate: a library template is compiled outside the
    // instruction set's switch, and would take the vectors as another ABI.
    // cppcheck-suppress useStlAlgorithm
    for (PackedEvents& block : ahead) block = packed_block();
    // The blocks after the first group are checked a run of them at a time;
    // entries past a short run's end are read, and left out.
    highs.fill(0);
    bool open_before = _kortestz_mask64_u8(check.open, check.open) == 0;
    // As `packed_block`, the block's high bytes noted for its run's check.
    // (Folding the two into one lambda that takes what to do with the mask
    // made the pass a third slower: it is kept as two.)
    const auto noted_block = [&](std::uint64_t& high) {
      const auto window = digit_kernel_flow::window_at<Avx512>(text.data() + at);
      high = _cvtmask64_u64(_mm512_movepi8_mask(window.at[0]));
      at += kOffsetsPerBlock;
      return packed_events(block_values(window, t, values));
    };
    while (at + kGroup * kOffsetsPerBlock <= blocks_end) {
      const std::size_t groups =
          std::min(kNotedBlocks / kGroup, (blocks_end - at) / (kGroup * kOffsetsPerBlock));
      const char* const noted_from = text.data() + at;
      for (std::size_t g = 0; g < groups; ++g) {
        std::array<PackedEvents, kGroup> next;
        for (std::size_t i = 0; i < kGroup; ++i) next[i] = noted_block(highs[kGroup * g + i]);
        for (const PackedEvents& block : ahead) add_packed<false>(block, queue, sums, body);
        ahead = next;
      }
      check_noted(noted_from, highs, kGroup * groups, open_before, check, utf8);
    }
    for (const PackedEvents& block : ahead) add_packed<false>(block, queue, sums, body);
    // The blocks after go through the check one at a time again.
    check.before = _mm512_loadu_si512(text.data() + at - kOffsetsPerBlock);
    check.open = leaves_open(check.before);
  }
  while (at + kOffsetsPerBlock <= blocks_end) add_packed<false>(packed_block(), queue, sums, body);
  carry = body;
  // The last offsets, from a copy that reads nothing past `text`.
  const std::size_t left = end - at;
  if (left != 0) {
    alignas(kOffsetsPerBlock) digit_kernel_flow::Tail tail{};
    digit_kernel_flow::copy_tail(text, at, end, tail);
    for (std::size_t k = 0; k < left; k += kOffsetsPerBlock) {
      const std::size_t offsets = std::min(left - k, kOffsetsPerBlock);
      const auto window = digit_kernel_flow::window_at<Avx512>(tail.data() + k);
      check_utf8(window.at[0], _mm512_movepi8_mask(window.at[0]), check, utf8);
      const __mmask64 valid = _cvtu64_mask64(~std::uint64_t{0} >> (kOffsetsPerBlock - offsets));
      add_values<true>(_mm512_maskz_mov_epi8(valid, block_values(window, t, values)), queue, sums,
                       carry);
    }
  }
  alignas(kChunk) char queued[kChunk];
  _mm512_store_si512(queued, queue.events);
  const char last = queued[queue.filled - 1];
  if (queue.filled > 1) pass_events<true>(queue.events, queue.filled, sums, carry);
  LineSummary summary = events_summary(sums, carry, last, 0);
  summary.ascii = check.high == 0;
  summary.validated = true;
  summary.valid = utf8_verdict(check, text, end);
  return summary;
}

/// The summary of the first `end` bytes of `text` (of all of it where `end`
/// is past its size), validated as UTF-8; a word that begins before `end` is
/// read on into the bytes after it, as far as `text` goes.
inline LineSummary summarize(std::string_view text, std::size_t end) {
  end = std::min(end, text.size());
  alignas(kChunk) NotedHighs highs;
  return event_stream_common::with_open_first(
      text, end, summary_but_open_line(text, end, highs),
      [&](std::string_view stretch, std::size_t stretch_end) {
        return summary_but_open_line(stretch, stretch_end, highs);
      });
}

}  // namespace event_stream
}  // namespace
