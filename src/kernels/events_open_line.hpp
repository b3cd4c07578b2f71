// What the event-stream kernels share after their passes: the first digit
// of the line a stretch leaves open, which neither pass follows from one
// part of its stream to the next, as that would cost every part. Included
// by each stream's own header, inside the instruction set's switch.
#pragma once

// Internal to each file that includes it, as the flow is: a copy compiled
// for one instruction set must not be the one another file calls.
namespace {  // NOLINT(cert-dcl59-cpp)
namespace event_stream_open_line {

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

}  // namespace event_stream_open_line
}  // namespace
