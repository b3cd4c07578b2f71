// Line feeds byte by byte: the build without SIMD code.

#include <algorithm>

#include "line_feeds.hpp"

template <typename Offset>
Offset* find_line_feeds(std::string_view text, std::uint64_t base, Offset* out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') *out++ = static_cast<Offset>(base + i);
  }
  return out;
}

std::size_t count_line_feeds(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

template std::uint32_t* find_line_feeds(std::string_view, std::uint64_t, std::uint32_t*);
template std::uint64_t* find_line_feeds(std::string_view, std::uint64_t, std::uint64_t*);
