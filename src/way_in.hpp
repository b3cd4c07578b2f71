// The way to a mapped file's bytes, for the line pass: through the mapping or
// with pread into each worker's own buffer, whichever costs less for the file
// at hand; the holes the file system tells of skipped. The pass only asks for
// the next stretch.
#pragma once

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

/// What a regular file's layout asks of the way in, found once as it is loaded.
struct FileLayout {
  /// The file system tells of a hole before the end: its stretches are
  /// skipped, and the bytes are read, never taken from the mapping.
  bool holes = false;
  /// A read through the mapping would give holes pages that stay with the
  /// file (tmpfs, ramfs, an overlay over either): the mapping is never read.
  bool mapping_fills_holes = false;
};

/// The layout of the open regular file `fd` whose state is `status`; it
/// leaves the file's offset at 0.
FileLayout layout_of(int fd, const struct stat& status);

/// How the bytes of a stretch are reached.
enum class Way : std::uint8_t { mapping, reads };

/// How a pass is told to reach a mapped file's bytes; `chosen` leaves it to
/// the file at hand, `timed` times both in turns whatever the file's size.
enum class ForcedWay : std::uint8_t { chosen, mapping, reads, timed };

/// Whether a glance at pages spread over the mapped `text` finds them all in
/// memory; a page the system says nothing of counts as in memory.
bool all_in_memory(std::string_view text);

/// Reads the `count` bytes at `offset` of `fd` into `into`, retrying
/// interrupted reads: the count read, fewer only where the file ends, or -1
/// on an error.
ssize_t read_at(int fd, std::size_t offset, char* into, std::size_t count);

/// How many timed turns of each way a worker compares before it keeps the
/// faster.
inline constexpr std::size_t kTimedTurns = 9;

/// The stretches of one turn, taken one after another the same way: the
/// processor reads ahead of a stretch into the next, which would lend a way
/// that followed the other the bytes the other fetched.
inline constexpr std::size_t kStretchesPerTurn = 4;

/// The calling thread's minor page faults so far, 0 where the system will
/// not count them.
std::uint64_t minor_faults();

/// The faults a timing's turns through the mapping take, at the least, where
/// the file's pages are small folios: there the timing counts unmapping them.
inline constexpr std::uint64_t kFaultsThatUnmap = kTimedTurns * kStretchesPerTurn;

/// A worker's timings of the two ways, kept from piece to piece.
struct WayTimes {
  /// Stretches read since the timing last began.
  std::uint32_t stretches = 0;
  /// What each turn of each way took.
  std::array<std::uint64_t, kTimedTurns> mapping_ns{};
  std::array<std::uint64_t, kTimedTurns> reads_ns{};
  /// The bytes the timing has taken, both ways, since they last ran on from
  /// one stretch to the next, [begin, end), whose pages may be unmapped
  /// again at its end, what that took (`unmap_ns`) counted as the mapping's.
  std::size_t timed_begin = 0;
  std::size_t timed_end = 0;
  std::uint64_t unmap_ns = 0;
  /// The worker's thread's minor page faults when the timing began.
  std::uint64_t faults_before = 0;
  /// The way kept once both are timed.
  Way kept = Way::mapping;
  /// Timings done, each followed by a longer wait.
  std::uint32_t timings = 0;
};

/// The way whose three fastest timed turns took less, the others left out (a
/// worker preempted or interrupted during one, a fault that maps a large
/// folio for the stretches after it); the mapping on a tie.
Way faster_way(const WayTimes& times);

/// A worker's copy of some of a file's bytes: `data()[0, filled)` are the
/// file's from `base` on.
struct ReadBuffer {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::size_t base = 0;
  std::size_t filled = 0;
  WayTimes times;
  /// Some worker holds it.
  std::atomic<bool> taken{false};
};

/// Buffers made once for a pass, one for each worker that may read at once,
/// so that no worker allocates while it reads.
struct ReadBuffers {
  std::unique_ptr<ReadBuffer[]> buffers;
  std::size_t count = 0;
};

/// `count` buffers of `capacity` bytes each.
ReadBuffers make_read_buffers(std::size_t count, std::size_t capacity);

/// One of a pass's buffers, held from construction to destruction and then
/// free again, emptied (its timings kept) when taken. Each worker holds at
/// most one at a time, so a free one is always there.
class HeldBuffer {
 public:
  explicit HeldBuffer(const ReadBuffers& buffers);
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  ~HeldBuffer();
  [[nodiscard]] ReadBuffer& get() const { return *held_; }

 private:
  ReadBuffer* held_ = nullptr;
};

/// Makes `buffer` hold the bytes of `fd` from `from` on, as many as it holds
/// or as the file's `size` leaves, keeping without reading again those it
/// already holds; false when the file gave fewer than `size` promised, for it
/// is being cut short.
bool read_from(ReadBuffer& buffer, int fd, std::size_t size, std::size_t from);

