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
#include <string_view>

#include "line_feeds.hpp"
#include "workers.hpp"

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
