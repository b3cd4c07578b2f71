// Line feeds 64 bytes at a time as a bit mask, so a line costs a bit scan
// rather than a comparison per byte, whatever its length. SSE2 is part of
// every x86-64 processor, so this kernel needs no choice at run time.

#include <emmintrin.h>

#include <cstddef>

#include "line_feeds.hpp"

namespace {

constexpr std::size_t kBlock = 64;

// Bit j set when bytes[j] is a line feed, for the 64 bytes at `bytes`.
std::uint64_t line_feed_mask(const char* bytes) {
  const __m128i line_feed = _mm_set1_epi8('\n');
  std::uint64_t mask = 0;
  for (std::size_t part = 0; part < kBlock / 16; ++part) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, line_feed)));
    mask |= static_cast<std::uint64_t>(bits) << (16 * part);
  }
  return mask;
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
  // Each compare gives -1 per line feed; subtracting it counts in 16 byte
  // lanes, which are summed into 64-bit lanes before any can pass 255.
  constexpr std::size_t kBlocksPerSum = 255;
  const __m128i line_feed = _mm_set1_epi8('\n');
  __m128i total = _mm_setzero_si128();
  std::size_t i = 0;
  while (text.size() - i >= 16) {
    __m128i counts = _mm_setzero_si128();
    for (std::size_t n = 0; n < kBlocksPerSum && text.size() - i >= 16; ++n, i += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(block, line_feed));
    }
    total = _mm_add_epi64(total, _mm_sad_epu8(counts, _mm_setzero_si128()));
  }
  auto count = static_cast<std::size_t>(_mm_cvtsi128_si64(total)) +
               static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
  for (; i < text.size(); ++i) count += text[i] == '\n' ? 1 : 0;
  return count;
}

template std::uint32_t* find_line_feeds(std::string_view, std::uint64_t, std::uint32_t*);
template std::uint64_t* find_line_feeds(std::string_view, std::uint64_t, std::uint64_t*);
