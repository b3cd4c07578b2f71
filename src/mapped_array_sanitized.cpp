// The big blocks from the allocator instead of the kernel, for the sanitizer
// builds: a sanitizer knows an allocation's bounds and reports a read or write
// past them, which it cannot do for memory mapped beside its back.
#include <cstdlib>
#include <cstring>

#include "mapped_array.hpp"

void* map_memory(std::size_t bytes) { return std::calloc(1, bytes); }

void unmap_memory(void* block, std::size_t /*bytes*/) noexcept { std::free(block); }

void* remap_memory(void* block, std::size_t old_bytes, std::size_t new_bytes) {
  void* const moved = std::realloc(block, new_bytes);
  if (moved != nullptr && new_bytes > old_bytes) {
    std::memset(static_cast<char*>(moved) + old_bytes, 0, new_bytes - old_bytes);
  }
  return moved;
}
