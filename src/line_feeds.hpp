// Finding the line feeds of a text: one kernel per platform, which the build
// picks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

/// Writes `base` + the offset of every line feed in `text`, in order, from `out`
/// on, and returns the end of what it wrote. `Offset` is std::uint32_t or
/// std::uint64_t, wide enough for every offset written.
template <typename Offset>
Offset* find_line_feeds(std::string_view text, std::uint64_t base, Offset* out);

/// The number of line feeds in `text`.
std::size_t count_line_feeds(std::string_view text);
