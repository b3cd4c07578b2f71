#include "memory.hpp"

#include <sys/mman.h>

#include <new>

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

void out_of_memory_for_allocation() {
  // A handler that returns asks for another try, which cannot help a mapping
  // the kernel refused; throwing is all that is left then.
  if (const std::new_handler handler = std::get_new_handler()) handler();
  throw std::bad_alloc();
}
