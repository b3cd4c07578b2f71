// Workers' own copies of a mapped file's bytes, read with pread: a file not
// all in memory comes in at the disk's speed only as one stream of reads per
// worker, which the kernel reads ahead of, where the workers' faults on one
// mapping share a single read-ahead and come far apart.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

/// Whether a glance at pages spread over the mapped `text` finds them all in
/// memory; a page the system says nothing of counts as in memory.
bool all_in_memory(std::string_view text);

/// Reads the `count` bytes at `offset` of `fd` into `into`, retrying
/// interrupted reads: the count read, fewer only where the file ends, or -1
/// on an error.
ssize_t read_at(int fd, std::size_t offset, char* into, std::size_t count);

/// A worker's copy of some of a file's bytes: `data()[0, filled)` are the
/// file's from `base` on.
struct ReadBuffer {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::size_t base = 0;
  std::size_t filled = 0;
  /// Some worker holds it.
  std::atomic<bool> taken{false};
};

/// Buffers made once for a pass, one for each worker that may read at once,
/// so that no worker allocates while it reads.
struct ReadBuffers {
  std::unique_ptr<ReadBuffer[]> buffers;
  std::size_t count = 0;
};

/// `count` buffers of `capacity` bytes each.
ReadBuffers make_read_buffers(std::size_t count, std::size_t capacity);

/// One of a pass's buffers, held from construction to destruction and then
/// free again, emptied when taken. Each worker holds at most one at a time,
/// so a free one is always there.
class HeldBuffer {
 public:
  explicit HeldBuffer(const ReadBuffers& buffers);
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  ~HeldBuffer();
  [[nodiscard]] ReadBuffer& get() const { return *held_; }

 private:
  ReadBuffer* held_ = nullptr;
};

/// Makes `buffer` hold the bytes of `fd` from `from` on, as many as it holds
/// or as the file's `size` leaves, keeping without reading again those it
/// already holds; false when the file gave fewer than `size` promised, for it
/// is being cut short.
bool read_from(ReadBuffer& buffer, int fd, std::size_t size, std::size_t from);
