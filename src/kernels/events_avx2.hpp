// The event-stream flow over AVX2: a value byte for every offset of a block
// (the digit where a numeral or a digit word begins, a line feed where a line
// ends, nothing elsewhere), in two 32-byte halves; the events among them
// packed side by side in order, eight bytes at a time by BMI2's extract or
// sixteen by a byte shuffle from a table, into a buffer that takes the
// events of many blocks; and a pass over the buffer 32 events at a time that
// takes a line's first digit as the digit right after a line feed, its last
// as the digit right before one. Only the buffer's last event is carried
// from one group of blocks to the next. Included after kernels/begin_avx2.hpp
// and kernels/layer_avx2.hpp, inside the switch they open, by the kernel and
// by the tests of its steps; the file then ends with kernels/end.hpp.
#pragma once

#include "kernels/events_common.hpp"

// Internal to each file that includes it, as the flow is: a copy compiled
// for one instruction set must not be the one another file calls.
namespace {  // NOLINT(cert-dcl59-cpp)
namespace event_stream_avx2 {

using digit_kernel_flow::kOffsetsPerBlock;
using digit_kernel_tables::kReach;
using Layer = Avx2<true>;

/// Offsets in a vector, half a block.
inline constexpr std::size_t kHalf = Layer::kWidth;

/// Looked up by a byte's low half: the numeral with that low half, the line
/// feed for 0x0A, and 0xFF, which no byte the lookup sees is (a byte with
/// its top bit set looks up 0), for the others.
inline constexpr digit_kernel_tables::SlotTable kNumeralsAndFeed = [] {
  digit_kernel_tables::SlotTable bytes{};
  bytes.fill(0xFF);
  for (std::size_t digit = 0; digit != 10; ++digit) {
    bytes[digit] = static_cast<std::uint8_t>('0' + digit);
  }
  bytes['\n'] = '\n';
  return bytes;
}();

/// The slot of a byte pair, ((b0 ^ b1) + 1) / 2, of which a lookup reads
/// the low four bits: the ten digit words' first two letters land in ten
/// different slots, and the top bit is clear for any two bytes but a byte
/// and its complement, whose xor is 0xFF: those look up zeros, and as the
/// two are never both 0, no word. It takes two operations and no constant,
/// where the shared flow's slot takes three and a register for its mask.
constexpr std::size_t stream_slot_of(char first, char second) {
  const unsigned differ = static_cast<unsigned char>(first) ^ static_cast<unsigned char>(second);
  return ((differ + 1) >> 1) % digit_kernel_tables::kSlots;
}

inline constexpr digit_kernel_tables::WordSlots kStreamSlots =
    digit_kernel_tables::word_slots(stream_slot_of);

/// The stream's slot tables as vectors; it reads only the letters and the
/// digit.
using StreamTables = digit_kernel_flow::Tables<Layer>;

[[gnu::always_inline]] inline StreamTables stream_tables() {
  return digit_kernel_flow::tables<Layer>(kStreamSlots);
}

/// The value byte of each of the 32 offsets of `window`: the digit character
/// where a numeral or a digit word begins, '\n' at a line feed, 0 elsewhere.
/// The letters' differences from the one word the first two can begin are
/// ORed together and tested once; a numeral or a line feed is the one byte
/// that its low half picks from `kNumeralsAndFeed`.
[[gnu::always_inline]] inline __m256i half_values(const digit_kernel_flow::Window<Layer>& window,
                                                  const StreamTables& t) {
  const __m256i first = window.at[0];
  const __m256i slot =
      _mm256_avg_epu8(_mm256_xor_si256(first, window.at[1]), _mm256_setzero_si256());
  const auto looked_up = [&](__m256i table) { return _mm256_shuffle_epi8(table, slot); };
  const auto differs = [&](std::size_t j, __m256i byte) {
    return _mm256_xor_si256(byte, looked_up(t.letter[j]));
  };
  const __m256i two = _mm256_or_si256(differs(0, first), differs(1, window.at[1]));
  const __m256i three = _mm256_or_si256(two, differs(2, window.at[2]));
  // A word without a fourth or fifth letter has 0 there, and the sign of 0
  // zeroes what the byte differs by; a letter's sign keeps it.
  const auto differs_if_any = [&](std::size_t j, __m256i byte) {
    const __m256i letter = looked_up(t.letter[j]);
    return _mm256_sign_epi8(_mm256_xor_si256(byte, letter), letter);
  };
  const __m256i four =
      _mm256_or_si256(differs_if_any(3, window.at[3]), differs_if_any(4, window.at[4]));
  const __m256i word = _mm256_cmpeq_epi8(_mm256_or_si256(three, four), _mm256_setzero_si256());
  const __m256i kept =
      _mm256_cmpeq_epi8(first, _mm256_shuffle_epi8(Layer::table(kNumeralsAndFeed), first));
  return _mm256_blendv_epi8(_mm256_and_si256(kept, first), looked_up(t.digit), word);
}

/// A block's value bytes, in two halves.
struct HalfValues {
  __m256i low;
  __m256i high;
};

/// For each 8 bits, 0xFF in each byte whose bit is set.
inline constexpr std::array<std::uint64_t, 256> kByteMasks = [] {
  std::array<std::uint64_t, 256> masks{};
  for (std::size_t bits = 0; bits != masks.size(); ++bits) {
    for (std::size_t j = 0; j != 8; ++j) {
      if (((bits >> j) & 1) != 0) masks[bits] |= std::uint64_t{0xFF} << (8 * j);
    }
  }
  return masks;
}();

/// How a block's events are packed side by side: by BMI2's extract, eight
/// value bytes at a time, or by a byte shuffle of sixteen from a table, for
/// processors whose extract is microcoded and slow.
enum class Packing { extract, shuffle };

/// The two 8-byte halves' worth of a 16-byte shuffle's places.
struct ByteShuffle {
  std::uint64_t low;
  std::uint64_t high;
};

/// For each 8 bits, the places of the set bits, lowest first, in `low`, and
/// the same places in the upper eight bytes of a 16-byte vector in `high`:
/// the shuffle that packs a lane's bytes whose bits are set to its start.
inline constexpr std::array<ByteShuffle, 256> kByteShuffles = [] {
  std::array<ByteShuffle, 256> shuffles{};
  for (std::size_t bits = 0; bits != shuffles.size(); ++bits) {
    std::size_t placed = 0;
    for (std::size_t j = 0; j != 8; ++j) {
      if (((bits >> j) & 1) == 0) continue;
      shuffles[bits].low |= std::uint64_t{j} << (8 * placed);
      shuffles[bits].high |= std::uint64_t{j + 8} << (8 * placed);
      ++placed;
    }
  }
  return shuffles;
}();

/// The events of a block's value bytes, `low` then `high`, written at `out`
/// in order; gives the end of them. Up to 8 bytes after the end are written
/// as well.
template <Packing kPacking>
[[gnu::always_inline]] inline char* appended(__m256i low, __m256i high, char* out) {
  // Every value is below 0x80: an event is a byte above 0.
  const __m256i none = _mm256_setzero_si256();
  // Each lane's place from the events before it in its half, which one
  // bit a byte counts: no lane waits for the one before it.
  const std::array<unsigned, 2> bits = {
      static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(low, none))),
      static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(high, none)))};
  const auto place = [&](std::size_t half, std::size_t lane) {
    return std::popcount(bits[half] & ((1U << (8 * lane)) - 1));
  };
  const auto lane_bits = [&](std::size_t half, std::size_t lane) {
    return (bits[half] >> (8 * lane)) & 0xFF;
  };
  if constexpr (kPacking == Packing::extract) {
    // Written as stores and loads, which the compiler makes extracts of the
    // lanes; kept in memory (through an empty asm) they measured slower.
    alignas(kHalf) std::uint64_t values[2 * kHalf / 8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(values), low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(values + 4), high);
    for (std::size_t half = 0; half < 2; ++half) {
      for (std::size_t lane = 0; lane < 4; ++lane) {
        // The lane's mask from its bits by a table, not from the compare's
        // vector: moves out of vector registers are what the packing waits
        // on.
        const std::uint64_t packed =
            _pext_u64(values[4 * half + lane], kByteMasks[lane_bits(half, lane)]);
        std::memcpy(out + place(half, lane), &packed, sizeof packed);
      }
      out += std::popcount(bits[half]);
    }
  } else {
    // The shuffle's eight bytes for each lane of a side, the upper lane's
    // reaching into the upper eight bytes; each lane's events end up at the
    // start of its eight, stored at the lane's place.
    const auto pack_side = [&](__m128i side, std::size_t half, std::size_t lane) {
      const __m128i shuffle =
          _mm_set_epi64x(static_cast<long long>(kByteShuffles[lane_bits(half, lane + 1)].high),
                         static_cast<long long>(kByteShuffles[lane_bits(half, lane)].low));
      const __m128i packed = _mm_shuffle_epi8(side, shuffle);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + place(half, lane)), packed);
      // The upper half stored as two floats' pair, which may lie anywhere:
      // the store of a vector's upper double wants its place aligned.
      _mm_storeh_pi(reinterpret_cast<__m64*>(out + place(half, lane + 1)),
                    _mm_castsi128_ps(packed));
    };
    pack_side(_mm256_castsi256_si128(low), 0, 0);
    pack_side(_mm256_extracti128_si256(low, 1), 0, 2);
    out += std::popcount(bits[0]);
    pack_side(_mm256_castsi256_si128(high), 1, 0);
    pack_side(_mm256_extracti128_si256(high, 1), 1, 2);
    out += std::popcount(bits[1]);
  }
  return out;
}

