// The line pass: one pass over the file's bytes, cut into pieces for the
// workers, that validates what was not validated as it was read and sums the
// values of the lines, each from its first and last digit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "data_file.hpp"
#include "kernels/choice.hpp"

/// How the line pass reads the bytes of a mapped file.
enum class MappedReads : std::uint8_t {
  /// With reads where several workers share the pass and a glance finds the
  /// file not all in memory; through the mapping otherwise.
  chosen,
  through_mapping,
  with_reads,
};

/// How the line pass is shared out; zero leaves the choice to it.
struct Sharing {
  /// Bytes a worker takes at a time (0: by the file's size and the threads).
  std::size_t piece_bytes = 0;
  /// Most threads, the calling one included (0: one per few MiB of the file,
  /// up to the processors the process may run on).
  unsigned threads = 0;
  /// Called by a worker with a piece's bounds once it has found them and
  /// before it reads the piece (null: nothing), so that a test can change the
  /// bytes at the moment a writer of the file could.
  void (*bounds_found)(std::size_t begin, std::size_t end) = nullptr;
  /// How a mapped file's bytes are read; a file that was read is in memory.
  MappedReads reads = MappedReads::chosen;
};

/// Calls `visit(line)` for each line of `text` in order, split at its line
/// feeds: one more line than line feeds, each without its line feed.
template <typename Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const void* feed = std::memchr(text.data() + begin, '\n', text.size() - begin);
    if (feed == nullptr) break;
    const auto end = static_cast<std::size_t>(static_cast<const char*>(feed) - text.data());
    visit(text.substr(begin, end - begin));
    begin = end + 1;
  }
  visit(text.substr(begin));
}

/// The sum of the values of every line of `data`, each 0 to 99, its digits
/// found with the digit words of `table` (the ten digit words by `kernel`'s
/// summaries), on as many threads as the file is worth. Bytes that were not
/// validated as they were read are validated on the way: an invalid byte
/// anywhere ends the run with "failed to parse file", whatever the lines
/// before it hold.
std::uint64_t sum_of_line_values(const std::vector<std::string>& table, const DataFile& data,
                                 const Sharing& sharing = {},
                                 const DigitKernel& kernel = chosen_digit_kernel());
