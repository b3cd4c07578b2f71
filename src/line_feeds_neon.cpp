// Line feeds counted 16 bytes at a time. NEON is part of every AArch64
// processor, so this kernel needs no choice at run time.

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "line_feeds.hpp"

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