/// Blocks whose events are gathered before the pass goes over them: the
/// pass reads them back in loads that straddle several of the extract's
/// stores, which wait until those have left the store queue.
inline constexpr std::size_t kGroupBlocks = 16;

/// The events of a group of blocks, after the last event of the group
/// before: byte -1 of `events()` is always 0, byte 0 that last event, and
/// the group's own from byte 1 on, with room for the pass's zeros after
/// them and for the extract's stores past their end.
struct EventBuffer {
  alignas(kHalf) char bytes[kHalf + kGroupBlocks * kOffsetsPerBlock + 4 * kHalf]{};
  char* events() { return bytes + kHalf; }
};

/// The event before a stretch's first: its first line begins as any other.
inline constexpr char kStart = '\n';

/// What the pass keeps from group to group beside its sums: what was found
/// of the stretch's first line, which ends at its first line feed and is
/// handed on as the summary's head.
struct EventCarry {
  bool in_head = true;
  EndDigits head;
};

/// The values of the first and of the last digits of lines, and the count of
/// line feeds, in 64-bit lanes. Set with `sums_start`: a member's
/// initializer would be compiled outside the instruction set's switch.
struct EventSums {
  __m256i firsts;
  __m256i lasts;
  __m256i line_feeds;
};

[[gnu::always_inline]] inline EventSums sums_start() {
  return {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
}

/// The head's digits from the `count` events of a group, while no line feed
/// of the stretch has been seen.
inline void take_head(const char* events, std::size_t count, EventCarry& carry) {
  // Only in the stretch's first group can the head have no first digit yet
  // with more events to come: the event after its start is the first.
  if (carry.head.first == 0 && count != 0 && events[1] != '\n') carry.head.first = events[1];
  const void* const feed = count != 0 ? std::memchr(events + 1, '\n', count) : nullptr;
  if (feed == nullptr) return;
  const char before = static_cast<const char*>(feed)[-1];
  carry.head.last = before != '\n' ? before : char{0};
  carry.in_head = false;
}

/// The `count` events of a group, after the last event of the one before,
/// through the pass, which takes that one as a last digit here, never as a
/// first or as a line feed; the caller puts the group's last event before
/// the next group's. The head's digits are summed as any line's are, and
/// taken off again at the end.
[[gnu::always_inline]] inline void pass_group(EventBuffer& buffer, std::size_t count,
                                              EventSums& sums, EventCarry& carry) {
  char* const events = buffer.events();
  // Zeros after the events, which are neither digits nor line feeds: the
  // last vector of the pass and the bytes after it read them.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(events + count + 1), _mm256_setzero_si256());
  const __m256i feed = _mm256_set1_epi8('\n');
  const __m256i zero = _mm256_setzero_si256();
  __m256i feeds = zero;  // the line feeds at each byte of a vector: 33 at most
  // The default capture, though nothing is captured, leaves the lambda no
  // plain function beside it, which would take vectors outside the switch.
  const auto at = [&](const char* bytes) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  };
  for (std::size_t i = 0; i <= count; i += kHalf) {
    // The byte before the first is the buffer's, never an index below 0.
    const char* const here = events + i;
    const __m256i event = at(here);
    const __m256i is_feed = _mm256_cmpeq_epi8(event, feed);
    // A digit, its value; a line feed or a zero, below '0', 0.
    const __m256i digit = _mm256_subs_epu8(event, _mm256_set1_epi8('0'));
    const __m256i first = _mm256_and_si256(digit, _mm256_cmpeq_epi8(at(here - 1), feed));
    const __m256i last = _mm256_and_si256(digit, _mm256_cmpeq_epi8(at(here + 1), feed));
    sums.firsts = _mm256_add_epi64(sums.firsts, _mm256_sad_epu8(first, zero));
    sums.lasts = _mm256_add_epi64(sums.lasts, _mm256_sad_epu8(last, zero));
    feeds = _mm256_sub_epi8(feeds, is_feed);
  }
  // The group before counted its last event already, if a line feed.
  if (events[0] == '\n') feeds = _mm256_sub_epi8(feeds, _mm256_setr_epi32(1, 0, 0, 0, 0, 0, 0, 0));
  sums.line_feeds = _mm256_add_epi64(sums.line_feeds, _mm256_sad_epu8(feeds, zero));
  if (carry.in_head) [[unlikely]]
    take_head(events, count, carry);
}

