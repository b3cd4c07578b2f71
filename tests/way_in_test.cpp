#include "way_in.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

namespace {

// Bytes that differ from their neighbours, so that one taken from the wrong
// place shows.
std::string numbered_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

class OpenedFile : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    text_ = numbered_bytes(1000);
    fd_ = ::open(write_file("data.txt", text_).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    ::close(fd_);
    TempDirTest::TearDown();
  }
  std::string text_;
  int fd_ = -1;
};

using ReadFrom = OpenedFile;

// A buffer moved forward by less than it holds keeps the bytes it has, moved
// to its front; moved back or past them, it reads afresh. Each window must be
// the file's bytes at its place, cut at the file's end.
TEST_F(ReadFrom, HoldsTheFilesBytesWhereverItIsMovedTo) {
  const ReadBuffers buffers = make_read_buffers(1, 64);
  const HeldBuffer held(buffers);
  ReadBuffer& buffer = held.get();
  constexpr std::size_t kPlaces[] = {0, 10, 60, 63, 200, 190, 250, 999, 960, 0, 937};
  for (const std::size_t from : kPlaces) {
    SCOPED_TRACE(from);
    ASSERT_TRUE(read_from(buffer, fd_, text_.size(), from));
    EXPECT_EQ(buffer.base, from);
    EXPECT_EQ(std::string_view(buffer.bytes.get(), buffer.filled),
              std::string_view(text_).substr(from, 64));
  }
}

// A file shorter than the size it was mapped at is being cut short: the read
// says so, rather than leaving a window that ends early.
TEST_F(ReadFrom, FailsWhereTheFileEndsBeforeItsSize) {
  const ReadBuffers buffers = make_read_buffers(1, 64);
  const HeldBuffer held(buffers);
  EXPECT_TRUE(read_from(held.get(), fd_, text_.size(), 936));
  EXPECT_FALSE(read_from(held.get(), fd_, text_.size() + 1, 950));
  EXPECT_FALSE(read_from(held.get(), -1, text_.size(), 0));
}

// Workers that each hold a buffer at the same moment hold different ones,
// however many there are and in whatever order they come; a buffer given
// back is taken again, emptied.
TEST(HeldBuffers, AreEachHeldByOneWorkerAtATime) {
  constexpr std::size_t kWorkers = 8;
  const ReadBuffers buffers = make_read_buffers(kWorkers, 16);
  for (int round = 0; round < 20; ++round) {
    std::barrier all_holding(kWorkers);
    std::vector<ReadBuffer*> held(kWorkers, nullptr);
    std::vector<std::thread> workers;
    for (std::size_t worker = 0; worker < kWorkers; ++worker) {
      workers.emplace_back([&, worker] {
        const HeldBuffer buffer(buffers);
        held[worker] = &buffer.get();
        EXPECT_EQ(buffer.get().filled, 0U);
        buffer.get().filled = 16;  // as a read leaves it
        all_holding.arrive_and_wait();
      });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(std::set<ReadBuffer*>(held.begin(), held.end()).size(), kWorkers);
  }
}

// The way kept is the one whose fastest turns took less, whatever the
// others took while their worker was held up or faulted a large folio in:
// the three fastest of each way count, a fourth slow one decides.
TEST(FasterWay, KeepsTheWayWhoseFastestTurnsTookLess) {
  struct Case {
    const char* name;
    std::uint64_t mapping;   // ns of each turn through the mapping ...
    std::uint64_t reads;     // ... and of each of reads
    std::size_t slow_reads;  // turns of reads held up ...
    std::uint64_t slow_ns;   // ... by this much each
    Way expected;
  };
  constexpr Case kCases[] = {
      {"ReadsFaster", 20'000, 16'000, 0, 0, Way::reads},
      {"MappingFaster", 16'000, 20'000, 0, 0, Way::mapping},
      {"Equal", 16'000, 16'000, 0, 0, Way::mapping},
      {"ReadsFasterSixTimesHeldUp", 20'000, 16'000, 6, 5'000'000, Way::reads},
      {"ReadsFasterSevenTimesHeldUp", 20'000, 16'000, 7, 5'000'000, Way::mapping},
  };
  for (const Case& test : kCases) {
    WayTimes times;
    times.mapping_ns.fill(test.mapping);
    times.reads_ns.fill(test.reads);
    for (std::size_t i = 0; i < test.slow_reads; ++i) times.reads_ns[(4 * i) % 9] += test.slow_ns;
    EXPECT_EQ(faster_way(times), test.expected) << test.name;
  }
}

// How many of the pages of `bytes` (a mapping) have a page mapped: bit 63
// of each page's entry in the process's page map.
std::size_t pages_mapped(std::string_view bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<std::uint64_t> entries(bytes.size() / page);
  const auto first = reinterpret_cast<std::uintptr_t>(bytes.data()) / page;
  const ssize_t got = ::pread(fd, entries.data(), entries.size() * sizeof(std::uint64_t),
                              static_cast<off_t>(first * sizeof(std::uint64_t)));
  ::close(fd);
  if (got != static_cast<ssize_t>(entries.size() * sizeof(std::uint64_t))) return 0;
  return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(),
                                                [](std::uint64_t e) { return (e >> 63) != 0; }));
}

