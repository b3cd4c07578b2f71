// Line feeds counted 16 bytes at a time. SSE2 is part of every x86-64
// processor, so this kernel needs no choice at run time.

#include <emmintrin.h>

#include <cstddef>

#include "line_feeds.hpp"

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
