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

// Internal to each file that includes it, as the flow is: a copy compiled
// for one instruction set must not be the one another file calls.
namespace {  // NOLINT(cert-dcl59-cpp)
namespace event_stream {

using digit_kernel_flow::kOffsetsPerBlock;
using digit_kernel_tables::kReach;

/// Events a chunk of the stream holds, one bit of a mask each.
inline constexpr std::size_t kChunk = 64;

/// The value byte of each offset of `window`: the digit character where a
/// numeral or a digit word begins, '\n' at a line feed, 0 elsewhere.
[[gnu::always_inline]] inline __m512i block_values(const digit_kernel_flow::Window<Avx512>& window,
                                                   const digit_kernel_flow::Tables<Avx512>& t) {
  const __m512i digits = digit_kernel_flow::digits_in<Avx512>(window, t);
  const __mmask64 feed = _mm512_cmpeq_epi8_mask(window.at[0], _mm512_set1_epi8('\n'));
  return _mm512_mask_mov_epi8(digits, feed, _mm512_set1_epi8('\n'));
}

/// Bit j set where byte j of `values` is an event, not 0.
[[gnu::always_inline]] inline std::uint64_t event_bits(__m512i values) {
  return _cvtmask64_u64(_mm512_test_epi8_mask(values, values));
}

/// The events of `values` packed down in order, zeros after them.
[[gnu::always_inline]] inline __m512i compressed(__m512i values) {
  return _mm512_maskz_compress_epi8(_mm512_test_epi8_mask(values, values), values);
}

/// What the pass over events carries from one chunk to the next, and what
/// it has found of the stretch's first line, which ends at its first line
/// feed and is handed on as the summary's head.
struct EventCarry {
  /// The first digit of the line still open, 0 while it has none.
  char open_first = 0;
  /// The last event, when it was a digit, else 0: the last digit of its line
  /// if a line feed comes next.
  char pending = 0;
  bool in_head = true;
  EndDigits head;
  std::uint64_t line_feeds = 0;
  /// The pending digits' values where a chunk began with the line feed
  /// that ended their line.
  std::uint64_t pending_sum = 0;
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

/// The first `count` events at `events` (1 to kChunk of them, and kChunk
/// bytes readable) through the pass. The stretch's start counts as a line's:
/// the head's digits are summed as any line's are, and taken off again at the
/// end.
[[gnu::always_inline]] inline void pass_events(const char* events, std::size_t count,
                                               EventSums& sums, EventCarry& carry) {
  const std::uint64_t valid = ~std::uint64_t{0} >> (kChunk - count);
  const __m512i chunk = _mm512_loadu_si512(events);
  const std::uint64_t feeds =
      _cvtmask64_u64(_mm512_cmpeq_epi8_mask(chunk, _mm512_set1_epi8('\n'))) & valid;
  const std::uint64_t digits = valid & ~feeds;
  const std::uint64_t firsts =
      digits & ((feeds << 1) | static_cast<std::uint64_t>(carry.open_first == 0));
  const std::uint64_t lasts = digits & (feeds >> 1);
  const __m512i zero_char = _mm512_set1_epi8('0');
  const __m512i zero = _mm512_setzero_si512();
  sums.firsts = _mm512_add_epi64(
      sums.firsts, _mm512_sad_epu8(_mm512_maskz_sub_epi8(firsts, chunk, zero_char), zero));
  sums.lasts = _mm512_add_epi64(
      sums.lasts, _mm512_sad_epu8(_mm512_maskz_sub_epi8(lasts, chunk, zero_char), zero));
  // A digit left pending by the chunk before ends its line if this chunk
  // begins with a line feed.
  const std::uint64_t pending_value =
      carry.pending != 0 ? static_cast<std::uint64_t>(carry.pending - '0') : 0;
  carry.pending_sum += pending_value & (0 - (feeds & 1));
  carry.line_feeds += static_cast<std::uint64_t>(std::popcount(feeds));
  if (carry.in_head && feeds != 0) [[unlikely]] {
    const int first_feed = std::countr_zero(feeds);
    carry.head.first = first_feed > 0 && carry.open_first == 0 ? events[0] : carry.open_first;
    carry.head.last = first_feed > 0 ? events[first_feed - 1] : carry.pending;
    carry.in_head = false;
  }
  const int last = static_cast<int>(count) - 1;
  if (feeds != 0) {
    // Every event after the last line feed is a digit of the line it opens.
    const int last_feed = 63 - std::countl_zero(feeds);
    carry.open_first = last_feed < last ? events[last_feed + 1] : char{0};
  } else if (carry.open_first == 0) {
    carry.open_first = events[0];
  }
  carry.pending = ((feeds >> last) & 1) != 0 ? char{0} : events[last];
}

/// What a pass over a stretch holds: the events not yet passed over, what
/// the pass has summed and carries, and every byte of the stretch ORed in.
struct EventStream {
  alignas(kChunk) char buffer[2 * kChunk];
  std::size_t filled = 0;
  EventSums sums;
  EventCarry carry;
  __m512i high;
};

/// The events of a block's `values` added to the stream, and a chunk passed
/// over once there is one.
[[gnu::always_inline]] inline void add_values(__m512i values, EventStream& stream) {
  // Compressed in the register and stored whole: the form that stores only
  // the events is microcoded on some processors.
  _mm512_storeu_si512(stream.buffer + stream.filled, compressed(values));
  stream.filled += static_cast<std::size_t>(std::popcount(event_bits(values)));
  if (stream.filled >= kChunk) {
    pass_events(stream.buffer, kChunk, stream.sums, stream.carry);
    _mm512_store_si512(stream.buffer, _mm512_load_si512(stream.buffer + kChunk));
    stream.filled -= kChunk;
  }
}

/// The sum of the 64-bit lanes.
[[gnu::always_inline]] inline std::uint64_t total(__m512i sums) {
  alignas(64) std::uint64_t lanes[8];
  _mm512_store_si512(lanes, sums);
  return std::accumulate(std::begin(lanes), std::end(lanes), std::uint64_t{0});
}

/// What a pass that has taken every event says of its stretch's lines (all
/// but `ascii`).
inline LineSummary events_summary(const EventSums& sums, const EventCarry& carry) {
  LineSummary summary;
  if (carry.in_head) {
    summary.head = {carry.open_first, carry.pending};
    return summary;
  }
  summary.line_feeds = carry.line_feeds;
  summary.head = carry.head;
  summary.tail = {carry.open_first, carry.pending};
  // The tail's first digit was summed as a first, but its line is no inner
  // one; its last is still pending. The head's were summed as well.
  const std::uint64_t tail_first =
      summary.tail.first != 0 ? static_cast<std::uint64_t>(summary.tail.first - '0') : 0;
  summary.inner = 10 * (total(sums.firsts) - tail_first) + total(sums.lasts) + carry.pending_sum -
                  line_value(summary.head);
  return summary;
}

/// The summary of the first `end` bytes of `text` (of all of it where `end`
/// is past its size); a word that begins before `end` is read on into the
/// bytes after it, as far as `text` goes.
inline LineSummary summarize(std::string_view text, std::size_t end) {
  const digit_kernel_flow::Tables<Avx512> t = digit_kernel_flow::tables<Avx512>();
  end = std::min(end, text.size());
  const std::size_t blocks_end = std::min(end, text.size() - std::min(text.size(), kReach));
  EventStream stream;
  stream.sums = sums_start();
  stream.high = _mm512_setzero_si512();
  std::size_t at = 0;
  for (; at + kOffsetsPerBlock <= blocks_end; at += kOffsetsPerBlock) {
    const auto window = digit_kernel_flow::window_at<Avx512>(text.data() + at);
    stream.high = _mm512_or_si512(stream.high, window.at[0]);
    add_values(block_values(window, t), stream);
  }
  // The last offsets, with the bytes their words may take and zeros after
  // them: nothing past `text` is read, and a zero is neither a digit nor a
  // letter. Past `end` a byte with its top bit set is no letter either, so it
  // is zeroed too, and `high` tells of the stretch alone.
  const std::size_t left = end - at;
  if (left != 0) {
    alignas(kOffsetsPerBlock) char tail[2 * kOffsetsPerBlock + kReach]{};
    std::memcpy(tail, text.data() + at, left);
    const std::size_t reach = std::min(text.size() - end, kReach);
    for (std::size_t i = 0; i < reach; ++i) {
      const char byte = text[end + i];
      tail[left + i] = (static_cast<unsigned char>(byte) & 0x80) != 0 ? char{0} : byte;
    }
    for (std::size_t k = 0; k < left; k += kOffsetsPerBlock) {
      const std::size_t offsets = std::min(left - k, kOffsetsPerBlock);
      const auto window = digit_kernel_flow::window_at<Avx512>(tail + k);
      stream.high = _mm512_or_si512(stream.high, window.at[0]);
      const __mmask64 valid = _cvtu64_mask64(~std::uint64_t{0} >> (kOffsetsPerBlock - offsets));
      add_values(_mm512_maskz_mov_epi8(valid, block_values(window, t)), stream);
    }
  }
  if (stream.filled != 0) pass_events(stream.buffer, stream.filled, stream.sums, stream.carry);
  LineSummary summary = events_summary(stream.sums, stream.carry);
  summary.ascii = _cvtmask64_u64(_mm512_movepi8_mask(stream.high)) == 0;
  return summary;
}

}  // namespace event_stream
}  // namespace
