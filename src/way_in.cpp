#include "way_in.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <numeric>

#include "failure.hpp"
#include "memory_cap.hpp"
#include "utf8.hpp"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The digit search and validation take turns on stretches small enough to
// stay in the cache between the two.
constexpr std::size_t kStretchBytes = std::size_t{64} << 10;

// A read takes a stretch and the bytes after it that a digit word at its end
// is read on into, which also hold the byte at the next nominal stretch end
// that says whether a character starts there; the next read keeps them
// rather than reads them again.
constexpr std::size_t kReadSlack = 8;

// Below this a warm file takes the mapping, the one way that needs no
// buffer: timing both ways costs more than it saves there (64 MiB read back
// in, one core: 1.06 times the mapping's time; just written, the two ways
// took the same).
constexpr std::size_t kTimedFileBytes = 128 * kMiB;

// How often a worker times the two ways again, in stretches: a file whose
// pages are read in or dropped under the run may change which is faster.
// The first timing is soon followed by another: a file read back in after it
// was dropped holds its first megabytes in the small folios read-ahead starts
// with, where reads are faster, and the rest in large ones, where the mapping
// is. Each wait doubles, up to 2048 stretches. A timing that counts the
// mapping's unmapping keeps reads in those first megabytes more often, and
// waits a quarter as long for the next (256 MiB read back, one core: 20.6 ms
// against 20.9); with more workers the shorter wait cost files read back 2 %.
constexpr std::uint32_t kLongestWaitBetweenTimings = 2048;

std::uint32_t stretches_between_timings(std::uint32_t timings, bool unmaps) {
  const std::uint32_t first = unmaps ? 64 : 256;
  return std::min(first << std::min(timings, std::uint32_t{5}), kLongestWaitBetweenTimings);
}

// The stretches a timing takes.
constexpr std::uint32_t kTimedStretches = 2 * kTimedTurns * kStretchesPerTurn;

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

// A question the system will not answer counts as yes: the mapping reads the
// bytes either way.
bool in_memory(std::string_view text, std::size_t at) {
  unsigned char resident = 1;
  if (::mincore(page_of(text.data() + at), 1, &resident) != 0) return true;
  return (resident & 1) != 0;
}

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// A way's cost is that of its fastest turns: a turn slowed by a preemption or
// an interrupt must not decide, nor the fault that maps a large folio whole
// for the many stretches after it, which a turn of the other way between
// them makes come twice as often as when one way reads them all.
constexpr std::size_t kCountedTurns = 3;

std::uint64_t cost(std::array<std::uint64_t, kTimedTurns> times) {
  std::sort(times.begin(), times.end());
  return std::accumulate(times.begin(), times.begin() + kCountedTurns, std::uint64_t{0});
}

// Where the data at or after `at` begins and ends: the file system's answer,
// or all of it data where it gives none.
void find_data(const WayIn& way_in, Cursor& cursor, std::size_t at) {
  const std::size_t size = way_in.text.size();
  cursor.data_begin = at;
  cursor.data_end = size;
  const off_t data = ::lseek(way_in.fd, static_cast<off_t>(at), SEEK_DATA);
  if (data < 0) {
    // Past the last data there is only a hole.
    if (errno == ENXIO) cursor.data_begin = size;
    return;
  }
  cursor.data_begin = std::min(static_cast<std::size_t>(data), size);
  // A hole punched between the two questions can put the hole where the data
  // was: the rest is then read as data, as it is where no hole is told of,
  // for a stretch of no bytes would never move the worker on.
  const off_t hole = ::lseek(way_in.fd, data, SEEK_HOLE);
  if (hole > data) cursor.data_end = std::min(static_cast<std::size_t>(hole), size);
}

