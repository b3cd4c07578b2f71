// Counting the line feeds of a text, as fast as the platform allows: the
// floor the line pass is measured against. One kernel per platform, which the
// build picks.
#pragma once

#include <cstddef>
#include <string_view>

/// The number of line feeds in `text`.
std::size_t count_line_feeds(std::string_view text);
