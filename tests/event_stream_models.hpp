// The scalar models that the steps of the event-stream kernels are checked
// against, each instruction set's in a file of its own: the value of each
// offset of a block, blocks that put words, numerals, line feeds and high
// bytes at every offset, and the summary of a stream of events. Included
// before an instruction set is switched on, as every shared header is.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/tables.hpp"
#include "kernels/words.hpp"
#include "line_summary.hpp"

namespace event_stream_models {

/// Offsets in a block, and the bytes a block's words may be read from.
inline constexpr std::size_t kBlock = 64;
inline constexpr std::size_t kReadable = kBlock + digit_kernel_tables::kReach;

/// A block of value bytes that are events, line feeds and digits at random,
/// at `density` offsets in 65 on average, and 0 at the others: from no
/// event to every offset one as the density goes from 0 to 65.
inline std::array<char, kBlock> events_at_density(std::mt19937_64& rng, unsigned density) {
  std::array<char, kBlock> values{};
  for (char& byte : values) {
    byte = rng() % 65 < density ? static_cast<char>("\n0123456789"[rng() % 11]) : char{0};
  }
  return values;
}

/// The first event after the last line feed of `events`, which the kernel
/// finds in the text again rather than in the pass: 0 for none.
inline char open_first_of(std::string_view events) {
  const std::size_t feed = events.rfind('\n');
  return feed == std::string_view::npos || feed + 1 == events.size() ? char{0} : events[feed + 1];
}

/// The value of offset j of the readable bytes at `bytes`, literally.
inline char model_value(const char* bytes, std::size_t j) {
  if (bytes[j] == '\n') return '\n';
  if (is_numeral(bytes[j])) return bytes[j];
  const std::string_view rest(bytes + j, kReadable - j);
  for (std::size_t digit = 0; digit < kDigitWords.size(); ++digit) {
    if (rest.starts_with(kDigitWords[digit])) return static_cast<char>('0' + digit);
  }
  return 0;
}

/// Blocks of pieces that make and break words, numerals, line feeds and high
/// bytes, with a word reaching past the block's end in many of them.
inline std::vector<std::string> value_blocks() {
  static constexpr std::array<std::string_view, 16> kPieces = {
      "one",  "three", "seven", "eightwo", "twone",    "nin",     "ine", "\n",
      "\n\n", "0",     "9",     "x",       "\xc3\xa9", "sevenin", "e",   "/:"};
  std::vector<std::string> blocks;
  std::mt19937_64 rng(35);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  for (int n = 0; n < 20000; ++n) {
    std::string block;
    while (block.size() < kReadable) block.append(kPieces[piece(rng)]);
    block.resize(kReadable);
    blocks.push_back(block);
  }
  for (const std::string_view word : kPieces) {
    for (std::size_t at = 0; at + word.size() <= kReadable; ++at) {
      std::string block(kReadable, 'e');
      block.replace(at, word.size(), word);
      blocks.push_back(block);
    }
  }
  return blocks;
}

/// The summary of a stream of events, literally: its lines split at its line
/// feeds, each taking its first and last digit.
inline LineSummary model_summary(std::string_view events) {
  std::vector<EndDigits> lines(1);
  for (const char event : events) {
    if (event == '\n') {
      lines.emplace_back();
    } else {
      if (lines.back().first == 0) lines.back().first = event;
      lines.back().last = event;
    }
  }
  LineSummary summary;
  summary.line_feeds = lines.size() - 1;
  summary.head = lines.front();
  if (lines.size() == 1) return summary;
  summary.tail = lines.back();
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) summary.inner += line_value(lines[i]);
  return summary;
}

/// The fields of a summary that its lines decide, each shown where they
/// differ.
inline ::testing::AssertionResult same_lines(const LineSummary& got, const LineSummary& want) {
  const auto digits = [](const EndDigits& end) {
    return std::to_string(static_cast<int>(end.first)) + "/" +
           std::to_string(static_cast<int>(end.last));
  };
  if (got.line_feeds == want.line_feeds && got.inner == want.inner &&
      got.head.first == want.head.first && got.head.last == want.head.last &&
      got.tail.first == want.tail.first && got.tail.last == want.tail.last) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "line feeds " << got.line_feeds << " (want " << want.line_feeds << "), inner "
         << got.inner << " (" << want.inner << "), head " << digits(got.head) << " ("
         << digits(want.head) << "), tail " << digits(got.tail) << " (" << digits(want.tail) << ")";
}

}  // namespace event_stream_models