// A page faulted in through the mapping is unmapped again at the end, by
// whichever thread tears the mapping down: a cost of the mapping as much as
// the fault, which grows with the pages mapped, and a file just written in
// small writes holds many. A timing whose turns through the mapping took a
// fault a stretch or more (small folios: 256 MiB just written, one core,
// about 45 a timing) pays it for the pages of the bytes it took, at its end,
// in one call: unmapped a turn at a time, each large folio mapped whole
// would be cut as many times, which costs more than its pages. (Timed
// without it, the mapping won every time there, and took 1.2 times as long
// as reads.) One whose faults mapped large folios (read back in: a few a
// timing) leaves them, as unmapping them early cost 4 to 7 % of the run on
// 256 MiB read back. Every timing decides afresh, as a file read back in
// holds small folios in its first megabytes and large ones after.
// How long unmapping the timed bytes' pages took.
std::uint64_t unmap_timed(std::string_view text, const WayTimes& times) {
  const std::size_t page = page_bytes();
  const auto base = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t begin = (base + times.timed_begin + page - 1) / page * page;
  const std::uintptr_t end = (base + times.timed_end) / page * page;
  if (end <= begin) return 0;
  const std::uint64_t started = now_ns();
  ::madvise(const_cast<char*>(text.data()) + (begin - base), end - begin, MADV_DONTNEED);
  return now_ns() - started;
}

// The way of the next stretch: while a worker times the two, they take turns.
Way way_for_next(const WayIn& way_in, Cursor& cursor) {
  cursor.timing = false;
  if (!way_in.timed) return way_in.way;
  WayTimes& times = cursor.buffer->get().times;
  if (times.stretches >=
      kTimedStretches + stretches_between_timings(times.timings, way_in.timing_unmaps)) {
    times.stretches = 0;
  }
  if (times.stretches >= kTimedStretches) return times.kept;
  if (times.stretches == 0) {
    times.mapping_ns.fill(0);
    times.reads_ns.fill(0);
    times.unmap_ns = 0;
    if (way_in.timing_unmaps) times.faults_before = minor_faults();
  }
  cursor.timing = true;
  return times.stretches / kStretchesPerTurn % 2 == 0 ? Way::mapping : Way::reads;
}

// The fault ahead's own: it only calls madvise.
constexpr std::size_t kFaultAheadStackBytes = std::size_t{64} << 10;

// MADV_POPULATE_READ reads a stretch in as the workers' faults would, with
// the kernel's read-ahead and its large folios, but on a thread that waits
// for the disk while they search. (POSIX_FADV_WILLNEED and readahead(2) read
// into small folios that cost the search more than the wait saved.)
void populate_pages(const char* from, std::size_t count) {
#ifdef MADV_POPULATE_READ
  ::madvise(page_of(from),
            count + static_cast<std::size_t>(from - static_cast<const char*>(page_of(from))),
            MADV_POPULATE_READ);
#else
  static_cast<void>(from);
  static_cast<void>(count);
#endif
}

}  // namespace

FaultAhead::FaultAhead(std::string_view text, void (*populate)(const char*, std::size_t))
    : text_(text), populate_(populate != nullptr ? populate : populate_pages) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return;
  ::pthread_attr_setstacksize(&attributes, kFaultAheadStackBytes);
  started_ = ::pthread_create(&thread_, &attributes, run, this) == 0;
  ::pthread_attr_destroy(&attributes);
}

FaultAhead::~FaultAhead() {
  if (!started_) return;
  stop_.store(true, std::memory_order_relaxed);
  // Any change of the place wakes the thread to see the stop.
  reached_.store(text_.size() + kFaultAheadBytes, std::memory_order_release);
  reached_.notify_all();
  ::pthread_join(thread_, nullptr);
}

void FaultAhead::reached(std::size_t at) {
  std::size_t seen = reached_.load(std::memory_order_relaxed);
  while (at > seen && !reached_.compare_exchange_weak(seen, at, std::memory_order_release)) {
  }
  // Woken once a step, not once a stretch: the thread waits for the place to
  // pass a multiple of the step.
  const auto steps_begun = [](std::size_t place) {
    return (place + kFaultAheadStep - 1) / kFaultAheadStep;
  };
  if (at > seen && steps_begun(at) != steps_begun(seen)) reached_.notify_one();
}

