// Loading the data file into memory as a list of lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "memory.hpp"

/// The file's bytes, held once, and where each line ends. The bytes never move
/// while the value lives, moves included, so lines stay valid.
struct DataFile {
  MappedArray<char> bytes;
  std::size_t size = 0;
  /// For each line, in file order: the offset of its line feed, or the file's
  /// size for the last line. Four bytes an offset while the file is below
  /// 4 GiB (`narrow_ends`), eight beyond (`wide_ends`); one of them is used.
  MappedArray<std::uint32_t> narrow_ends;
  MappedArray<std::uint64_t> wide_ends;
  std::size_t lines = 0;
};

/// Number of lines: one more than the number of line feeds.
inline std::size_t line_count(const DataFile& data) { return data.lines; }

/// Where line `index` (below `line_count`) ends: its line feed, or the end of
/// the file.
inline std::size_t line_end(const DataFile& data, std::size_t index) {
  return data.wide_ends.data() != nullptr ? static_cast<std::size_t>(data.wide_ends[index])
                                          : data.narrow_ends[index];
}

/// Line `index` (below `line_count`), without its line feed.
inline std::string_view line_at(const DataFile& data, std::size_t index) {
  const std::size_t begin = index == 0 ? 0 : line_end(data, index - 1) + 1;
  return {data.bytes.data() + begin, line_end(data, index) - begin};
}

/// Reads the whole file `file_name` (relative to the working directory),
/// validating and splitting each piece as it arrives. Ends the run with a
/// failure when the file cannot be opened, cannot be read, does not fit in
/// memory or is not valid UTF-8, the last as soon as an invalid byte arrives.
DataFile get_data(const std::string& file_name);
