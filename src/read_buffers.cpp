#include "read_buffers.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

std::size_t page_bytes() {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// The start of the page that holds `byte` of a mapping, which starts on a
// page: moved back from the pointer itself, as an address made a pointer
// again would hide from the compiler what it points into.
void* page_of(const char* byte) {
  return const_cast<char*>(byte - reinterpret_cast<std::uintptr_t>(byte) % page_bytes());
}

// A question the system will not answer counts as yes: the mapping reads the
// bytes either way.
bool in_memory(std::string_view text, std::size_t at) {
  unsigned char resident = 1;
  if (::mincore(page_of(text.data() + at), 1, &resident) != 0) return true;
  return (resident & 1) != 0;
}

}  // namespace

// Once before the pass, at few pages: reads would cost a warm file a copy of
// every byte, and a glance at every page would cost a large one a call each.
bool all_in_memory(std::string_view text) {
  constexpr std::size_t kGlances = 16;
  for (std::size_t i = 0; i < kGlances; ++i) {
    if (!in_memory(text, (text.size() - 1) / (kGlances - 1) * i)) return false;
  }
  return true;
}

ssize_t read_at(int fd, std::size_t offset, char* into, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t part = ::pread(fd, into + got, count - got, static_cast<off_t>(offset + got));
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) return -1;
    if (part == 0) break;
    got += static_cast<std::size_t>(part);
  }
  return static_cast<ssize_t>(got);
}

ReadBuffers make_read_buffers(std::size_t count, std::size_t capacity) {
  ReadBuffers made{std::make_unique<ReadBuffer[]>(count), count};
  for (std::size_t i = 0; i < count; ++i) {
    made.buffers[i].bytes = std::make_unique<char[]>(capacity);
    made.buffers[i].capacity = capacity;
  }
  return made;
}

HeldBuffer::HeldBuffer(const ReadBuffers& buffers) {
  for (std::size_t i = 0;; i = (i + 1) % buffers.count) {
    ReadBuffer& candidate = buffers.buffers[i];
    if (!candidate.taken.exchange(true, std::memory_order_acquire)) {
      held_ = &candidate;
      break;
    }
  }
  held_->base = 0;
  held_->filled = 0;
}

HeldBuffer::~HeldBuffer() { held_->taken.store(false, std::memory_order_release); }

bool read_from(ReadBuffer& buffer, int fd, std::size_t size, std::size_t from) {
  std::size_t kept = 0;
  if (from >= buffer.base && from < buffer.base + buffer.filled) {
    kept = buffer.base + buffer.filled - from;
    std::memmove(buffer.bytes.get(), buffer.bytes.get() + (from - buffer.base), kept);
  }
  buffer.base = from;
  buffer.filled = kept;
  const std::size_t wanted = std::min(buffer.capacity, size - from);
  if (kept >= wanted) return true;
  const ssize_t got = read_at(fd, from + kept, buffer.bytes.get() + kept, wanted - kept);
  if (got < 0) return false;
  buffer.filled += static_cast<std::size_t>(got);
  return buffer.filled == wanted;
}
