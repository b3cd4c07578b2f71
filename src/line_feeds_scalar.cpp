// Line feeds counted byte by byte: the build without SIMD code.

#include <algorithm>

#include "line_feeds.hpp"

std::size_t count_line_feeds(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}
