// Loading the data file into memory as a list of lines.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "memory.hpp"

/// Releases a block that `get_data` mapped; carries the block's size.
struct Unmap {
  std::size_t capacity = 0;
  void operator()(char* block) const noexcept;
};

/// Where each line ends, in file order.
using LineEnds = HugePageVector<std::size_t>;

/// The file's bytes, held once, and where each line ends. The bytes never move
/// while the value lives, moves included, so lines stay valid.
struct DataFile {
  std::unique_ptr<char[], Unmap> bytes;
  std::size_t size = 0;
  /// For each line, in file order: the offset of its line feed, or the file's
  /// size for the last line.
  LineEnds line_ends;
};

/// Number of lines: one more than the number of line feeds.
std::size_t line_count(const DataFile& data);

/// Line `index` (below `line_count`), without its line feed.
std::string_view line_at(const DataFile& data, std::size_t index);

/// Offsets of every line feed in `text`, then `text.size()`: the ends of its
/// lines.
LineEnds find_line_ends(std::string_view text);

/// Reads the whole file `file_name` (relative to the working directory) and
/// splits it into lines. Ends the run with a failure when the file cannot be
/// opened, cannot be read, does not fit in memory or is not valid UTF-8.
DataFile get_data(const std::string& file_name);
