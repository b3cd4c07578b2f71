// Entry points of the load for tests alone: the program never calls them.
#pragma once

#include <functional>
#include <string>

#include "data_file.hpp"

/// Where a load stops for a test, so that a writer of the file can act at a
/// moment of its own choosing; an empty call is no stop.
struct LoadPauses {
  /// Once the file is open, before its state is first taken.
  std::function<void()> opened;
  /// Once its state has been taken, before a byte of it is read or mapped.
  std::function<void()> looked;
};

/// `load_data` stopping at each of `pauses` as it comes to it.
DataFile load_data_pausing(const std::string& file_name, const LoadLimits& limits,
                           const LoadPauses& pauses);
