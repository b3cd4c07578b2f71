// Line feeds 64 bytes at a time as a bit mask, so a line costs a bit scan
// rather than a comparison per byte, whatever its length. NEON is part of every
// AArch64 processor, so this kernel needs no choice at run time.

#include <arm_neon.h>

#include <cstddef>

#include "line_feeds.hpp"

namespace {

constexpr std::size_t kBlock = 64;

// Bit j set when bytes[j] is a line feed, for the 64 bytes at `bytes`: each
// compare is cut to one bit per byte and the four quarters folded together by
// pairwise adds, the usual stand-in for SSE's movemask.
std::uint64_t line_feed_mask(const char* bytes) {
  const auto* const data = reinterpret_cast<const std::uint8_t*>(bytes);
  const uint8x16_t line_feed = vdupq_n_u8('\n');
  static constexpr std::uint8_t kBits[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                             1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t bits = vld1q_u8(kBits);
  uint8x16_t parts[4];
  for (std::size_t part = 0; part < 4; ++part) {
    parts[part] = vandq_u8(vceqq_u8(vld1q_u8(data + 16 * part), line_feed), bits);
  }
  const uint8x16_t pair01 = vpaddq_u8(parts[0], parts[1]);
  const uint8x16_t pair23 = vpaddq_u8(parts[2], parts[3]);
  const uint8x16_t quad = vpaddq_u8(pair01, pair23);
  const uint8x16_t octet = vpaddq_u8(quad, quad);
  return vgetq_lane_u64(vreinterpretq_u64_u8(octet), 0);
}

}  // namespace

template <typename Offset>
Offset* find_line_feeds(std::string_view text, std::uint64_t base, Offset* out) {
  std::size_t i = 0;
  for (; text.size() - i >= kBlock; i += kBlock) {
    for (std::uint64_t mask = line_feed_mask(text.data() + i); mask != 0; mask &= mask - 1) {
      *out++ = static_cast<Offset>(base + i + static_cast<std::size_t>(__builtin_ctzll(mask)));
    }
  }
  for (; i < text.size(); ++i) {
    if (text[i] == '\n') *out++ = static_cast<Offset>(base + i);
  }
  return out;
}

std::size_t count_line_feeds(std::string_view text) {
  // Each compare gives 0xFF per line feed; subtracting it counts in 16 byte
  // lanes, which are summed before any can pass 255.
  constexpr std::size_t kBlocksPerSum = 255;
  const auto* const data = reinterpret_cast<const std::uint8_t*>(text.data());
  const uint8x16_t line_feed = vdupq_n_u8('\n');
  std::size_t count = 0;
  std::size_t i = 0;
  while (text.size() - i >= 16) {
    uint8x16_t counts = vdupq_n_u8(0);
    for (std::size_t n = 0; n < kBlocksPerSum && text.size() - i >= 16; ++n, i += 16) {
      counts = vsubq_u8(counts, vceqq_u8(vld1q_u8(data + i), line_feed));
    }
    count += vaddlvq_u8(counts);
  }
  for (; i < text.size(); ++i) count += text[i] == '\n' ? 1 : 0;
  return count;
}

template std::uint32_t* find_line_feeds(std::string_view, std::uint64_t, std::uint32_t*);
template std::uint64_t* find_line_feeds(std::string_view, std::uint64_t, std::uint64_t*);
