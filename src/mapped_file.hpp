// A regular file mapped into memory, read in place instead of copied.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

/// A read-only mapping of the start of a file. While one lives, a read from
/// it that faults (the file shrank under it, a page could not be read in or
/// its memory is broken) ends the run with "failed to parse file" instead of
/// killing the process; a bus error anywhere else kills it as ever.
class FileMapping {
 public:
  FileMapping() = default;
  FileMapping(FileMapping&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  FileMapping& operator=(FileMapping&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping();

  /// The mapped bytes; empty when nothing is mapped.
  [[nodiscard]] std::string_view bytes() const { return {data_, size_}; }

  friend FileMapping map_file(int fd, std::size_t size);

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

/// Maps the first `size` bytes (more than zero) of the open file `fd`; an
/// empty mapping when the system will not map it or too many mappings live
/// (then read it instead).
FileMapping map_file(int fd, std::size_t size);
