// The NEON kernel: the sixteen offsets of a block at once, through the flow
// the SSSE3 and AVX2 kernels share. The first two letters of an offset pick,
// through one table lookup, the only digit word that can start there, so each
// offset costs a few vector operations whatever the text, and there is no
// branch on the text to mispredict. NEON is part of every AArch64 processor,
// so the whole file may use it with no switch and no check at run time.

#include <arm_neon.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "digit_kernel_flow.hpp"
#include "digit_kernel_tables.hpp"
#include "digit_kernels.hpp"
#include "line_summary.hpp"

namespace {

using namespace digit_kernel_tables;

// The layer of byte-vector operations the shared flow is written over.
struct Neon {
  using Vec = uint8x16_t;
  static constexpr std::size_t kWidth = 16;

  [[gnu::always_inline]] static Vec load(const void* bytes) {
    return vld1q_u8(static_cast<const std::uint8_t*>(bytes));
  }
  [[gnu::always_inline]] static void store(void* bytes, Vec v) {
    vst1q_u8(static_cast<std::uint8_t*>(bytes), v);
  }
  [[gnu::always_inline]] static Vec splat(int byte) {
    return vdupq_n_u8(static_cast<std::uint8_t>(byte));
  }
  [[gnu::always_inline]] static Vec table(const SlotTable& slots) { return vld1q_u8(slots.data()); }
  [[gnu::always_inline]] static Vec lookup(Vec table, Vec index) {
    return vqtbl1q_u8(table, index);
  }
  [[gnu::always_inline]] static Vec both(Vec a, Vec b) { return vandq_u8(a, b); }
  [[gnu::always_inline]] static Vec either(Vec a, Vec b) { return vorrq_u8(a, b); }
  [[gnu::always_inline]] static Vec add(Vec a, Vec b) { return vaddq_u8(a, b); }
  [[gnu::always_inline]] static Vec sub(Vec a, Vec b) { return vsubq_u8(a, b); }
  [[gnu::always_inline]] static Vec equal(Vec a, Vec b) { return vceqq_u8(a, b); }
  [[gnu::always_inline]] static Vec least(Vec a, Vec b) { return vminq_u8(a, b); }
  [[gnu::always_inline]] static Vec halve(Vec v) { return vshrq_n_u8(v, 1); }
  // NEON has no byte mask like SSE's movemask: each top bit is moved to its
  // byte's place in a half, and the bytes of each half added up.
  [[gnu::always_inline]] static std::uint64_t mask(Vec v) {
    static constexpr std::int8_t kPlaces[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    const uint8x16_t bits = vshlq_u8(vshrq_n_u8(v, 7), vld1q_s8(kPlaces));
    return vaddv_u8(vget_low_u8(bits)) |
           (static_cast<std::uint64_t>(vaddv_u8(vget_high_u8(bits))) << 8);
  }
  [[gnu::always_inline]] static Vec reversed(Vec v) {
    const uint8x16_t halves = vrev64q_u8(v);
    return vextq_u8(halves, halves, 8);
  }
  [[gnu::always_inline]] static Vec expand(std::uint64_t bits) {
    static constexpr std::uint8_t kSelect[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t spread = vcombine_u8(vdup_n_u8(static_cast<std::uint8_t>(bits)),
                                          vdup_n_u8(static_cast<std::uint8_t>(bits >> 8)));
    return vtstq_u8(spread, vld1q_u8(kSelect));
  }
  [[gnu::always_inline]] static Vec add_sums(Vec sums, Vec v) {
    return vreinterpretq_u8_u64(
        vaddq_u64(vreinterpretq_u64_u8(sums), vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(v)))));
  }
  [[gnu::always_inline]] static std::uint64_t total(Vec sums) {
    return vaddvq_u64(vreinterpretq_u64_u8(sums));
  }
};

// The 16 byte offsets base..base+15 of a line, each seen with the four bytes
// that follow it: at[j] holds bytes base+j .. base+j+15, zero past the line.
using Window = digit_kernel_flow::Window<Neon>;

[[gnu::always_inline]] inline uint8x16_t load(const char* bytes) {
  return vld1q_u8(reinterpret_cast<const std::uint8_t*>(bytes));
}

// Bytes k.. of `bytes` moved down to the bottom, zeros shifted in on top.
template <int K>
[[gnu::always_inline]] inline uint8x16_t down(uint8x16_t bytes) {
  return vextq_u8(bytes, vdupq_n_u8(0), K);
}

[[gnu::always_inline]] inline Window window_of(uint8x16_t all) {
  return {{all, down<1>(all), down<2>(all), down<3>(all), down<4>(all)}};
}

// For a block with at least kReach bytes of the line after it.
[[gnu::always_inline]] inline Window inner_window(const char* block) {
  return digit_kernel_flow::window_at<Neon>(block);
}

// The bytes from `from` to the end of a line of at least one block, fewer than
// a block of them, zero past the end: the line's last block moved down, so no
// byte outside the line is read.
[[gnu::always_inline]] inline uint8x16_t line_end_from(std::string_view line, std::size_t from) {
  const std::size_t left = line.size() - from;
  return vqtbl1q_u8(load(line.data() + line.size() - kBlock),
                    vld1q_u8(kShiftDown[kBlock - left].data()));
}

// For a block with fewer than kReach bytes of the line after it, in a line of
// at least one block.
[[gnu::always_inline]] inline Window tail_window(std::string_view line, std::size_t base) {
  if (line.size() - base >= kBlock) {
    const uint8x16_t head = load(line.data() + base);
    const uint8x16_t rest = line_end_from(line, base + kBlock);
    return {{head, vextq_u8(head, rest, 1), vextq_u8(head, rest, 2), vextq_u8(head, rest, 3),
             vextq_u8(head, rest, 4)}};
  }
  return window_of(line_end_from(line, base));
}

// A whole line shorter than a block, zero past its end, from loads that stay
// inside it: two overlapping loads put together, the upper one moved into
// place by a table lookup.
[[gnu::always_inline]] inline uint8x16_t eight_bytes(const char* bytes) {
  return vcombine_u8(vld1_u8(reinterpret_cast<const std::uint8_t*>(bytes)), vdup_n_u8(0));
}

[[gnu::always_inline]] inline uint8x16_t four_bytes(const char* bytes) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes, 4);
  return vreinterpretq_u8_u32(vsetq_lane_u32(word, vdupq_n_u32(0), 0));
}