/// The strict UTF-8 check's tables as vectors, 16 bytes in each lane: the
/// check of two vectors is the shared flow's, over the same layer.
using Utf8Tables = digit_kernel_flow::Utf8Tables<Layer>;

[[gnu::always_inline]] inline Utf8Tables utf8_check_tables() {
  using digit_kernel_tables::kUtf8Slots;
  return {Layer::table(kUtf8Slots.first_high), Layer::table(kUtf8Slots.first_low),
          Layer::table(kUtf8Slots.second_high)};
}

/// The UTF-8 check of a stretch so far: what errors it found, the last half
/// block checked, whether the block before left a sequence open, and
/// whether a block had a byte above ASCII. A block is checked only where it
/// has such a byte or the block before left a sequence open: ASCII after
/// whole characters breaks nothing, and is as good a half block before the
/// next as any other that left nothing open.
struct Utf8Check {
  __m256i errors;
  __m256i before;
  bool open;
  bool high;
};

/// The block of 64 `bytes`, loaded as `low` and `high`, through the check:
/// only where it has a byte above ASCII or the block before left a sequence
/// open, as ASCII after whole characters breaks nothing.
[[gnu::always_inline]] inline void check_utf8(const char* bytes, __m256i low, __m256i high,
                                              Utf8Check& check, const Utf8Tables& t) {
  const bool above_ascii = _mm256_movemask_epi8(_mm256_or_si256(low, high)) != 0;
  if (above_ascii || check.open) [[unlikely]] {
    check.high = check.high || above_ascii;
    check.errors = _mm256_or_si256(
        check.errors, _mm256_or_si256(digit_kernel_flow::utf8_errors<Layer>(check.before, low, t),
                                      digit_kernel_flow::utf8_errors<Layer>(low, high, t)));
    // A lead of two bytes or more last, of three or more before it, of four
    // before that.
    const auto byte = [&](std::size_t j) { return static_cast<unsigned char>(bytes[j]); };
    check.open = byte(kOffsetsPerBlock - 1) >= 0xC0 || byte(kOffsetsPerBlock - 2) >= 0xE0 ||
                 byte(kOffsetsPerBlock - 3) >= 0xF0;
    check.before = high;
  }
}

