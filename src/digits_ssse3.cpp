// The SSSE3 kernel: the sixteen offsets of a block at once. The first two
// letters of an offset pick, through one table lookup, the only digit word
// that can start there, so each offset costs a few vector operations whatever
// the text, and there is no branch on the text to mispredict.

// Everything outside this file's kernel is included before the instruction
// set is switched on, so no shared inline function is compiled for SSSE3.
#include <tmmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "digit_kernel_tables.hpp"
#include "digit_kernels.hpp"
#include "line_summary.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif

#include "digit_kernel_flow.hpp"

namespace {

using namespace digit_kernel_tables;

[[gnu::always_inline]] inline __m128i load(const void* bytes) {
  return _mm_loadu_si128(static_cast<const __m128i*>(bytes));
}

[[gnu::always_inline]] inline __m128i splat(int byte) {
  return _mm_set1_epi8(static_cast<char>(byte));
}

struct Ssse3 {
  using Vec = __m128i;
  static constexpr std::size_t kWidth = 16;

  [[gnu::always_inline]] static Vec load(const void* bytes) { return ::load(bytes); }
  [[gnu::always_inline]] static void store(void* bytes, Vec v) {
    _mm_storeu_si128(static_cast<__m128i*>(bytes), v);
  }
  [[gnu::always_inline]] static Vec splat(int byte) { return ::splat(byte); }
  [[gnu::always_inline]] static Vec table(const SlotTable& slots) { return load(slots.data()); }
  [[gnu::always_inline]] static Vec lookup(Vec table, Vec index) {
    return _mm_shuffle_epi8(table, index);
  }
  [[gnu::always_inline]] static Vec both(Vec a, Vec b) { return _mm_and_si128(a, b); }
  [[gnu::always_inline]] static Vec either(Vec a, Vec b) { return _mm_or_si128(a, b); }
  [[gnu::always_inline]] static Vec add(Vec a, Vec b) { return _mm_add_epi8(a, b); }
  [[gnu::always_inline]] static Vec sub(Vec a, Vec b) { return _mm_sub_epi8(a, b); }
  [[gnu::always_inline]] static Vec equal(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
  [[gnu::always_inline]] static Vec least(Vec a, Vec b) { return _mm_min_epu8(a, b); }
  [[gnu::always_inline]] static Vec halve(Vec v) {
    return _mm_and_si128(_mm_srli_epi16(v, 1), ::splat(0x7F));
  }
  [[gnu::always_inline]] static std::uint64_t mask(Vec v) {
    return static_cast<unsigned>(_mm_movemask_epi8(v));
  }
  [[gnu::always_inline]] static Vec reversed(Vec v) {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  }
  [[gnu::always_inline]] static Vec expand(std::uint64_t bits) {
    const __m128i spread =
        _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(bits & 0xFFFF)),
                         _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
    const __m128i select = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
    return _mm_cmpeq_epi8(_mm_and_si128(spread, select), select);
  }
  [[gnu::always_inline]] static Vec add_sums(Vec sums, Vec v) {
    return _mm_add_epi64(sums, _mm_sad_epu8(v, _mm_setzero_si128()));
  }
  [[gnu::always_inline]] static std::uint64_t total(Vec sums) {
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
};

// The 16 byte offsets base..base+15 of a line, each seen with the four bytes
// that follow it: at[j] holds bytes base+j .. base+j+15, zero past the line.
using Window = digit_kernel_flow::Window<Ssse3>;

// For a block with at least kReach bytes of the line after it.
[[gnu::always_inline]] inline Window inner_window(const char* block) {
  return digit_kernel_flow::window_at<Ssse3>(block);
}

// For the line's last 16 bytes: nothing follows them, so shifting in zeros is
// exact, and no byte outside the line is read.
[[gnu::always_inline]] inline Window final_window(const char* block) {
  const __m128i bytes = load(block);
  return {{bytes, _mm_srli_si128(bytes, 1), _mm_srli_si128(bytes, 2), _mm_srli_si128(bytes, 3),
           _mm_srli_si128(bytes, 4)}};
}

// The bytes from `from` to the end of a line of at least one block, fewer than
// a block of them, zero past the end: the line's last block moved down, so no
// byte outside the line is read and nothing goes through memory.
[[gnu::always_inline]] inline __m128i line_end_from(std::string_view line, std::size_t from) {
  const std::size_t left = line.size() - from;
  return _mm_shuffle_epi8(load(line.data() + line.size() - kBlock),
                          load(kShiftDown[kBlock - left].data()));
}

// For a block with fewer than kReach bytes of the line after it, in a line of
// at least one block.
[[gnu::always_inline]] inline Window tail_window(std::string_view line, std::size_t base) {
  if (line.size() - base >= kBlock) {
    const __m128i head = load(line.data() + base);
    const __m128i rest = line_end_from(line, base + kBlock);
    return {{head, _mm_alignr_epi8(rest, head, 1), _mm_alignr_epi8(rest, head, 2),
             _mm_alignr_epi8(rest, head, 3), _mm_alignr_epi8(rest, head, 4)}};
  }
  const __m128i all = line_end_from(line, base);
  return {{all, _mm_srli_si128(all, 1), _mm_srli_si128(all, 2), _mm_srli_si128(all, 3),
           _mm_srli_si128(all, 4)}};
}

// A whole line shorter than a block, zero past its end, from loads that stay
// inside it: two overlapping loads put together. A short line is the common
// case, and a copy through memory would stall on reading back what was just
// written in pieces.
[[gnu::always_inline]] inline __m128i short_line(std::string_view line) {
  const char* const bytes = line.data();
  const std::size_t size = line.size();
  if (size >= 8) {
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + size - 8));
    return _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)),
                        _mm_shuffle_epi8(high, load(kPlace[size - 8].data())));
  }
  if (size >= 4) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::memcpy(&low, bytes, 4);
    std::memcpy(&high, bytes + size - 4, 4);
    return _mm_or_si128(
        _mm_cvtsi32_si128(static_cast<int>(low)),
        _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(high)), load(kPlace[size - 4].data())));
  }
  std::uint32_t low = 0;
  for (std::size_t i = 0; i < size; ++i) {
    low |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return _mm_cvtsi32_si128(static_cast<int>(low));
}