// The pages a lone worker's timings faulted in through the mapping of a
// file written 4 KiB at a time (small folios, a fault or more a stretch) are
// unmapped when each timing ends, as tearing the mapping down would unmap
// them, and what that took is part of the mapping's turns: a cost reads
// never have. Each timing unmaps its own, as the folios of one part of a
// file may not be those of another. With two workers, whose processors each
// unmapping would interrupt, the pages stay.
TEST_F(TempDirTest, TimingsOfALoneWorkerUnmapWhatTheMappingFaultedIn) {
  constexpr std::size_t kSize = std::size_t{48} << 20;
  const std::string text = numbered_bytes(kSize);
  const std::string path = (dir_ / "data.txt").string();
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  constexpr std::size_t kWrite = 4096;
  for (std::size_t at = 0; at < kSize; at += kWrite) {
    ASSERT_EQ(::write(out, text.data() + at, kWrite), static_cast<ssize_t>(kWrite));
  }
  ASSERT_EQ(::close(out), 0);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* const mapped = ::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const std::string_view bytes(static_cast<const char*>(mapped), kSize);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const volatile char first = bytes[0];
  static_cast<void>(first);
  const auto unmap = [&] {
    ::munmap(mapped, kSize);
    ::close(fd);
  };
  if (pages_mapped(bytes.substr(0, page)) != 1) {
    unmap();
    GTEST_SKIP() << "this system's page map tells of no mapped page";
  }
  const std::size_t timed = 2 * kTimedTurns * kStretchesPerTurn;
  for (const std::size_t workers : {1U, 2U}) {
    const WayIn way_in = open_way_in(bytes, fd, FileLayout{}, workers, ForcedWay::timed);
    Cursor cursor(way_in);
    const WayTimes& times = cursor.buffer->get().times;
    std::size_t at = 0;
    std::size_t timing_from = 0;
    std::uint64_t faults_from = 0;
    std::uint64_t sum = 0;
    for (std::uint32_t timings = 0; timings < 2;) {
      const std::uint64_t faults = minor_faults();
      const Stretch stretch = next_stretch(way_in, cursor, at, kSize);
      ASSERT_FALSE(stretch.cut_short);
      if (times.stretches == 0) {
        timing_from = at;
        faults_from = faults;
      }
      for (std::size_t i = 0; i < stretch.length; i += 512) {
        sum += static_cast<unsigned char>(stretch.held[i]);
      }
      const bool last = times.stretches + 1 == timed;
      stretch_done(way_in, cursor);
      at += stretch.length;
      if (!last) continue;
      ++timings;
      ASSERT_EQ(times.timings, timings);
      if (minor_faults() - faults_from < kFaultsThatUnmap) {
        unmap();
        GTEST_SKIP() << "the file system put a file written 4 KiB at a time in large folios";
      }
      const std::size_t left = pages_mapped(bytes.substr(timing_from, at - timing_from));
      if (workers == 2) {
        // The turns through the mapping faulted in their stretches' pages.
        EXPECT_GE(left, kTimedTurns * kStretchesPerTurn) << "timing " << timings;
        EXPECT_EQ(times.unmap_ns, 0U) << "timing " << timings;
        continue;
      }
      // Only the pages at the ends that the timing shares with the bytes
      // before and after it may stay.
      EXPECT_LE(left, 2U) << "timing " << timings << ", of " << (at - timing_from) / page;
      EXPECT_GT(times.unmap_ns, 0U) << "timing " << timings;
      EXPECT_GE(std::accumulate(times.mapping_ns.begin(), times.mapping_ns.end(), std::uint64_t{0}),
                times.unmap_ns / kTimedTurns * kTimedTurns)
          << "timing " << timings;
    }
    EXPECT_NE(sum, 0U);
  }
  unmap();
}

