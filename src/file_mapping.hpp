// A regular file mapped into memory, read in place instead of copied.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

/// A read-only mapping of the start of a file, which holds the file's
/// descriptor open. While one lives, a read from it that faults (the file shrank under it, a page
/// could not be read in or its memory is broken) ends the run with "failed to parse file" instead
/// of killing the process; a bus error anywhere else kills it as ever.
class FileMapping {
 public:
  FileMapping() = default;
  FileMapping(FileMapping&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        fd_(std::exchange(other.fd_, -1)) {}
  FileMapping& operator=(FileMapping&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(fd_, other.fd_);
    return *this;
  }
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping();

  /// The mapped bytes; empty when nothing is mapped.
  [[nodiscard]] std::string_view bytes() const { return {data_, size_}; }
  /// The mapped file's descriptor, open while the mapping lives; -1 when
  /// nothing is mapped.
  [[nodiscard]] int descriptor() const { return fd_; }

  friend FileMapping map_file(int fd, std::size_t size);

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  int fd_ = -1;
};

/// Maps the first `size` bytes (more than zero) of the open file `fd` and takes
/// the descriptor over, to close it with the mapping; an empty mapping, and
/// `fd` left to the caller, when the system will not map it or too many
/// mappings live (then read it instead).
FileMapping map_file(int fd, std::size_t size);

/// The indices of the pieces of `piece` bytes of the first `size` bytes of
/// the open file `fd` that hold data, in order: all of them where the file
/// system tells of no hole; it moves the file's offset.
std::vector<std::size_t> pieces_with_data(int fd, std::size_t size, std::size_t piece);
