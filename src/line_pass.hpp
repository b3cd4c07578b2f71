// The line pass: one pass over the file's bytes, cut into pieces for the
// workers, that validates what was not validated as it was read and sums the
// values of the lines, each from its first and last digit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "data_file.hpp"

/// Calls `visit(line)` for each line of `text` in order, split at its line
/// feeds: one more line than line feeds, each without its line feed.
template <typename Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const void* feed = std::memchr(text.data() + begin, '\n', text.size() - begin);
    if (feed == nullptr) break;
    const auto end = static_cast<std::size_t>(static_cast<const char*>(feed) - text.data());
    visit(text.substr(begin, end - begin));
    begin = end + 1;
  }
  visit(text.substr(begin));
}

/// The sum of the values of every line of `data`, each 0 to 99, its digits
/// found with the digit words of `table` (the ten digit words by the chosen
/// kernel's summaries), on as many threads as the file is worth. Bytes that
/// were not validated as they were read are validated on the way: an invalid
/// byte anywhere ends the run with "failed to parse file", whatever the lines
/// before it hold.
std::uint64_t sum_of_line_values(const std::vector<std::string>& table, const DataFile& data);