void* FaultAhead::run(void* self) {
  FaultAhead& ahead = *static_cast<FaultAhead*>(self);
  const std::size_t size = ahead.text_.size();
  for (std::size_t at = 0; at < size; at += kFaultAheadStep) {
    for (std::size_t seen = ahead.reached_.load(std::memory_order_acquire);
         at >= seen + kFaultAheadBytes; seen = ahead.reached_.load(std::memory_order_acquire)) {
      if (ahead.stop_.load(std::memory_order_relaxed)) return nullptr;
      ahead.reached_.wait(seen, std::memory_order_acquire);
    }
    if (ahead.stop_.load(std::memory_order_relaxed)) return nullptr;
    ahead.populate_(ahead.text_.data() + at, std::min(kFaultAheadStep, size - at));
  }
  return nullptr;
}

FileLayout layout_of(int fd, const struct stat& status) {
  FileLayout layout;
  const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
  // The search moved the offset that a file which is read is read from.
  if (::lseek(fd, 0, SEEK_SET) != 0) fail("failed to parse file");
  layout.holes = hole >= 0 && hole < status.st_size;
  // On tmpfs and ramfs a read through a mapping gives each hole a page of its
  // own, which stays with the file after the run; a read does not. An overlay
  // maps the file of the layer below it, which may be on either.
  struct statfs system {};
  if (::fstatfs(fd, &system) != 0) {
    layout.mapping_fills_holes = true;
    return layout;
  }
  if (system.f_type != TMPFS_MAGIC && system.f_type != RAMFS_MAGIC &&
      system.f_type != OVERLAYFS_SUPER_MAGIC) {
    return layout;
  }
  // Ramfs tells of no hole; its blocks are its pages, which the count checks.
  // Blocks kept past the end (fallocate --keep-size) count as well and can
  // hide a hole before it, which the search for one finds.
  constexpr off_t kBlockBytes = 512;  // the unit of st_blocks
  layout.mapping_fills_holes =
      hole < 0 || layout.holes || status.st_blocks * kBlockBytes < status.st_size;
  return layout;
}

std::uint64_t minor_faults() {
  struct rusage usage {};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_minflt);
}

Way faster_way(const WayTimes& times) {
  return cost(times.reads_ns) < cost(times.mapping_ns) ? Way::reads : Way::mapping;
}

// Once before the pass, at few pages: reads would cost a warm file a copy of
// every byte, and a glance at every page would cost a large one a call each.
bool all_in_memory(std::string_view text) {
  constexpr std::size_t kGlances = 16;
  for (std::size_t i = 0; i < kGlances; ++i) {
    if (!in_memory(text, (text.size() - 1) / (kGlances - 1) * i)) return false;
  }
  return true;
}

ssize_t read_at(int fd, std::size_t offset, char* into, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t part = ::pread(fd, into + got, count - got, static_cast<off_t>(offset + got));
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) return -1;
    if (part == 0) break;
    got += static_cast<std::size_t>(part);
  }
  return static_cast<ssize_t>(got);
}

ReadBuffers make_read_buffers(std::size_t count, std::size_t capacity) {
  ReadBuffers made{std::make_unique<ReadBuffer[]>(count), count};
  for (std::size_t i = 0; i < count; ++i) {
    made.buffers[i].bytes = std::make_unique<char[]>(capacity);
    made.buffers[i].capacity = capacity;
  }
  return made;
}

HeldBuffer::HeldBuffer(const ReadBuffers& buffers) {
  for (std::size_t i = 0;; i = (i + 1) % buffers.count) {
    ReadBuffer& candidate = buffers.buffers[i];
    if (!candidate.taken.exchange(true, std::memory_order_acquire)) {
      held_ = &candidate;
      break;
    }
  }
  held_->base = 0;
  held_->filled = 0;
}

HeldBuffer::~HeldBuffer() { held_->taken.store(false, std::memory_order_release); }

