#include "data_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#if defined(__SSE2__) && !defined(DIGIT_TOTAL_PORTABLE)
#include <emmintrin.h>
#define DIGIT_TOTAL_SSE2 1
#endif

#include "failure.hpp"
#include "memory.hpp"
#include "utf8.hpp"

namespace {

constexpr std::string_view kParseFailure = "failed to parse file";

// Used when the size the system reports cannot be trusted: pipes and /proc
// files say 0 or less than they hold.
constexpr std::size_t kUnknownSizeCapacity = std::size_t{64} << 10;

std::size_t round_up_to_page(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// Anonymous mappings rather than the allocator: they can grow without copying
// and are advised for huge pages, which halves the cost of faulting in a large
// file. The file itself is read, not mapped: a mapped file that shrinks kills
// the reader with SIGBUS.
std::unique_ptr<char[], Unmap> allocate(std::size_t capacity) {
  void* block = map_memory(capacity);
  if (block == nullptr) fail(kParseFailure);
  return std::unique_ptr<char[], Unmap>(static_cast<char*>(block), Unmap{capacity});
}

void grow(std::unique_ptr<char[], Unmap>& bytes) {
  const std::size_t old_capacity = bytes.get_deleter().capacity;
  if (old_capacity > SIZE_MAX / 2) fail(kParseFailure);
  const std::size_t new_capacity = old_capacity * 2;
  void* block = remap_memory(bytes.get(), old_capacity, new_capacity);
  if (block == nullptr) fail(kParseFailure);
  // The old mapping is gone already; the pointer must not be unmapped again.
  static_cast<void>(bytes.release());
  bytes = std::unique_ptr<char[], Unmap>(static_cast<char*>(block), Unmap{new_capacity});
}

std::size_t initial_capacity(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    // One byte beyond the reported size lets the read that finds the end of
    // the file happen without growing first.
    return round_up_to_page(static_cast<std::size_t>(status.st_size) + 1);
  }
  return kUnknownSizeCapacity;
}

DataFile read_all(int fd) {
  DataFile data;
  data.bytes = allocate(initial_capacity(fd));
  for (;;) {
    std::size_t capacity = data.bytes.get_deleter().capacity;
    if (data.size == capacity) {
      grow(data.bytes);
      capacity = data.bytes.get_deleter().capacity;
    }
    const ssize_t got = ::read(fd, data.bytes.get() + data.size, capacity - data.size);
    if (got == 0) return data;
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(kParseFailure);
    }
    data.size += static_cast<std::size_t>(got);
  }
}

// Line feeds are found 64 bytes at a time as a bit mask, so a line costs a bit
// scan rather than a library call, whatever its length.
constexpr std::size_t kMaskBytes = 64;

// Bit j is set when text[base + j] is a line feed; bytes past the end count as
// other bytes.
std::uint64_t line_feed_mask(std::string_view text, std::size_t base) {
  const char* const bytes = text.data() + base;
  std::uint64_t mask = 0;
#if defined(DIGIT_TOTAL_SSE2)
  if (text.size() - base >= kMaskBytes) {
    const __m128i line_feed = _mm_set1_epi8('\n');
    for (std::size_t part = 0; part < kMaskBytes / 16; ++part) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
      const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, line_feed)));
      mask |= static_cast<std::uint64_t>(bits) << (16 * part);
    }
    return mask;
  }
#endif
  const std::size_t count = std::min(kMaskBytes, text.size() - base);
  for (std::size_t j = 0; j < count; ++j) {
    mask |= static_cast<std::uint64_t>(bytes[j] == '\n') << j;
  }
  return mask;
}

std::size_t count_line_feeds(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(DIGIT_TOTAL_SSE2)
  // Each byte lane counts up to 255 line feeds, then the lanes are summed.
  constexpr std::size_t kLaneLimit = 255;
  const __m128i line_feed = _mm_set1_epi8('\n');
  while (text.size() - i >= 16) {
    __m128i lanes = _mm_setzero_si128();
    for (std::size_t n = 0; n < kLaneLimit && text.size() - i >= 16; ++n, i += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(block, line_feed));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < text.size(); ++i) count += text[i] == '\n' ? 1 : 0;
  return count;
}

}  // namespace

void Unmap::operator()(char* block) const noexcept { unmap_memory(block, capacity); }

std::size_t line_count(const DataFile& data) { return data.line_ends.size(); }

std::string_view line_at(const DataFile& data, std::size_t index) {
  const std::size_t begin = index == 0 ? 0 : data.line_ends[index - 1] + 1;
  return {data.bytes.get() + begin, data.line_ends[index] - begin};
}

LineEnds find_line_ends(std::string_view text) {
  // Counting first sizes the list exactly: growing it by doubling would hold
  // up to twice the memory at its peak.
  const std::size_t line_feeds = count_line_feeds(text);
  LineEnds ends(line_feeds + 1);
  std::size_t* next = ends.data();
  for (std::size_t base = 0; base < text.size(); base += kMaskBytes) {
    for (std::uint64_t mask = line_feed_mask(text, base); mask != 0; mask &= mask - 1) {
      *next++ = base + static_cast<std::size_t>(__builtin_ctzll(mask));
    }
  }
  *next = text.size();
  return ends;
}

DataFile get_data(const std::string& file_name) {
  // A name with a NUL byte would silently name a shorter path.
  if (file_name.find('\0') != std::string::npos) {
    fail("failed to read the data file: " + describe_os_error(EINVAL));
  }
  const int fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("failed to read the data file: " + describe_os_error(errno));
  DataFile data = read_all(fd);
  ::close(fd);
  const std::string_view text(data.bytes.get(), data.size);
  if (!is_valid_utf8(text)) fail(kParseFailure);
  data.line_ends = find_line_ends(text);
  return data;
}
