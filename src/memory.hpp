// Large blocks of memory straight from the kernel, advised for huge pages.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

/// Maps `bytes` (more than zero) of zeroed memory, advised for transparent huge
/// pages; nullptr when the system has none to give.
void* map_memory(std::size_t bytes);

/// Returns a block from `map_memory` (or `remap_memory`) of `bytes` bytes.
void unmap_memory(void* block, std::size_t bytes) noexcept;

/// Grows a mapped block to `new_bytes`, moving it if need be without copying;
/// nullptr (and the old block untouched) on failure.
void* remap_memory(void* block, std::size_t old_bytes, std::size_t new_bytes);

/// Ends an allocation that cannot be had the way operator new does: the
/// installed new-handler, else std::bad_alloc.
[[noreturn]] void out_of_memory_for_allocation();

/// An allocator for the few big arrays of a run: one fault per 2 MiB instead of
/// per 4 KiB, which is most of the cost of filling fresh memory.
template <typename T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <typename U>
  explicit HugePageAllocator(const HugePageAllocator<U>& /*other*/) noexcept {}

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) out_of_memory_for_allocation();
    void* block = map_memory(count == 0 ? 1 : count * sizeof(T));
    if (block == nullptr) out_of_memory_for_allocation();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t count) noexcept {
    unmap_memory(block, count == 0 ? 1 : count * sizeof(T));
  }

  /// Default-initialises: the memory is zero already, and the big arrays are
  /// written in full right after, so a pass that zeroes them is wasted.
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const HugePageAllocator& /*a*/, const HugePageAllocator& /*b*/) {
    return true;
  }
};

/// A vector whose storage comes from `map_memory`.
template <typename T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;
