// What the event-stream kernels share after their passes: the summary that
// a pass's totals make, and the first digit of the line a stretch leaves
// open, which neither pass follows from one part of its stream to the next,
// as that would cost every part. Included by each stream's own header,
// inside the instruction set's switch.
#pragma once

// Internal to each file that includes it, as the flow is: a copy compiled
// for one instruction set must not be the one another file calls.
namespace {  // NOLINT(cert-dcl59-cpp)
namespace event_stream_common {

/// What a pass that has taken every event says of its stretch's lines (all
/// but `ascii` and the verdict on UTF-8), from its totals: whether it is
/// still in the head, the head's digits, the line feeds, the values of the
/// digits it took as lines' first and last (the head's among them); `last`
/// is the stream's last event, or the line feed before its start, and
/// `open_first` the first digit of the line it leaves open, which the pass
/// does not follow.
inline LineSummary stream_summary(bool in_head, EndDigits head, std::uint64_t line_feeds,
                                  std::uint64_t firsts, std::uint64_t lasts, char last,
                                  char open_first) {
  LineSummary summary;
  const char last_digit = last != '\n' ? last : char{0};
  if (in_head) {
    summary.head = {head.first, last_digit};
    return summary;
  }
  summary.line_feeds = line_feeds;
  summary.head = head;
  summary.tail = {last_digit != 0 ? open_first : char{0}, last_digit};
  // The tail's first digit was summed as a first, but its line is no inner
  // one; its last is no line's last yet. The head's were summed as well.
  const std::uint64_t tail_first =
      summary.tail.first != 0 ? static_cast<std::uint64_t>(summary.tail.first - '0') : 0;
  summary.inner = 10 * (firsts - tail_first) + lasts - line_value(summary.head);
  return summary;
}

/// `summary`, which `pass` gave of the first `end` bytes of `text` with 0
/// for the tail's first digit and that digit counted among the inner lines'
/// first digits, with the digit found and taken off the inner lines': from
/// the last line feed on, `pass` (the same pass, on the stretch it is
/// handed) runs over stretches that double, so that it reads about as far
/// as the digit lies. The bytes are read again, and a file written in
/// between may give another answer, or none: either is a summary of some
/// bytes, which the check for a changed file then refuses.
template <typename Pass>
[[gnu::always_inline]] inline LineSummary with_open_first(std::string_view text, std::size_t end,
                                                          LineSummary summary, const Pass& pass) {
  if (summary.line_feeds == 0 || summary.tail.last == 0) return summary;
  const void* const feed = ::memrchr(text.data(), '\n', end);
  std::size_t from =
      feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1
                      : end;
  char open_first = 0;
  for (std::size_t stretch = 4 * digit_kernel_flow::kOffsetsPerBlock; from < end && open_first == 0;
       stretch *= 2) {
    const std::size_t to = end - from <= stretch ? end : from + stretch;
    open_first = pass(text.substr(from), to - from).head.first;
    from = to;
  }
  summary.tail.first = open_first;
  if (open_first != 0) summary.inner -= 10 * static_cast<std::uint64_t>(open_first - '0');
  return summary;
}

}  // namespace event_stream_common
}  // namespace
