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
std::size_t line_count(const DataFile& data);

/// Line `index` (below `line_count`), without its line feed.
std::string_view line_at(const DataFile& data, std::size_t index);

/// Reads the whole file `file_name` (relative to the working directory),
/// validating and splitting each piece as it arrives. Ends the run with a
/// failure when the file cannot be opened, cannot be read, does not fit in
/// memory or is not valid UTF-8, the last as soon as an invalid byte arrives.
DataFile get_data(const std::string& file_name);