[[gnu::always_inline]] inline Window short_window(std::string_view line) {
  const __m128i all = short_line(line);
  return {{all, _mm_srli_si128(all, 1), _mm_srli_si128(all, 2), _mm_srli_si128(all, 3),
           _mm_srli_si128(all, 4)}};
}

// The digit that begins at each offset of the window (the numeral itself, or
// the digit of the word starting there) or zero, computed for all sixteen
// offsets at once: no branch on the text, so nothing to mispredict.
struct Digits {
  __m128i at;
  unsigned present;  // bit j set when byte j of `at` is a digit
};

[[gnu::always_inline]] inline Digits digits_in(const Window& window) {
  const __m128i digits =
      digit_kernel_flow::digits_in<Ssse3>(window, digit_kernel_flow::tables<Ssse3>());
  return {digits, static_cast<unsigned>(digit_kernel_flow::present<Ssse3>(digits))};
}

// Offsets base .. base + 15 of a line of at least one block.
[[gnu::always_inline]] inline Digits digits_at(std::string_view line, std::size_t base) {
  if (line.size() - base >= kBlock + kReach) return digits_in(inner_window(line.data() + base));
  return digits_in(tail_window(line, base));
}

// Byte `offset` of `bytes`, picked by a shuffle rather than through memory,
// which would stall on reading back the vector just stored.
[[gnu::always_inline]] inline char byte_at(__m128i bytes, int offset) {
  return static_cast<char>(_mm_cvtsi128_si32(_mm_shuffle_epi8(bytes, _mm_cvtsi32_si128(offset))));
}

char earliest(const Digits& digits) { return byte_at(digits.at, __builtin_ctz(digits.present)); }

char latest(const Digits& digits) {
  constexpr int kTopBit = 31;
  return byte_at(digits.at, kTopBit - __builtin_clz(digits.present));
}

}  // namespace

char first_digit_ssse3(std::string_view line) {
  if (line.size() < kBlock) {
    const Digits digits = digits_in(short_window(line));
    return digits.present != 0 ? earliest(digits) : '0';
  }
  for (std::size_t base = 0; base < line.size(); base += kBlock) {
    const Digits digits = digits_at(line, base);
    if (digits.present != 0) return earliest(digits);
  }
  return '0';
}

char last_digit_ssse3(std::string_view line) {
  if (line.size() < kBlock) {
    const Digits digits = digits_in(short_window(line));
    return digits.present != 0 ? latest(digits) : '0';
  }
  std::size_t base = line.size() - kBlock;
  const Digits tail = digits_in(final_window(line.data() + base));
  if (tail.present != 0) return latest(tail);
  while (base >= kBlock) {
    base -= kBlock;
    const Digits digits = digits_in(inner_window(line.data() + base));
    if (digits.present != 0) return latest(digits);
  }
  if (base == 0) return '0';
  // Offsets below base are left; the window at 0 also covers some already seen.
  Digits head = digits_at(line, 0);
  head.present &= (1U << base) - 1;
  return head.present != 0 ? latest(head) : '0';
}

LineSummary summary_ssse3(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Ssse3>(text, end);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
