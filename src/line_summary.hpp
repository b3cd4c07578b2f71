// What a stretch of text adds to the total, in a form that joins with the
// stretch after it: a text may be cut anywhere, its pieces summed apart on any
// thread, and their summaries joined in order give the sum of its lines.
#pragma once

#include <cstdint>

/// The first and last digit of part of a line: digit characters, 0 for none.
/// Both are 0 or neither is: the join and `line_value` rely on it, and would
/// take {d, 0} for a line worth about 2^64.
struct EndDigits {
  char first = 0;
  char last = 0;
};

/// A stretch of text as far as the sum of its lines is concerned.
struct LineSummary {
  std::uint64_t line_feeds = 0;
  /// The values of the lines that begin after one of its line feeds and end
  /// at the next one.
  std::uint64_t inner = 0;
  /// The digits before its first line feed; of the whole stretch when it has none.
  EndDigits head;
  /// The digits after its last line feed; none when it has no line feed.
  EndDigits tail;
  /// No byte of the stretch has its top bit set: exactly, whatever the bytes
  /// after it that a word is read on into.
  bool ascii = true;
  /// The kernel checked the stretch's bytes as UTF-8 as it read them, so
  /// that they need no second reading: `valid` is then its verdict.
  bool validated = false;
  /// Where `validated`: what `is_valid_utf8` says of the stretch's bytes,
  /// whatever the bytes after them that a word is read on into.
  bool valid = true;
};

/// The value of a line with these digits: 10 * first + last, 0 with no digit.
std::uint64_t line_value(const EndDigits& line);

/// The summary of the stretch `before` followed at once by the stretch `after`:
/// validated where both were, and valid where both were, as pieces cut
/// where no character is split are.
/// The empty summary `LineSummary{}` is its identity on either side, and it is
/// associative: the pieces of a text cut anywhere, joined in order in any
/// grouping, give the summary of the whole.
LineSummary joined(const LineSummary& before, const LineSummary& after);

/// The sum of the values of every line of a text whose summary is `whole`:
/// the line before the first line feed and the one after the last count too.
std::uint64_t sum_of_lines(const LineSummary& whole);
