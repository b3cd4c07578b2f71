#include "line_pass.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <numeric>

#include "digit_kernels.hpp"
#include "digits.hpp"
#include "failure.hpp"
#include "line_summary.hpp"
#include "utf8.hpp"
#include "workers.hpp"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Below this much work a thread costs more to start than it saves.
constexpr std::size_t kBytesPerThread = 2 * kMiB;

// Several pieces per worker even out workers that start late or run slowly.
constexpr std::size_t kPiecesPerThread = 16;

// Within a piece, the digit search and validation take turns on blocks small
// enough to stay in the cache between the two, and a worker looks this often
// whether another has found an invalid byte.
constexpr std::size_t kCachedBlockBytes = std::size_t{64} << 10;

// A file that is not in the page cache is read at the disk's speed only in
// long runs. The kernel keeps one read-ahead state for the whole file, which
// several workers reading apart confuse, so that each of their faults brings
// in little. So where there are several, and the file is not all in memory,
// each asks for the stretch of this size after the one it reads, which it
// will most likely read next even past its piece's end, unless a glance shows
// it in memory already. One worker alone reads as one stream, which the
// kernel's own read-ahead serves better without them: asked for, pages come
// in without the marks by which it reads further ahead of the faults.
constexpr std::size_t kReadAhead = 4 * kMiB;

std::size_t page_bytes() {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// The start of the page that holds `byte` of a mapping, which starts on a
// page: moved back from the pointer itself, as an address made a pointer
// again would hide from the compiler what it points into.
void* page_of(const char* byte) {
  return const_cast<char*>(byte - reinterpret_cast<std::uintptr_t>(byte) % page_bytes());
}

// Whether the page holding `text[at]` is in memory; a question the system
// will not answer counts as yes, so that nothing is asked for on its account.
bool in_memory(std::string_view text, std::size_t at) {
  unsigned char resident = 1;
  if (::mincore(page_of(text.data() + at), 1, &resident) != 0) return true;
  return (resident & 1) != 0;
}

// A glance at pages spread over the whole file: asking ahead costs a warm
// file a little on every stretch, where the glance costs it once.
bool all_in_memory(std::string_view text) {
  constexpr std::size_t kGlances = 16;
  for (std::size_t i = 0; i < kGlances; ++i) {
    if (!in_memory(text, (text.size() - 1) / (kGlances - 1) * i)) return false;
  }
  return true;
}

void ask_for(std::string_view text, std::size_t begin, std::size_t end) {
  end = std::min(end, text.size());
  if (begin >= end || (in_memory(text, begin) && in_memory(text, end - 1))) return;
  void* const first = page_of(text.data() + begin);
  ::madvise(first, static_cast<std::size_t>(text.data() + end - static_cast<const char*>(first)),
            MADV_WILLNEED);
}

// One pass over the bytes: each worker validates its pieces where that is
// still to be done and summarises their lines, which may begin in the piece
// before and end in the piece after. Every worker writes only the summaries
// of its own pieces, whatever the file does meanwhile.
struct LinePass {
  std::string_view text;
  std::size_t piece_bytes;
  bool validate;
  /// Null where only validation is asked for.
  LineSummary (*summarize)(std::string_view text, std::size_t end);
  std::vector<LineSummary>& summaries;
  std::atomic<bool>& invalid_found;
  void (*bounds_found)(std::size_t begin, std::size_t end);
  /// The bytes are a mapped file's, not all in memory, read by several
  /// workers: ask for them ahead.
  bool ask_ahead;

  // Piece i runs from the character start at or before i * piece_bytes to the
  // next piece's, so that validating pieces apart judges every sequence as
  // validating the whole would. Each worker finds its own ends, so that the
  // main thread touches no page of the file: a page it touched would be read
  // in, with read-ahead around it, one piece after another before any worker
  // starts.
  [[nodiscard]] std::size_t piece_start(std::size_t index) const {
    return index == 0 ? 0 : character_start(text, std::min(index * piece_bytes, text.size()));
  }

  void operator()(std::size_t index) const {
    // Before the bounds, which read the bytes: once a worker has found an
    // invalid byte, the pieces left are not to be read in at all.
    if (invalid_found.load(std::memory_order_relaxed)) return;
    LineSummary piece;
    // Every bound is read from the bytes once: a mapped file may be written
    // meanwhile, and a bound read again could then fall before the place the
    // worker has reached, which it would never leave. Bytes that moved under
    // the pass give a total the check after it refuses.
    const std::size_t begin = piece_start(index);
    const std::size_t end = piece_start(index + 1);
    if (bounds_found != nullptr) bounds_found(begin, end);
    if (ask_ahead) ask_for(text, begin, begin / kReadAhead * kReadAhead + 2 * kReadAhead);
    for (std::size_t at = begin; at < end;) {
      if (invalid_found.load(std::memory_order_relaxed)) return;
      // Past `at` either way: a nominal block end is 64 KiB on, and a
      // character start lies at most three bytes before it.
      const std::size_t next =
          end - at <= kCachedBlockBytes ? end : character_start(text, at + kCachedBlockBytes);
      LineSummary block;
      if (summarize != nullptr) block = summarize(text.substr(at), next - at);
      // The search reports a block of ASCII, which is valid as it stands.
      const bool checked = summarize != nullptr && block.ascii;
      if (validate && !checked && !is_valid_utf8(text.substr(at, next - at))) {
        invalid_found.store(true, std::memory_order_relaxed);
        return;
      }
      piece = joined(piece, block);
      if (ask_ahead && next / kReadAhead != at / kReadAhead) {
        const std::size_t ahead = (next / kReadAhead + 1) * kReadAhead;
        ask_for(text, ahead, ahead + kReadAhead);
      }
      at = next;
    }
    summaries[index] = piece;
  }
};

}  // namespace

