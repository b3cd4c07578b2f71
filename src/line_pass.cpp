#include "line_pass.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <numeric>

#include "digits.hpp"
#include "failure.hpp"
#include "kernels/choice.hpp"
#include "line_pass_testing.hpp"
#include "line_summary.hpp"
#include "read_buffers.hpp"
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

// A read takes a block and the bytes after it that a digit word at its end
// is read on into, which also hold the byte at the next nominal block end
// that says whether a character starts there; the next read keeps them
// rather than reads them again.
constexpr std::size_t kReadSlack = 8;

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
  /// The mapped file's descriptor, to read its bytes with instead of through
  /// `text`, into `read_buffers`; -1 to read `text`.
  int read_fd;
  const ReadBuffers& read_buffers;

  // Piece i runs from the character start at or before i * piece_bytes to the
  // next piece's, so that validating pieces apart judges every sequence as
  // validating the whole would. Each worker finds its own ends, so that the
  // main thread touches no page of the file: a page it touched would be read
  // in, with read-ahead around it, one piece after another before any worker
  // starts.
  [[nodiscard]] std::size_t piece_start(std::size_t index) const {
    return index == 0 ? 0 : character_start(text, std::min(index * piece_bytes, text.size()));
  }

  // Adds the block of the first `length` bytes of `held`, which go on at
  // least as far as a word there is read on, to `piece`; false, with the
  // other workers told, when it holds an invalid byte.
  bool add_block(std::string_view held, std::size_t length, LineSummary& piece) const {
    LineSummary block;
    if (summarize != nullptr) block = summarize(held, length);
    // The search reports a block of ASCII, which is valid as it stands, or
    // its verdict where it validated the block as it read it.
    const bool checked = summarize != nullptr && (block.ascii || block.validated);
    if (validate &&
        !(checked ? block.ascii || block.valid : is_valid_utf8(held.substr(0, length)))) {
      invalid_found.store(true, std::memory_order_relaxed);
      return false;
    }
    piece = joined(piece, block);
    return true;
  }

  void operator()(std::size_t index) const {
    // Before the bounds, which read the bytes: once a worker has found an
    // invalid byte, the pieces left are not to be read in at all.
    if (invalid_found.load(std::memory_order_relaxed)) return;
    if (read_fd >= 0) {
      read_piece(index);
      return;
    }
    LineSummary piece;
    // Every bound is read from the bytes once: a mapped file may be written
    // meanwhile, and a bound read again could then fall before the place the
    // worker has reached, which it would never leave. Bytes that moved under
    // the pass give a total the check after it refuses.
    const std::size_t begin = piece_start(index);
    const std::size_t end = piece_start(index + 1);
    if (bounds_found != nullptr) bounds_found(begin, end);
    for (std::size_t at = begin; at < end;) {
      if (invalid_found.load(std::memory_order_relaxed)) return;
      // Past `at` either way: a nominal block end is 64 KiB on, and a
      // character start lies at most three bytes before it.
      const std::size_t next =
          end - at <= kCachedBlockBytes ? end : character_start(text, at + kCachedBlockBytes);
      if (!add_block(text.substr(at), next - at, piece)) return;
      at = next;
    }
    summaries[index] = piece;
  }

  // `piece_start` from the bytes read that decide it; false when the file no
  // longer holds them.
  bool read_piece_start(std::size_t index, std::size_t& start) const {
    const std::size_t at = std::min(index * piece_bytes, text.size());
    start = at;
    if (at == 0 || at == text.size()) return true;
    const std::size_t from = at - std::min<std::size_t>(at, 3);
    std::array<char, 4> bytes{};
    const std::size_t wanted = std::min(bytes.size(), text.size() - from);
    if (read_at(read_fd, from, bytes.data(), wanted) != static_cast<ssize_t>(wanted)) return false;
    start = from + character_start(std::string_view(bytes.data(), wanted), at - from);
    return true;
  }

  // The piece as `operator()` sums it from the mapping, from bytes read into
  // a buffer instead, each once, in blocks with the same bounds.
  void read_piece(std::size_t index) const {
    std::size_t begin = 0;
    std::size_t end = 0;
    if (!read_piece_start(index, begin) || !read_piece_start(index + 1, end)) {
      invalid_found.store(true, std::memory_order_relaxed);
      return;
    }
    if (bounds_found != nullptr) bounds_found(begin, end);
    const HeldBuffer held_buffer(read_buffers);
    ReadBuffer& buffer = held_buffer.get();
    LineSummary piece;
    std::size_t at = begin;
    while (at < end) {
      if (invalid_found.load(std::memory_order_relaxed)) return;
      // A file cut short under the pass ends it as an invalid byte would:
      // its total could be of no state the file had.
      if (!read_from(buffer, read_fd, text.size(), at)) {
        invalid_found.store(true, std::memory_order_relaxed);
        return;
      }
      const std::string_view held(buffer.bytes.get(), buffer.filled);
      const std::size_t next =
          end - at <= kCachedBlockBytes ? end : at + character_start(held, kCachedBlockBytes);
      if (!add_block(held, next - at, piece)) return;
      at = next;
    }
    summaries[index] = piece;
  }
};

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
  const int fd = data.mapping.descriptor();
  // One worker alone faults through the mapping as one stream, which the
  // kernel reads ahead of as well as it does reads, and copies nothing: a
  // cold file took 1.11 x as long with reads there.
  const bool with_reads =
      fd >= 0 && data.mapped_from.has_value() &&
      (sharing.reads == MappedReads::with_reads ||
       (sharing.reads == MappedReads::chosen && threads > 1 && !all_in_memory(data.text)));
  // A file not all in memory comes in at the disk's speed only as a stream of
  // reads per worker, which the kernel reads ahead of: the workers' faults on
  // one mapping share a single read-ahead and come far apart. A warm file is
  // summed faster from the mapping, where no copy is made.
  const ReadBuffers buffers = with_reads ? make_read_buffers(std::min<std::size_t>(threads, pieces),
                                                             kCachedBlockBytes + kReadSlack)
                                         : ReadBuffers{};
  const LinePass pass{
      data.text, piece_bytes,   !data.validated,      digit_words ? kernel.summary : nullptr,
      summaries, invalid_found, sharing.bounds_found, with_reads ? fd : -1,
      buffers};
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