/// The verdict on a stretch whose blocks went through `check`, and whose
/// last bytes are those before `end` in `text`: valid unless a block broke a
/// sequence or the stretch ends inside one.
inline bool utf8_verdict(const Utf8Check& check, std::string_view text, std::size_t end) {
  return !digit_kernel_flow::ends_inside_sequence(text, end) &&
         _mm256_testz_si256(check.errors, check.errors) != 0;
}

/// What a pass that has taken every event says of its stretch's lines (all
/// but `ascii` and the verdict on UTF-8): `last` is the stream's last event,
/// or `kStart`, and `open_first` the first digit of the line it leaves open,
/// which the pass does not follow from group to group.
inline LineSummary events_summary(const EventSums& sums, const EventCarry& carry, char last,
                                  char open_first) {
  return event_stream_common::stream_summary(
      carry.in_head, carry.head, Layer::total(sums.line_feeds), Layer::total(sums.firsts),
      Layer::total(sums.lasts), last, open_first);
}

/// What `summarize` gives but the tail's first digit: 0 there, and counted
/// among the inner lines' first digits.
template <Packing kPacking>
LineSummary summary_but_open_line(std::string_view text, std::size_t end) {
  const StreamTables t = stream_tables();
  const Utf8Tables utf8 = utf8_check_tables();
  end = std::min(end, text.size());
  const std::size_t blocks_end = std::min(end, text.size() - std::min(text.size(), kReach));
  // Two buffers: a group's events go through the pass after the next
  // group's are gathered, when the stores that wrote them have left the
  // store queue, which a load straddling several of them would wait for.
  std::array<EventBuffer, 2> buffers;
  std::size_t filling = 0;
  std::size_t waiting = 0;  // events of the other buffer not yet passed
  bool any_waiting = false;
  char last = kStart;
  buffers[0].events()[0] = kStart;
  EventSums sums = sums_start();
  EventCarry carry;
  Utf8Check check{_mm256_setzero_si256(), _mm256_setzero_si256(), false, false};
  // The top bits of a block's bytes, ORed into `high`: a group whose bytes
  // are all ASCII, after a block that left nothing open, needs no check,
  // which the group's blocks then each skip with one test less. A general
  // register holds them: a vector would take one of the few the lookups need.
  const auto values_of = [&](const char* bytes, unsigned& high) {
    const auto low_window = digit_kernel_flow::window_at<Layer>(bytes);
    const auto high_window = digit_kernel_flow::window_at<Layer>(bytes + kHalf);
    high |= static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_or_si256(low_window.at[0], high_window.at[0])));
    return HalfValues{half_values(low_window, t), half_values(high_window, t)};
  };
  // The whole blocks from `at` to `group_end`, a block's values worked out
  // while the block before is packed: packed as soon as worked out, a block
  // holds back the next one's loads and lookups behind its extracts, which
  // wait for its values, and the two steps hardly overlap.
  const auto group = [&](std::size_t at, std::size_t group_end, char* out, unsigned& high) {
    HalfValues values = values_of(text.data() + at, high);
    for (at += kOffsetsPerBlock; at < group_end; at += kOffsetsPerBlock) {
      const HalfValues next = values_of(text.data() + at, high);
      out = appended<kPacking>(values.low, values.high, out);
      values = next;
    }
    return appended<kPacking>(values.low, values.high, out);
  };
  // The last offsets, `offsets` of the block at `bytes` (from a copy), each
  // block checked on its own.
  const auto tail_block = [&](const char* bytes, char* out, std::size_t offsets) {
    const auto low_window = digit_kernel_flow::window_at<Layer>(bytes);
    const auto high_window = digit_kernel_flow::window_at<Layer>(bytes + kHalf);
    check_utf8(bytes, low_window.at[0], high_window.at[0], check, utf8);
    __m256i low_values = half_values(low_window, t);
    __m256i high_values = half_values(high_window, t);
    if (offsets != kOffsetsPerBlock) {
      // Byte j of `places` holds j: the offsets from `offsets` on are past
      // the stretch, and have no events.
      alignas(kHalf) static constexpr std::array<std::uint8_t, kHalf> kPlaces = [] {
        std::array<std::uint8_t, kHalf> places{};
        for (std::size_t j = 0; j < kHalf; ++j) places[j] = static_cast<std::uint8_t>(j);
        return places;
      }();
      const __m256i places = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPlaces.data()));
      const auto count = static_cast<int>(offsets);
      low_values = _mm256_and_si256(
          low_values, _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(count)), places));
      high_values = _mm256_and_si256(
          high_values,
          _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(count - static_cast<int>(kHalf))),
                            places));
    }
    return appended<kPacking>(low_values, high_values, out);
  };
  // The group just gathered in the filling buffer, its events ending at
  // `out`: the one before it through the pass, and the filling buffer's
  // turn to wait.
  const auto gathered = [&](const char* out) {
    const char* const events = buffers[filling].events();
    const auto count = static_cast<std::size_t>(out - (events + 1));
    if (any_waiting) pass_group(buffers[filling ^ 1], waiting, sums, carry);
    last = events[count];
    any_waiting = true;
    waiting = count;
    filling ^= 1;
    buffers[filling].events()[0] = last;
  };
  std::size_t at = 0;
  while (at + kOffsetsPerBlock <= blocks_end) {
    const std::size_t group_end =
        at + std::min(kGroupBlocks, (blocks_end - at) / kOffsetsPerBlock) * kOffsetsPerBlock;
    unsigned group_high = 0;
    char* const out = group(at, group_end, buffers[filling].events() + 1, group_high);
    if (group_high != 0 || check.open) [[unlikely]] {
      for (; at < group_end; at += kOffsetsPerBlock) {
        const char* const bytes = text.data() + at;
        check_utf8(bytes, Layer::load(bytes), Layer::load(bytes + kHalf), check, utf8);
      }
    }
    at = group_end;
    gathered(out);
  }
  // The last offsets, from a copy that reads nothing past `text`: at most
  // two blocks, which one group holds.
  const std::size_t left = end - at;
  if (left != 0) {
    alignas(kOffsetsPerBlock) digit_kernel_flow::Tail tail{};
    digit_kernel_flow::copy_tail(text, at, end, tail);
    char* out = buffers[filling].events() + 1;
    for (std::size_t k = 0; k < left; k += kOffsetsPerBlock) {
      out = tail_block(tail.data() + k, out, std::min(left - k, kOffsetsPerBlock));
    }
    gathered(out);
  }
  if (any_waiting) pass_group(buffers[filling ^ 1], waiting, sums, carry);
  LineSummary summary = events_summary(sums, carry, last, 0);
  summary.ascii = !check.high;
  summary.validated = true;
  summary.valid = utf8_verdict(check, text, end);
  return summary;
}

/// The summary of the first `end` bytes of `text` (of all of it where `end`
/// is past its size), validated as UTF-8; a word that begins before `end` is
/// read on into the bytes after it, as far as `text` goes.
template <Packing kPacking>
LineSummary summarize(std::string_view text, std::size_t end) {
  end = std::min(end, text.size());
  return event_stream_common::with_open_first(
      text, end, summary_but_open_line<kPacking>(text, end),
      [&](std::string_view stretch, std::size_t stretch_end) {
        return summary_but_open_line<kPacking>(stretch, stretch_end);
      });
}

}  // namespace event_stream_avx2
}  // namespace
