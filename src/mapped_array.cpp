#include "mapped_array.hpp"

#include <sys/mman.h>

void* map_memory(std::size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  // Only a hint: without transparent huge pages the block works all the same.
  ::madvise(block, bytes, MADV_HUGEPAGE);
  return block;
}

void unmap_memory(void* block, std::size_t bytes) noexcept { ::munmap(block, bytes); }

void* remap_memory(void* block, std::size_t old_bytes, std::size_t new_bytes) {
  void* moved = ::mremap(block, old_bytes, new_bytes, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return nullptr;
  ::madvise(moved, new_bytes, MADV_HUGEPAGE);
  return moved;
}
