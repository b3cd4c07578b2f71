// Entry points of the load for tests and fuzzers alone: the program never
// calls them.
#pragma once

#include <functional>
#include <string>

#include "data_file.hpp"

/// How a load is bounded; zero leaves the choice to the load.
struct LoadLimits {
  /// Most bytes that a file which must be read, not mapped, may take (0: what
  /// the machine, the process's memory cgroups and its limits leave it,
  /// measured again each time the read buffer grows).
  std::size_t memory_cap = 0;
};

/// Where a load stops for a test, so that a writer of the file can act at a
/// moment of its own choosing; an empty call is no stop.
struct LoadPauses {
  /// Once the file is open, before its state is first taken.
  std::function<void()> opened;
  /// Once its state has been taken, before a byte of it is read or mapped.
  std::function<void()> looked;
};

/// `get_data` with the bounds of `limits`, stopping at each of `pauses` as it
/// comes to it.
DataFile load_data(const std::string& file_name, const LoadLimits& limits,
                   const LoadPauses& pauses = {});
