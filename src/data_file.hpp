// Loading the data file into memory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "file_mapping.hpp"
#include "mapped_array.hpp"
#include "way_in.hpp"

/// What identifies a state of the file: if any of it changes, the content may
/// have changed.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

/// Where a mapped file's bytes come from, as they must still be when the
/// last of them has been read.
struct MappedFrom {
  std::string path;
  FileState state;
};

/// The file's bytes, held once. They never move while the value lives, moves
/// included.
struct DataFile {
  FileMapping mapping;     ///< a regular file's bytes, mapped
  MappedArray<char> copy;  ///< the bytes of any other file, read
  std::string_view text;   ///< the file's bytes, in `mapping` or `copy`
  /// The bytes were found to be valid UTF-8 as they were read; mapped bytes
  /// are checked where they are first read, in the line pass.
  bool validated = false;
  /// Set for a mapped file, whose bytes are read after the load.
  std::optional<MappedFrom> mapped_from;
  /// What a mapped file's layout asks of the way to its bytes.
  FileLayout layout;
};

/// Makes the whole file `file_name` (relative to the working directory) ready
/// to read: maps a regular file, which stays open while the mapping lives
/// (its bytes are read through it or with reads, as the way in chooses),
/// reads and validates any other kind, which is closed before this returns. Ends the
/// run with a failure when the file cannot be opened, cannot be read, does not
/// fit in memory, is not valid UTF-8 (a file that is read, as soon as an
/// invalid byte arrives) or changed while it was read.
DataFile get_data(const std::string& file_name);

/// Ends the run with "failed to parse file" when a mapped file has changed
/// since it was loaded, for its bytes are read in place after the load: when
/// the file itself has another size or modification time, whatever its name
/// now leads to, or when the name still leads to it and its change time moved.
void confirm_unchanged(const DataFile& data);