// What the fault ahead asked to populate, and the farthest place the test
// had told it of when it asked.
struct Populated {
  std::mutex lock;
  std::condition_variable changed;
  const char* base = nullptr;
  std::size_t told = 0;
  std::vector<std::pair<std::size_t, std::size_t>> steps;  // (offset, count)
  bool too_far = false;
};
Populated populated;

void record_populate(const char* from, std::size_t count) {
  const std::lock_guard<std::mutex> hold(populated.lock);
  const auto offset = static_cast<std::size_t>(from - populated.base);
  if (offset >= populated.told + kFaultAheadBytes) populated.too_far = true;
  populated.steps.emplace_back(offset, count);
  populated.changed.notify_all();
}

// The fault ahead keeps within its distance of the farthest place the workers
// told of, step after step up to the file's end, its last step cut there; and
// stops when destroyed while it waits.
TEST(FaultAhead, KeepsItsDistanceAheadOfTheWorkers) {
  constexpr std::size_t kStep = kFaultAheadStep;
  const std::size_t size = 10 * kStep + kStep / 2;
  // Never touched: the recording populate only takes offsets.
  const std::unique_ptr<char[]> bytes(new char[size]);
  struct Case {
    std::size_t reached;  // the place a worker tells of ...
    std::size_t steps;    // ... and the steps populated by then
  };
  constexpr std::size_t kAheadSteps = kFaultAheadBytes / kStep;
  // Told of half a step, it takes the step that begins at the distance from
  // the start, which is within the distance of the place told of, and then
  // waits until a whole step is done; each count is all it may take, so a
  // step too many shows however late the check comes.
  constexpr Case kCases[] = {
      {0, kAheadSteps},
      {kStep / 2, kAheadSteps + 1},
      {kStep, kAheadSteps + 1},
      {kStep + 1, kAheadSteps + 2},
      {size - 1, kAheadSteps + 3},
  };
  {
    const std::lock_guard<std::mutex> hold(populated.lock);
    populated.base = bytes.get();
    populated.told = 0;
    populated.steps.clear();
    populated.too_far = false;
  }
  FaultAhead ahead(std::string_view(bytes.get(), size), record_populate);
  for (const Case& test : kCases) {
    {
      const std::lock_guard<std::mutex> hold(populated.lock);
      populated.told = test.reached;
    }
    ahead.reached(test.reached);
    std::unique_lock<std::mutex> hold(populated.lock);
    populated.changed.wait(hold, [&] { return populated.steps.size() >= test.steps; });
    EXPECT_EQ(populated.steps.size(), test.steps) << test.reached;
    EXPECT_FALSE(populated.too_far) << test.reached;
  }
  const std::lock_guard<std::mutex> hold(populated.lock);
  for (std::size_t i = 0; i < populated.steps.size(); ++i) {
    EXPECT_EQ(populated.steps[i].first, i * kStep);
    EXPECT_EQ(populated.steps[i].second, std::min(kStep, size - i * kStep));
  }
}

TEST(FaultAhead, StopsWhileItWaitsForTheWorkers) {
  const std::size_t size = kFaultAheadBytes + 4 * kFaultAheadStep;
  const std::unique_ptr<char[]> bytes(new char[size]);
  {
    const std::lock_guard<std::mutex> hold(populated.lock);
    populated.base = bytes.get();
    populated.told = 0;
    populated.steps.clear();
    populated.too_far = false;
  }
  {
    const FaultAhead ahead(std::string_view(bytes.get(), size), record_populate);
    std::unique_lock<std::mutex> hold(populated.lock);
    populated.changed.wait(
        hold, [] { return populated.steps.size() >= kFaultAheadBytes / kFaultAheadStep; });
  }
  // Destroyed, it populates nothing more.
  const std::lock_guard<std::mutex> hold(populated.lock);
  EXPECT_EQ(populated.steps.size(), kFaultAheadBytes / kFaultAheadStep);
  EXPECT_FALSE(populated.too_far);
}

}  // namespace
