// Entry points of the line pass for tests, fuzzers and benchmarks alone: the
// program never calls them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data_file.hpp"
#include "kernels/choice.hpp"
#include "line_pass.hpp"

/// How the line pass reads the bytes of a mapped file.
enum class MappedReads : std::uint8_t {
  /// As the way in chooses for the file at hand: with reads where it has
  /// holes or is not all in memory, the faster way as each worker times
  /// both on a large warm file, through the mapping on a small one.
  chosen,
  through_mapping,
  with_reads,
  /// Each worker's stretches taken through the mapping and with reads in
  /// turns, then the faster way kept, as on a large warm file.
  both_timed,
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

/// `sum_of_line_values` shared out as `sharing` says, with `kernel`'s
/// summaries.
std::uint64_t sum_of_line_values(const std::vector<std::string>& table, const DataFile& data,
                                 const Sharing& sharing,
                                 const DigitKernel& kernel = chosen_digit_kernel());