std::uint64_t sum_of_line_values(const std::vector<std::string>& table, const DataFile& data,
                                 const Sharing& sharing, const DigitKernel& kernel) {
  const std::size_t size = data.text.size();
  const unsigned threads = sharing.threads != 0
                               ? sharing.threads
                               : static_cast<unsigned>(std::clamp<std::size_t>(
                                     size / kBytesPerThread, 1, available_processors()));
  std::size_t piece_bytes = sharing.piece_bytes;
  if (piece_bytes == 0) piece_bytes = threads == 1 ? size : size / (threads * kPiecesPerThread);
  piece_bytes = std::max<std::size_t>(piece_bytes, 1);
  const std::size_t pieces = std::max<std::size_t>((size + piece_bytes - 1) / piece_bytes, 1);

  // Nothing can change the table during the pass, so it is checked once: the
  // ten digit words go to the kernel that searches many lines in one pass;
  // any other table is searched line by line.
  const bool digit_words = is_digit_word_table(table);
  std::vector<LineSummary> summaries(pieces);
  std::atomic<bool> invalid_found{false};
  const LinePass pass{data.text,
                      piece_bytes,
                      !data.validated,
                      digit_words ? kernel.summary : nullptr,
                      summaries,
                      invalid_found,
                      sharing.bounds_found,
                      data.mapped_from.has_value() && threads > 1 && !all_in_memory(data.text)};
  if (digit_words || !data.validated) run_tasks(pieces, threads, pass);
  // Only here, once every worker has stopped, so that one thread reports.
  if (invalid_found.load()) fail("failed to parse file");

  if (digit_words) {
    return sum_of_lines(std::accumulate(summaries.begin(), summaries.end(), LineSummary{}, joined));
  }
  std::uint64_t sum = 0;
  for_each_line(data.text, [&](std::string_view line) {
    // Named, so that the first digit is searched before the last.
    const char first = get_first_digit(table, line);
    const char last = get_last_digit(table, line);
    sum += line_value({first, last});
  });
  return sum;
}
