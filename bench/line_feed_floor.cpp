// The floor under the program: ./data.txt mapped and its line feeds counted
// on as many threads as the program would use, and nothing else. What the
// program spends beyond this is the cost of validating and of finding the
// digits.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "workers.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Each compare gives -1 per line feed; subtracting it counts in 16 byte
// lanes, which are summed into 64-bit lanes before any can pass 255. Where
// there is no SSE2, the compiler's vectorised count.
std::size_t count_line_feeds(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  constexpr std::size_t kBlocksPerSum = 255;
  const __m128i line_feed = _mm_set1_epi8('\n');
  __m128i total = _mm_setzero_si128();
  while (text.size() - i >= 16) {
    __m128i counts = _mm_setzero_si128();
    for (std::size_t n = 0; n < kBlocksPerSum && text.size() - i >= 16; ++n, i += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(block, line_feed));
    }
    total = _mm_add_epi64(total, _mm_sad_epu8(counts, _mm_setzero_si128()));
  }
  count = static_cast<std::size_t>(_mm_cvtsi128_si64(total)) +
          static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
#endif
  return count + static_cast<std::size_t>(
                     std::count(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), '\n'));
}

}  // namespace

int main() {
  const int fd = ::open("data.txt", O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_size <= 0) {
    std::perror("data.txt");
    return 1;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void* const mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  ::close(fd);
  // The program's own choice: a thread per 2 MiB, up to the processors, and
  // 16 pieces a thread.
  constexpr std::size_t kBytesPerThread = std::size_t{2} << 20;
  const auto threads = static_cast<unsigned>(
      std::clamp<std::size_t>(size / kBytesPerThread, 1, available_processors()));
  const std::size_t pieces = threads == 1 ? 1 : std::size_t{16} * threads;
  const std::size_t piece_bytes = (size + pieces - 1) / pieces;
  const std::string_view text(static_cast<const char*>(mapped), size);
  std::atomic<std::size_t> line_feeds{0};
  run_tasks(pieces, threads, [&](std::size_t index) {
    const std::size_t begin = std::min(index * piece_bytes, size);
    line_feeds += count_line_feeds(text.substr(begin, std::min(piece_bytes, size - begin)));
  });
  std::printf("%zu\n", line_feeds.load());
  return 0;
}
