// Loading the data file into memory as a list of lines.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "line_feeds.hpp"
#include "mapped_file.hpp"
#include "memory.hpp"

/// A run of whole lines of the file: the bytes from `begin` up to `end`, which
/// is the line feed after its last line or the end of the file. The next run
/// begins right after that line feed; a run holds one more line than it has
/// line feeds.
struct LineRun {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t first_line = 0;  ///< index of its first line in the file
  std::size_t lines = 1;       ///< how many lines the load found in it
};

/// What identifies a state of the file: if any of it changes, the content may
/// have changed.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

/// The file's bytes, held once, in runs of whole lines that can be worked on
/// apart. The bytes never move while the value lives, moves included.
struct DataFile {
  FileMapping mapping;     ///< a regular file's bytes, mapped
  MappedArray<char> copy;  ///< the bytes of any other file, read
  std::string_view text;   ///< the file's bytes, in `mapping` or `copy`
  std::vector<LineRun> runs;
  std::size_t lines = 0;  ///< one more than the number of line feeds
  unsigned threads = 1;   ///< workers that the work on the lines is worth
  /// Set for a mapped file, whose bytes are read after the load as well.
  std::string mapped_path;
  FileState state;
};

/// How a load is cut up and bounded; zero leaves a choice to the load.
struct LoadLimits {
  /// Most bytes that a file which must be read, not mapped, may take (0: what
  /// the machine, the process's memory cgroup and its limits leave it).
  std::size_t memory_cap = 0;
  /// Bytes a worker takes at a time (0: by the file's size and the threads).
  std::size_t piece_bytes = 0;
  /// Most threads, the calling one included (0: one per few MiB of the file,
  /// up to the processors the process may run on).
  unsigned threads = 0;
};

/// Number of lines: one more than the number of line feeds.
inline std::size_t line_count(const DataFile& data) { return data.lines; }

/// The bytes of `run`, line feeds between its lines included.
inline std::string_view run_text(const DataFile& data, const LineRun& run) {
  return data.text.substr(run.begin, run.end - run.begin);
}

/// Calls `visit(line)` for each line of `text` in order, split at its line
/// feeds: one more line than line feeds, each without its line feed.
template <typename Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  // Line feeds are found a few kilobytes at a time, into a buffer that stays
  // in the cache, then each line is handed on.
  constexpr std::size_t kChunk = 4096;
  std::array<std::uint32_t, kChunk> feeds;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::size_t begin = 0;
  for (std::size_t chunk = 0; chunk < text.size(); chunk += kChunk) {
    const std::string_view part(text.data() + chunk, std::min(kChunk, text.size() - chunk));
    const std::uint32_t* const found = find_line_feeds(part, 0, feeds.data());
    for (const std::uint32_t* feed = feeds.data(); feed != found; ++feed) {
      const std::size_t end = chunk + *feed;
      visit(std::string_view(text.data() + begin, end - begin));
      begin = end + 1;
    }
  }
  visit(std::string_view(text.data() + begin, text.size() - begin));
}

/// `for_each_line` over every line of `data`, in file order, on this thread.
template <typename Visit>
void for_each_line(const DataFile& data, Visit&& visit) {
  for (const LineRun& run : data.runs) for_each_line(run_text(data, run), visit);
}

/// Reads the whole file `file_name` (relative to the working directory): maps
/// a regular file, reads any other kind, validates and splits it on several
/// threads. Ends the run with a failure when the file cannot be opened, cannot
/// be read, does not fit in memory, is not valid UTF-8 (a file that is read,
/// as soon as an invalid byte arrives) or changed while it was read.
DataFile get_data(const std::string& file_name);

/// `get_data` with the cutting and the bounds of `limits`.
DataFile load_data(const std::string& file_name, const LoadLimits& limits);

/// Ends the run with "failed to parse file" when a mapped file has changed
/// since it was loaded, for its bytes are read in place after the load.
void confirm_unchanged(const DataFile& data);