[[gnu::always_inline]] inline uint8x16_t short_line(std::string_view line) {
  const char* const bytes = line.data();
  const std::size_t size = line.size();
  if (size >= 8) {
    return vorrq_u8(eight_bytes(bytes),
                    vqtbl1q_u8(eight_bytes(bytes + size - 8), vld1q_u8(kPlace[size - 8].data())));
  }
  if (size >= 4) {
    return vorrq_u8(four_bytes(bytes),
                    vqtbl1q_u8(four_bytes(bytes + size - 4), vld1q_u8(kPlace[size - 4].data())));
  }
  std::uint32_t low = 0;
  for (std::size_t i = 0; i < size; ++i) {
    low |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return vreinterpretq_u8_u32(vsetq_lane_u32(low, vdupq_n_u32(0), 0));
}

// The digit that begins at each offset of the window (the numeral itself, or
// the digit of the word starting there) or zero, for all sixteen offsets at
// once. NEON has no byte mask like SSE's movemask: four bits per byte, from a
// narrowing shift, serve instead, so the offset of a bit is its index / 4.
struct Digits {
  uint8x16_t at;
  std::uint64_t present;  // bits 4j..4j+3 set when byte j of `at` is a digit
};

[[gnu::always_inline]] inline Digits digits_in(const Window& window) {
  const uint8x16_t digits =
      digit_kernel_flow::digits_in<Neon>(window, digit_kernel_flow::tables<Neon>());
  const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(vtstq_u8(digits, digits)), 4);
  return {digits, vget_lane_u64(vreinterpret_u64_u8(nibbles), 0)};
}

// Offsets base .. base + 15 of a line of at least one block.
[[gnu::always_inline]] inline Digits digits_at(std::string_view line, std::size_t base) {
  if (line.size() - base >= kBlock + kReach) return digits_in(inner_window(line.data() + base));
  return digits_in(tail_window(line, base));
}

[[gnu::always_inline]] inline char byte_at(uint8x16_t bytes, int offset) {
  return static_cast<char>(
      vgetq_lane_u8(vqtbl1q_u8(bytes, vdupq_n_u8(static_cast<std::uint8_t>(offset))), 0));
}

char earliest(const Digits& digits) {
  return byte_at(digits.at, __builtin_ctzll(digits.present) / 4);
}

char latest(const Digits& digits) {
  constexpr int kTopBit = 63;
  return byte_at(digits.at, (kTopBit - __builtin_clzll(digits.present)) / 4);
}

}  // namespace

char first_digit_neon(std::string_view line) {
  if (line.size() < kBlock) {
    const Digits digits = digits_in(window_of(short_line(line)));
    return digits.present != 0 ? earliest(digits) : '0';
  }
  for (std::size_t base = 0; base < line.size(); base += kBlock) {
    const Digits digits = digits_at(line, base);
    if (digits.present != 0) return earliest(digits);
  }
  return '0';
}

char last_digit_neon(std::string_view line) {
  if (line.size() < kBlock) {
    const Digits digits = digits_in(window_of(short_line(line)));
    return digits.present != 0 ? latest(digits) : '0';
  }
  std::size_t base = line.size() - kBlock;
  const Digits tail = digits_in(window_of(load(line.data() + base)));
  if (tail.present != 0) return latest(tail);
  while (base >= kBlock) {
    base -= kBlock;
    const Digits digits = digits_in(inner_window(line.data() + base));
    if (digits.present != 0) return latest(digits);
  }
  if (base == 0) return '0';
  // Offsets below base are left; the window at 0 also covers some already seen.
  Digits head = digits_at(line, 0);
  head.present &= (std::uint64_t{1} << (4 * base)) - 1;
  return head.present != 0 ? latest(head) : '0';
}

LineSummary summary_neon(std::string_view text, std::size_t end) {
  return digit_kernel_flow::summarize<Neon>(text, end);
}