bool read_from(ReadBuffer& buffer, int fd, std::size_t size, std::size_t from) {
  std::size_t kept = 0;
  if (from >= buffer.base && from < buffer.base + buffer.filled) {
    kept = buffer.base + buffer.filled - from;
    std::memmove(buffer.bytes.get(), buffer.bytes.get() + (from - buffer.base), kept);
  }
  buffer.base = from;
  buffer.filled = kept;
  const std::size_t wanted = std::min(buffer.capacity, size - from);
  if (kept >= wanted) return true;
  const ssize_t got = read_at(fd, from + kept, buffer.bytes.get() + kept, wanted - kept);
  if (got < 0) return false;
  buffer.filled += static_cast<std::size_t>(got);
  return buffer.filled == wanted;
}

WayIn open_way_in(std::string_view text, int fd, const FileLayout& layout, std::size_t workers,
                  ForcedWay forced) {
  WayIn way_in;
  way_in.text = text;
  if (fd < 0 || text.empty()) return way_in;
  way_in.fd = fd;
  way_in.holes = layout.holes;
  way_in.cold = !all_in_memory(text);
  // A file with holes looks cold wherever they are; it is read, each worker
  // its own pieces, for side-by-side pieces of a megabyte would be as many
  // as the holes' megabytes.
  way_in.side_by_side = way_in.cold && workers == 2 && !layout.holes;
  // With more than one worker, each unmapping interrupts the others'
  // processors to flush what they cached of the mapping, and a timing that
  // counted it took reads on a file read back in, where the mapping was
  // faster (1 GiB, two cores: 1.18 times as long; just written, the same
  // time either way).
  way_in.timing_unmaps = workers == 1;
  switch (forced) {
    case ForcedWay::mapping:
      way_in.way = Way::mapping;
      break;
    case ForcedWay::reads:
      way_in.way = Way::reads;
      break;
    case ForcedWay::timed:
      way_in.timed = true;
      break;
    case ForcedWay::chosen:
      // Reads never give a hole a page, and need no question of the mapping.
      if (layout.holes || layout.mapping_fills_holes) {
        way_in.way = Way::reads;
      } else if (way_in.cold) {
        // One or two workers fault through the mapping, side by side, as one
        // stream that the kernel reads ahead of and copy nothing; more
        // read, each its own stream far from the others', for their faults
        // on one mapping would share a single read-ahead and come far apart.
        // (1 GiB here: one worker took 1.2 times as long with reads, four
        // 1.3 times and fifteen 3.9 times as long through the mapping;
        // asking for the bytes a stretch ahead, POSIX_FADV_WILLNEED, made
        // one worker's reads 1.6 times as slow.)
        way_in.way = workers <= 2 ? Way::mapping : Way::reads;
      } else {
        way_in.timed = text.size() >= kTimedFileBytes;
      }
      break;
  }
  // One or two workers fault a cold file in as they reach it, and the disk
  // would wait while they search (1 GiB cold, one core: 1.16 times dd's
  // time, two 1.04; faulted ahead, 0.92 and 0.94).
  // Where the run cannot take a few windows more (a small memory cgroup, a
  // machine whose memory is nearly full), the pages faulted ahead would push
  // out those the workers are about to search, or, in a cgroup, have the
  // kernel kill the run (16 MiB: killed in every run); the workers then
  // fault the file in as they reach it.
  if (way_in.cold && !way_in.timed && way_in.way == Way::mapping &&
      current_memory_cap(own_memory_cgroups(), 0) >= kFaultAheadRoom) {
    way_in.ahead = std::make_unique<FaultAhead>(text);
  }
  if (way_in.timed || way_in.way == Way::reads) {
    way_in.buffers =
        make_read_buffers(std::max<std::size_t>(workers, 1), kStretchBytes + kReadSlack);
  }
  return way_in;
}

Cursor::Cursor(const WayIn& way_in) {
  if (way_in.buffers.count != 0) buffer.emplace(way_in.buffers);
  // Without holes to ask for, the whole file is data.
  if (!way_in.holes) data_end = way_in.text.size();
}

