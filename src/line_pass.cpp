#include "line_pass.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>

#include "digits.hpp"
#include "failure.hpp"
#include "kernels/choice.hpp"
#include "line_pass_testing.hpp"
#include "line_summary.hpp"
#include "utf8.hpp"
#include "way_in.hpp"
#include "workers.hpp"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Below this much work a thread costs more to start than it saves.
constexpr std::size_t kBytesPerThread = 2 * kMiB;

// Several pieces per worker even out workers that start late or run slowly.
constexpr std::size_t kPiecesPerThread = 16;

// The pieces of workers that move through a file side by side.
constexpr std::size_t kSideBySidePieceBytes = kMiB;

// One pass over the bytes: each worker validates its pieces where that is
// still to be done and summarises their lines, which may begin in the piece
// before and end in the piece after. Every worker writes only the summaries
// of its own pieces, whatever the file does meanwhile.
struct LinePass {
  std::size_t piece_bytes;
  std::size_t pieces;
  /// Where not 0, task i of worker w's stretch of `rows` tasks is the piece
  /// in row i side by side with the other workers' (of `workers`).
  std::size_t rows;
  unsigned workers;
  bool validate;
  /// Null where only validation is asked for.
  LineSummary (*summarize)(std::string_view text, std::size_t end);
  std::vector<LineSummary>& summaries;
  std::atomic<bool>& invalid_found;
  void (*bounds_found)(std::size_t begin, std::size_t end);
  const WayIn& way_in;

  // Adds the stretch of the first `length` bytes of `held`, which go on at
  // least as far as a word there is read on, to `piece`; false, with the
  // other workers told, when it holds an invalid byte.
  bool add_stretch(std::string_view held, std::size_t length, LineSummary& piece) const {
    LineSummary stretch;
    if (summarize != nullptr) stretch = summarize(held, length);
    // The search reports a stretch of ASCII, which is valid as it stands, or
    // its verdict where it validated the stretch as it read it.
    const bool checked = summarize != nullptr && (stretch.ascii || stretch.validated);
    if (validate &&
        !(checked ? stretch.ascii || stretch.valid : is_valid_utf8(held.substr(0, length)))) {
      invalid_found.store(true, std::memory_order_relaxed);
      return false;
    }
    piece = joined(piece, stretch);
    return true;
  }

  // Piece i runs from the character start at or before i * piece_bytes to the
  // next piece's, so that validating pieces apart judges every sequence as
  // validating the whole would. Each worker finds its own ends, so that the
  // main thread touches no page of the file: a page it touched would be read
  // in, with read-ahead around it, one piece after another before any worker
  // starts.
  void operator()(std::size_t task) const {
    const std::size_t index = rows == 0 ? task : (task % rows) * workers + task / rows;
    if (index >= pieces) return;
    // Before the bounds, which read the bytes: once a worker has found an
    // invalid byte, the pieces left are not to be read in at all.
    if (invalid_found.load(std::memory_order_relaxed)) return;
    // Every bound is read from the bytes once: a mapped file may be written
    // meanwhile, and a bound read again could then fall before the place the
    // worker has reached, which it would never leave. Bytes that moved under
    // the pass give a total the check after it refuses; a file no longer
    // holding them ends the pass as an invalid byte would, for its total
    // could be of no state the file had.
    std::size_t begin = 0;
    std::size_t end = 0;
    if (!character_start_in_file(way_in, index * piece_bytes, begin) ||
        !character_start_in_file(way_in, (index + 1) * piece_bytes, end)) {
      invalid_found.store(true, std::memory_order_relaxed);
      return;
    }
    if (bounds_found != nullptr) bounds_found(begin, end);
    Cursor cursor(way_in);
    LineSummary piece;
    for (std::size_t at = begin; at < end;) {
      if (invalid_found.load(std::memory_order_relaxed)) return;
      const Stretch stretch = next_stretch(way_in, cursor, at, end);
      if (stretch.cut_short) {
        invalid_found.store(true, std::memory_order_relaxed);
        return;
      }
      // A hole reads as NUL bytes: valid, and no digit or line feed.
      if (!stretch.hole && !add_stretch(stretch.held, stretch.length, piece)) return;
      stretch_done(way_in, cursor);
      at += stretch.length;
    }
    summaries[index] = piece;
  }
};

ForcedWay forced_way(MappedReads reads) {
  switch (reads) {
    case MappedReads::through_mapping:
      return ForcedWay::mapping;
    case MappedReads::with_reads:
      return ForcedWay::reads;
    case MappedReads::both_timed:
      return ForcedWay::timed;
    case MappedReads::chosen:
      break;
  }
  return ForcedWay::chosen;
}

}  // namespace

std::uint64_t sum_of_line_values(const std::vector<std::string>& table, const DataFile& data) {
  return sum_of_line_values(table, data, Sharing{});
}

std::uint64_t sum_of_line_values(const std::vector<std::string>& table, const DataFile& data,
                                 const Sharing& sharing, const DigitKernel& kernel) {
  const std::size_t size = data.text.size();
  const unsigned threads = sharing.threads != 0
                               ? sharing.threads
                               : static_cast<unsigned>(std::clamp<std::size_t>(
                                     size / kBytesPerThread, 1, available_processors()));
  const WayIn way_in = open_way_in(data.text, data.mapped_from ? data.mapping.descriptor() : -1,
                                   data.layout, threads, forced_way(sharing.reads));
  const bool side_by_side = way_in.side_by_side && threads > 1;
  std::size_t piece_bytes = sharing.piece_bytes;
  if (piece_bytes == 0) {
    piece_bytes = threads == 1   ? size
                  : side_by_side ? std::min(kSideBySidePieceBytes, size / threads)
                                 : size / (threads * kPiecesPerThread);
  }
  piece_bytes = std::max<std::size_t>(piece_bytes, 1);
  const std::size_t pieces = std::max<std::size_t>((size + piece_bytes - 1) / piece_bytes, 1);
  // Each worker's stretch of tasks is as long as every other's, so that the
  // k-th task of each is the k-th row of pieces; tasks past the last piece
  // are none.
  const std::size_t rows = side_by_side ? (pieces + threads - 1) / threads : 0;
  const std::size_t tasks = side_by_side ? rows * threads : pieces;

  // Nothing can change the table during the pass, so it is checked once: the
  // ten digit words go to the kernel that searches many lines in one pass;
  // any other table is searched line by line.
  const bool digit_words = is_digit_word_table(table);
  std::vector<LineSummary> summaries(pieces);
  std::atomic<bool> invalid_found{false};
  const LinePass pass{piece_bytes, pieces,          rows,
                      threads,     !data.validated, digit_words ? kernel.summary : nullptr,
                      summaries,   invalid_found,   sharing.bounds_found,
                      way_in};
  if (digit_words || !data.validated) run_tasks(tasks, threads, pass);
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