/// How far ahead of the workers' place a cold mapping is faulted in, and in
/// what steps.
inline constexpr std::size_t kFaultAheadBytes = std::size_t{32} << 20;
inline constexpr std::size_t kFaultAheadStep = std::size_t{4} << 20;
/// The memory a run must still be able to take for a cold file to be
/// faulted in ahead: a few windows of it.
inline constexpr std::uint64_t kFaultAheadRoom = 4 * (kFaultAheadBytes + kFaultAheadStep);

/// Faults in the pages of a cold mapping on a thread of its own, a step at a
/// time, never a step that begins `kFaultAheadBytes` or more past the
/// farthest place the workers told of; stops when destroyed.
class FaultAhead {
 public:
  /// Faults in pages of `text` with `populate`, which may fail: the workers
  /// find what the file no longer holds. Without a thread to be had it does
  /// nothing.
  explicit FaultAhead(std::string_view text,
                      void (*populate)(const char* from, std::size_t count) = nullptr);
  FaultAhead(const FaultAhead&) = delete;
  FaultAhead& operator=(const FaultAhead&) = delete;
  ~FaultAhead();
  /// Tells that a worker has reached `at`.
  void reached(std::size_t at);

 private:
  static void* run(void* self);
  std::string_view text_;
  void (*populate_)(const char*, std::size_t);
  std::atomic<std::size_t> reached_{0};
  std::atomic<bool> stop_{false};
  pthread_t thread_{};
  bool started_ = false;
};

/// The way in for one pass, shared by its workers and read-only while they
/// run.
struct WayIn {
  /// The file's bytes as mapped (or as read, where `fd` is -1); its size is
  /// the file's.
  std::string_view text;
  /// The mapped file's descriptor, -1 for a file that was read.
  int fd = -1;
  /// Holes are asked for and skipped.
  bool holes = false;
  /// A glance found the file not all in memory.
  bool cold = false;
  /// The workers are to take small pieces side by side, moving through the
  /// file together as one stream for the kernel to read ahead of.
  bool side_by_side = false;
  /// Each worker times both ways and keeps the faster; otherwise `way`.
  bool timed = false;
  /// The timing counts unmapping the pages its mapping turns faulted in.
  bool timing_unmaps = false;
  Way way = Way::mapping;
  ReadBuffers buffers;
  /// Where a cold file is read through the mapping: its pages faulted in
  /// ahead of the workers, so that the disk reads while they search.
  std::unique_ptr<FaultAhead> ahead;
};

/// The way in for a pass of `workers` workers over `text`, mapped from `fd`
/// with `layout` (`fd` -1: read, `text` alone), as `forced` says.
WayIn open_way_in(std::string_view text, int fd, const FileLayout& layout, std::size_t workers,
                  ForcedWay forced);

/// A worker's place in one piece: the buffer it holds, the data it knows of
/// ahead, its timing.
struct Cursor {
  explicit Cursor(const WayIn& way_in);
  std::optional<HeldBuffer> buffer;
  std::size_t data_begin = 0;  ///< [data_begin, data_end) holds data, no hole
  std::size_t data_end = 0;
  Way way = Way::mapping;  ///< the way of the stretch last handed out
  std::uint64_t started_ns = 0;
  bool timing = false;
  /// The stretch last handed out: where it begins, and its length.
  std::size_t stretch_at = 0;
  std::size_t stretch_length = 0;
};

/// The place at or at most three bytes before `at` where no character of the
/// file is split (`character_start` over its bytes, a hole's first byte a
/// character of its own), or false where the file no longer holds the bytes
/// that decide it.
bool character_start_in_file(const WayIn& way_in, std::size_t at, std::size_t& start);

/// A stretch of the file handed to the pass.
struct Stretch {
  /// The stretch's bytes from its start on: `length` of them, then the few
  /// after it that a word at its end is read on into, where the file has them.
  std::string_view held;
  std::size_t length = 0;
  /// Nothing but a hole, which reads as NUL bytes: no digit, no line feed.
  bool hole = false;
  /// The file holds fewer bytes than its size promised: it is being cut short.
  bool cut_short = false;
};

/// The next stretch of the piece that goes on from `at` to `end` (a place
/// `character_start_in_file` gave): at most 64 KiB, ending on a character
/// start, where data meets a hole, or at `end`.
Stretch next_stretch(const WayIn& way_in, Cursor& cursor, std::size_t at, std::size_t end);

/// Tells the way in that the stretch last handed out has been searched, for
/// its time counts in the choice of way.
void stretch_done(const WayIn& way_in, Cursor& cursor);
