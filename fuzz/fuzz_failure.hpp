// How a failure stop shows inside the fuzz targets.
#pragma once

#include <string>

/// Thrown by `fail` in the fuzz build instead of ending the process.
struct FailureStop {
  std::string message;
};
