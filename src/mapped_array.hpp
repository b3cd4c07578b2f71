// Large blocks of memory straight from the kernel, advised for huge pages, and
// MappedArray, which grows in one of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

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
[[noreturn]] inline void out_of_memory_for_allocation() {
  // A handler that returns asks for another try, which cannot help a mapping
  // the kernel refused; throwing is all that is left then.
  if (const std::new_handler handler = std::get_new_handler()) handler();
  throw std::bad_alloc();
}

/// An array of `T` in one mapped block that grows in place or moves without
/// copying; its elements never move while it lives, moves of it included.
/// Unused capacity costs address space only, never memory.
template <typename T>
class MappedArray {
 public:
  MappedArray() = default;
  MappedArray(MappedArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
  MappedArray& operator=(MappedArray&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  MappedArray(const MappedArray&) = delete;
  MappedArray& operator=(const MappedArray&) = delete;
  ~MappedArray() {
    if (data_ != nullptr) unmap_memory(data_, capacity_ * sizeof(T));
  }

  T* data() { return data_; }
  [[nodiscard]] const T* data() const { return data_; }
  /// Elements the block has room for.
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

  /// Room for at least `count` elements, at least doubling the block when it
  /// grows unless that would pass `most`; fails as an allocation does when the
  /// system has no memory to give.
  void reserve(std::size_t count, std::size_t most = static_cast<std::size_t>(-1)) {
    if (count <= capacity_) return;
    if (count > static_cast<std::size_t>(-1) / 2 / sizeof(T)) out_of_memory_for_allocation();
    resize_block(std::max(count, std::min(2 * capacity_, most)));
  }

  /// Gives back the room beyond the first `count` (more than zero) elements.
  void shrink_to(std::size_t count) {
    if (count < capacity_) resize_block(count);
  }

 private:
  void resize_block(std::size_t count) {
    void* const block = data_ == nullptr
                            ? map_memory(count * sizeof(T))
                            : remap_memory(data_, capacity_ * sizeof(T), count * sizeof(T));
    if (block == nullptr) out_of_memory_for_allocation();
    data_ = static_cast<T*>(block);
    capacity_ = count;
  }

  T* data_ = nullptr;
  std::size_t capacity_ = 0;
};
