#include "line_summary.hpp"

namespace {

EndDigits merged(const EndDigits& before, const EndDigits& after) {
  return {before.first != 0 ? before.first : after.first,
          after.last != 0 ? after.last : before.last};
}

}  // namespace

// A line with a digit has a last digit too.
std::uint64_t line_value(const EndDigits& line) {
  if (line.first == 0) return 0;
  return 10 * static_cast<std::uint64_t>(line.first - '0') +
         static_cast<std::uint64_t>(line.last - '0');
}

LineSummary joined(const LineSummary& before, const LineSummary& after) {
  LineSummary both;
  both.line_feeds = before.line_feeds + after.line_feeds;
  both.ascii = before.ascii && after.ascii;
  both.validated = before.validated && after.validated;
  both.valid = before.valid && after.valid;
  if (before.line_feeds == 0) {
    both.head = merged(before.head, after.head);
    both.inner = after.inner;
    both.tail = after.tail;
  } else if (after.line_feeds == 0) {
    both.head = before.head;
    both.inner = before.inner;
    both.tail = merged(before.tail, after.head);
  } else {
    // The line that `before` leaves open is ended by the first line feed of `after`.
    both.head = before.head;
    both.inner = before.inner + line_value(merged(before.tail, after.head)) + after.inner;
    both.tail = after.tail;
  }
  return both;
}

std::uint64_t sum_of_lines(const LineSummary& whole) {
  return line_value(whole.head) + whole.inner +
         (whole.line_feeds != 0 ? line_value(whole.tail) : 0);
}