bool character_start_in_file(const WayIn& way_in, std::size_t at, std::size_t& start) {
  const std::size_t size = way_in.text.size();
  start = std::min(at, size);
  if (start == 0 || start == size) return true;
  // A warm file read through its mapping faults in one page for this.
  if (way_in.fd < 0 || (way_in.way == Way::mapping && !way_in.timed && !way_in.cold)) {
    start = character_start(way_in.text, at);
    return true;
  }
  if (way_in.holes) {
    // A hole's first byte is NUL, a character of its own.
    const off_t data = ::lseek(way_in.fd, static_cast<off_t>(at), SEEK_DATA);
    if ((data < 0 && errno == ENXIO) || (data >= 0 && static_cast<std::size_t>(data) > at)) {
      return true;
    }
  }
  const std::size_t from = at - std::min<std::size_t>(at, 3);
  std::array<char, 4> bytes{};
  const std::size_t wanted = std::min(bytes.size(), size - from);
  if (read_at(way_in.fd, from, bytes.data(), wanted) != static_cast<ssize_t>(wanted)) return false;
  start = from + character_start(std::string_view(bytes.data(), wanted), at - from);
  return true;
}

Stretch next_stretch(const WayIn& way_in, Cursor& cursor, std::size_t at, std::size_t end) {
  Stretch stretch;
  std::size_t limit = end;
  if (way_in.holes) {
    if (at >= cursor.data_end) find_data(way_in, cursor, at);
    if (at < cursor.data_begin) {
      // No way reads a hole: it counts in neither's time.
      cursor.timing = false;
      stretch.hole = true;
      stretch.length = std::min(end, cursor.data_begin) - at;
      return stretch;
    }
    limit = std::min(end, cursor.data_end);
  }
  if (way_in.ahead) way_in.ahead->reached(at);
  cursor.way = way_in.fd < 0 ? Way::mapping : way_for_next(way_in, cursor);
  if (cursor.timing) cursor.started_ns = now_ns();
  if (cursor.way == Way::mapping) {
    stretch.held = way_in.text.substr(at);
  } else {
    ReadBuffer& buffer = cursor.buffer->get();
    if (!read_from(buffer, way_in.fd, way_in.text.size(), at)) {
      stretch.cut_short = true;
      return stretch;
    }
    stretch.held = std::string_view(buffer.bytes.get(), buffer.filled);
  }
  // Data that ends where a hole begins ends the stretch exactly there, so
  // that a sequence left open before the hole is judged with the NUL bytes
  // after it, as a read of them would judge it.
  stretch.length =
      limit - at <= kStretchBytes ? limit - at : character_start(stretch.held, kStretchBytes);
  // A short stretch, at a piece's end, would time its way's calls more than
  // its bytes.
  if (stretch.length < kStretchBytes / 2) cursor.timing = false;
  cursor.stretch_at = at;
  cursor.stretch_length = stretch.length;
  return stretch;
}

void stretch_done(const WayIn& way_in, Cursor& cursor) {
  if (!way_in.timed) return;
  WayTimes& times = cursor.buffer->get().times;
  if (!cursor.timing && times.stretches < kTimedStretches) return;
  if (cursor.timing) {
    const std::uint64_t took = now_ns() - cursor.started_ns;
    const std::size_t turn = times.stretches / (2 * kStretchesPerTurn);
    (cursor.way == Way::mapping ? times.mapping_ns : times.reads_ns)[turn] += took;
    if (way_in.timing_unmaps) {
      // The stretches follow one another unless a piece ended among them:
      // the bytes unmapped are the last that do.
      if (times.stretches == 0 || times.timed_end != cursor.stretch_at) {
        times.timed_begin = cursor.stretch_at;
      }
      times.timed_end = cursor.stretch_at + cursor.stretch_length;
    }
    if (times.stretches + 1 == kTimedStretches) {
      if (way_in.timing_unmaps && minor_faults() - times.faults_before >= kFaultsThatUnmap) {
        times.unmap_ns = unmap_timed(way_in.text, times);
        const std::uint64_t share = times.unmap_ns / kTimedTurns;
        std::transform(times.mapping_ns.begin(), times.mapping_ns.end(), times.mapping_ns.begin(),
                       [share](std::uint64_t ns) { return ns + share; });
      }
      times.kept = faster_way(times);
      ++times.timings;
    }
  }
  ++times.stretches;
}
