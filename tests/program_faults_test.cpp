// End-to-end under hostile conditions: huge and odd inputs, files that are not
// plain files, missing permissions and memory, and closed standard streams.
// Whatever happens, the program ends with its total and status 0, or with one
// of its messages and status 101.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "digits.hpp"
#include "fifo_writer.hpp"
#include "other_appender.hpp"
#include "program_runner.hpp"
#include "reference_search.hpp"
#include "temp_dir.hpp"
#include "workers.hpp"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

using ProgramFaults = ProgramTest;

// Runs under a limit on memory, which the emulator's memory or a sanitizer's
// would count against beside the program's: there the limit would measure
// them, and the tests skip.
class ProgramUnderAMemoryLimit : public ProgramFaults {
 protected:
  void SetUp() override {
    ProgramFaults::SetUp();
    if (kUnderEmulator) GTEST_SKIP() << "the emulator's own memory would count against the limit";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own memory would count against the limit";
#endif
  }
};

// The value of 4294967295 in lines: each "9" is worth 99 and "03" is worth 3.
std::string lines_totalling_the_maximum() {
  constexpr std::uint64_t kMax = 4294967295;
  // Doubled rather than appended line by line: under an emulator forty
  // million appends took as long as the program's run.
  const auto size = static_cast<std::size_t>(kMax / 99 * 2);
  std::string data = "9\n";
  data.reserve(size + 2);
  while (data.size() < size) data.append(data, 0, std::min(data.size(), size - data.size()));
  data += "03";
  return data;
}

TEST_F(ProgramFaults, TotalOfExactlyTheMaximumIsPrinted) {
  // Four thousand million lines through a build that checks every memory
  // access take many minutes; the unit tests check the sums there.
  if (kUnderThreadSanitizer) GTEST_SKIP() << "too slow under the thread sanitizer";
  write_file("data.txt", lines_totalling_the_maximum());
  expect_total(run(), "4294967295");
}

TEST_F(ProgramFaults, OneMoreOverflows) {
  if (kUnderThreadSanitizer) GTEST_SKIP() << "too slow under the thread sanitizer";
  write_file("data.txt", lines_totalling_the_maximum() + "\n01");
  expect_failure(run(), "attempt to add with overflow");
}

// A file that is not text has no total to overflow: one invalid byte after
// the lines that overflow it makes the run a failure to parse.
TEST_F(ProgramFaults, AnInvalidByteWinsOverAnOverflow) {
  if (kUnderThreadSanitizer) GTEST_SKIP() << "too slow under the thread sanitizer";
  write_file("data.txt", lines_totalling_the_maximum() + "\n01\xff");
  expect_failure(run(), "failed to parse file");
}

TEST_F(ProgramFaults, SingleLineOf64MiB) {
  std::string line = "one";
  line.resize(64 * kMiB - 4, 'x');
  line += "nine";
  write_file("data.txt", line);
  expect_total(run(), "19");
}

// What acts on the program's files while it runs is started from the
// runner's `started`, once the program is forked: under qemu-user a thread of
// the test opening or closing a file beside the fork held a lock of the
// emulator's, which the child then waited for for ever in its first open (a
// run of TotalsTheStateItLookedAtOrFails that ended only at the deadline). The hook is
// called once, with the program's process, which waits here for the FIFO's
// writer; at the fork the test ran no thread beyond those it began with.
TEST_F(ProgramFaults, WhatActsBesideTheProgramStartsOnceItIsForked) {
  const long threads_before = threads_of_this_process();
  ASSERT_GT(threads_before, 0) << "the task list of the process cannot be read";
  const std::string path = (dir_ / "data.txt").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::thread writer;
  int calls = 0;
  bool running = false;
  Launch how;
  how.started = [&](pid_t program) {
    ++calls;
    running = ::kill(program, 0) == 0;
    writer = feed_fifo(path, "12\nthree4");
  };
  const Outcome outcome = run(how);
  if (writer.joinable()) writer.join();
  expect_total(outcome, "46");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(running);
  EXPECT_EQ(outcome.threads_at_fork, threads_before);
}

TEST_F(ProgramFaults, FifoFedByAWriter) {
  const std::string path = (dir_ / "data.txt").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string content;
  for (int i = 0; i < 200000; ++i) content += "a1b\n";  // 800 kB, far more than one read
  std::thread writer;
  Launch how;
  how.started = [&](pid_t /*program*/) { writer = feed_fifo(path, content); };
  const Outcome outcome = run(how);
  if (writer.joinable()) writer.join();
  expect_total(outcome, std::to_string(200000 * 11));
}

// /proc files report size 0 and still hold text.
TEST_F(ProgramFaults, SymlinkToAProcFile) {
  const std::string text = read_file("/proc/sys/kernel/osrelease");
  ASSERT_FALSE(text.empty());
  std::filesystem::create_symlink("/proc/sys/kernel/osrelease", dir_ / "data.txt");
  const std::vector<std::string> table = digit_word_table();
  std::uint32_t total = 0;
  std::size_t begin = 0;
  for (std::size_t end = text.find('\n');; end = text.find('\n', begin)) {
    const std::string_view line =
        std::string_view(text).substr(begin, end == std::string::npos ? end : end - begin);
    total += static_cast<std::uint32_t>(10 * (reference_first_digit(table, line) - '0') +
                                        (reference_last_digit(table, line) - '0'));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  expect_total(run(), std::to_string(total));
}

// An endless stream of invalid bytes fails at its first piece, not after
// filling memory with it.
TEST_F(ProgramFaults, EndlessInvalidStreamFailsAtOnce) {
  std::filesystem::create_symlink("/dev/urandom", dir_ / "data.txt");
  Launch how;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // shadow memory needs it all
  how.address_space = std::size_t{1} << 30;  // in case it does read on and on
#endif
  const Outcome outcome = run(how);
  expect_failure(outcome, "failed to parse file");
  EXPECT_LT(outcome.peak_rss_kib, 64 * 1024);
}

// A character device says nothing of its size; this one holds nothing.
TEST_F(ProgramFaults, SymlinkToACharacterDevice) {
  std::filesystem::create_symlink("/dev/null", dir_ / "data.txt");
  expect_total(run(), "0");
}

TEST_F(ProgramFaults, DanglingSymlinkIsAFileThatCannotBeOpened) {
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "data.txt");
  expect_failure(run(), "failed to read the data file: No such file or directory (os error 2)");
}

TEST_F(ProgramFaults, FileTheUserMayNotRead) {
  write_file("data.txt", "twone\n");
  std::filesystem::permissions(dir_ / "data.txt", std::filesystem::perms::none);
  Launch how;
  if (::geteuid() == 0) {
    // Root reads anything; the check needs a user the permissions apply to.
    if (find_setpriv().empty()) GTEST_SKIP() << "running as root and setpriv is not installed";
    std::filesystem::permissions(
        dir_, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    how.unprivileged = true;
  }
  std::string program = DIGIT_TOTAL_EXE;
  if (how.unprivileged && kUnderEmulator) {
    // The emulator reads the program as that user, who may not reach into the
    // build tree (a clone in a private folder): a copy here can be read.
    program = (dir_ / "digit-total").string();
    std::filesystem::copy_file(DIGIT_TOTAL_EXE, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all |
                                              std::filesystem::perms::others_read |
                                              std::filesystem::perms::others_exec);
  }
  expect_failure(run_program(program, dir_, how),
                 "failed to read the data file: Permission denied (os error 13)");
}

TEST_F(ProgramFaults, AllStandardStreamsClosed) {
  write_file("data.txt", "twone\n");
  const Outcome outcome = run(all_streams_closed());
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  // Had the data file taken the place of standard output, the total would be in it.
  EXPECT_EQ(read_file(dir_ / "data.txt"), "twone\n");
}

TEST_F(ProgramFaults, FailureWithAllStandardStreamsClosedStillExitsWith101) {
  const Outcome outcome = run(all_streams_closed());
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 101);
}

// Nowhere to park a closed standard descriptor: going on could let the data
// file take the place of standard output, so the program aborts instead. The
// one descriptor allowed is the dynamic loader's, which it closes again.
TEST_F(ProgramFaults, AbortsWhenAClosedStandardStreamCannotBeReopened) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's runtime spins at start-up without a free descriptor";
#endif
  write_file("data.txt", "twone\n");
  Launch how = all_streams_closed();
  how.open_files = 1;
  const Outcome outcome = run(how);
  EXPECT_FALSE(outcome.exited) << "exited with status " << outcome.status;
  EXPECT_EQ(outcome.status, SIGABRT);
  EXPECT_EQ(read_file(dir_ / "data.txt"), "twone\n");
}

TEST_F(ProgramFaults, FailureWithStandardErrorClosedStillExitsWith101) {
  write_file("data.txt", "\xff");
  Launch how;
  how.stderr_closed = true;
  const Outcome outcome = run(how);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(outcome.out, "");
}

// A write that the file-size limit refuses is a failed write, like one into a
// pipe without a reader, not death by SIGXFSZ; and a line that would pass the
// limit is refused whole, so no part of a total is left in the file.
struct FileSizeCase {
  const char* name;
  std::size_t before;  // bytes in standard output's file before the run
  bool fits;
};

class ProgramAtFileSizeLimit : public ProgramFaults,
                               public ::testing::WithParamInterface<FileSizeCase> {};

TEST_P(ProgramAtFileSizeLimit, PrintsTheWholeLineOrNothing) {
  // Standard error is a file as well, and the message must fit under the limit.
  constexpr rlim_t kLimit = 4096;
  write_file("data.txt", "twone\n");  // "## TOTAL: 21 ##\n", 16 bytes
  Launch how;
  how.file_size = kLimit;
  how.output_before = std::string(GetParam().before, 'x');
  const Outcome outcome = run(how);
  EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.status;
  if (GetParam().fits) {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, how.output_before + "## TOTAL: 21 ##\n");
  } else {
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.err, "failed printing to stdout: File too large (os error 27)\n");
    EXPECT_EQ(outcome.out, how.output_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, ProgramAtFileSizeLimit,
                         ::testing::Values(FileSizeCase{"AlreadyAtTheLimit", 4096, false},
                                           FileSizeCase{"ReachedWithinTheLine", 4091, false},
                                           FileSizeCase{"OneByteShort", 4081, false},
                                           FileSizeCase{"EndsAtTheLimit", 4080, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ProgramFaults, OutputThatAcceptsNothingIsAPrintingFailure) {
  write_file("data.txt", "twone\n");
  Launch how;
  how.preload = DIGIT_TOTAL_WRITE_NOTHING_SHIM;
  expect_failure(run(how), "failed printing to stdout: the output accepted no bytes");
}

// However little memory there is, and wherever it runs out (in the loader, in
// the runtime's start-up, in the program), the run ends cleanly: the total, the
// failure for a file that does not fit, or the loader's own failure before
// the program starts. Never an abort.
TEST_F(ProgramUnderAMemoryLimit, EveryAddressSpaceLimitEndsCleanly) {
  constexpr std::size_t kKiB = 1024;
  write_file("data.txt", "twone\nzero5\n");
  int printed = 0;
  int not_loaded = 0;
  for (std::size_t limit = 4000; limit <= 9000; limit += 8) {
    Launch how;
    how.address_space = limit * kKiB;
    const Outcome outcome = run(how);
    const bool total = outcome.exited && outcome.status == 0 && outcome.out == "## TOTAL: 26 ##\n";
    const bool parse_failure =
        outcome.exited && outcome.status == 101 && outcome.err == "failed to parse file\n";
    // The dynamic loader says why in words of its own, and exits with 127,
    // which the program itself never does.
    const bool loader_failure =
        outcome.exited && outcome.status == 127 && outcome.out.empty() && !outcome.err.empty();
    printed += total ? 1 : 0;
    not_loaded += loader_failure ? 1 : 0;
    EXPECT_TRUE(total || parse_failure || loader_failure)
        << "limit " << limit << " KiB: " << (outcome.exited ? "status " : "signal ")
        << outcome.status << ", standard error " << ::testing::PrintToString(outcome.err);
  }
  // The scan must cross from too little memory to load to enough to finish.
  EXPECT_GT(not_loaded, 0);
  EXPECT_GT(printed, 0);
}

// Running out of memory is a failure like any other: a message and status 101,
// not an uncaught exception and SIGABRT.
TEST_F(ProgramUnderAMemoryLimit, FileLargerThanTheAddressSpaceLimitFailsToParse) {
  // The program itself needs about 6 MiB of address space; a file is mapped whole.
  write_file("data.txt", std::string(64 * kMiB, 'x'));
  Launch how;
  how.address_space = 40 * kMiB;
  expect_failure(run(how), "failed to parse file");
}

// Lines cost no memory of their own: a file of nothing but line feeds, more
// of them than the address-space limit has bytes to spare, is totalled.
TEST_F(ProgramUnderAMemoryLimit, MoreLinesThanTheAddressSpaceLimitLeavesAreTotalled) {
  write_file("data.txt", std::string(32 * kMiB, '\n') + "42");
  Launch how;
  how.address_space = 50 * kMiB;
  expect_total(run(how), "42");
}

// Endless valid text under a limit on the program's data: the cap follows the
// limit, and the run ends with the failure for a file that does not fit.
TEST_F(ProgramUnderAMemoryLimit, EndlessTextUnderADataLimitFailsToParse) {
  std::filesystem::create_symlink("/dev/zero", dir_ / "data.txt");
  Launch how;
  how.data_size = 256 * kMiB;
  expect_failure(run(how), "failed to parse file");
}

// Uniform lines "12", so that every state of the file below has a total of its
// own: a first line changed to "55" adds 43, a last line changed to "11"
// takes 1 away.
std::string lines_of_twelve(std::size_t lines) {
  std::string text;
  text.reserve(3 * lines);
  for (std::size_t i = 0; i < lines; ++i) text += i + 1 < lines ? "12\n" : "12";
  return text;
}

// The cap follows what an address-space limit leaves, not the limit itself, and
// the read buffer grows to the cap and no further: text of 60 % of the limit
// fits, though doubling the buffer past it would not.
TEST_F(ProgramUnderAMemoryLimit, FifoOfMostOfAnAddressSpaceLimitLoads) {
  constexpr std::size_t kLimit = 256 * kMiB;
  constexpr std::size_t kLine = 4096;
  std::string line(kLine, 'x');
  line.front() = '7';
  line.back() = '\n';
  std::string content;
  while (content.size() < kLimit * 6 / 10) content += line;
  const std::string path = (dir_ / "data.txt").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::thread writer;
  Launch how;
  how.address_space = kLimit;
  how.started = [&](pid_t /*program*/) { writer = feed_fifo(path, content); };
  const Outcome outcome = run(how);
  if (writer.joinable()) writer.join();
  // Each line is worth 77, and the empty line after the last line feed 0.
  expect_total(outcome, std::to_string(77 * (content.size() / kLine)));
}

// A tmpfs of its own, mounted in the test's folder where the system allows
// it (as root), and unmounted however the test ends, before the folder is
// removed.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& at, std::string_view size) : at_(at) {
    if (::geteuid() != 0) return;
    std::filesystem::create_directory(at_);
    const std::string options = "size=" + std::string(size);
    mounted_ = ::mount("digit-total-test", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  ~SmallTmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// On tmpfs a read through a mapping gives every hole of a sparse file a page:
// a file larger than the file system would fill it, and the pages would stay
// with the file. Blocks kept past its end (fallocate's keep-size mode) must
// not hide the hole, nor an overlay whose upper layer is on tmpfs. Read with
// reads, never through the mapping, it totals and leaves the system as it
// was.
struct SparseCase {
  const char* name;
  off_t kept_past_the_end;  // bytes allocated beyond the size
  bool overlay;             // reached through an overlay over the tmpfs
};

class ProgramOnASparseTmpfsFile : public ProgramFaults,
                                  public ::testing::WithParamInterface<SparseCase> {};

TEST_P(ProgramOnASparseTmpfsFile, TotalsAndAllocatesNothing) {
  const std::filesystem::path mount_point = dir_ / "small";
  const SmallTmpfs tmpfs(mount_point, "12m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs may be mounted here (it needs root)";
  std::filesystem::path run_in = mount_point;
  struct Unmount {
    std::filesystem::path at;
    Unmount() = default;
    Unmount(const Unmount&) = delete;
    Unmount& operator=(const Unmount&) = delete;
    ~Unmount() {
      if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
    }
  } overlay{};
  if (GetParam().overlay) {
    for (const char* layer : {"lower", "upper", "work", "merged"}) {
      std::filesystem::create_directory(mount_point / layer);
    }
    const std::string options = "lowerdir=" + (mount_point / "lower").string() +
                                ",upperdir=" + (mount_point / "upper").string() +
                                ",workdir=" + (mount_point / "work").string();
    run_in = mount_point / "merged";
    if (::mount("overlay", run_in.c_str(), "overlay", 0, options.c_str()) != 0) {
      GTEST_SKIP() << "no overlay may be mounted here";
    }
    overlay.at = run_in;
  }
  const std::string path = (run_in / "data.txt").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(8 * kMiB)), 0);  // a hole, 8 MiB
  if (GetParam().kept_past_the_end > 0) {
    ASSERT_EQ(::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(8 * kMiB),
                          GetParam().kept_past_the_end),
              0);
  }
  ::close(fd);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  Launch how;
  how.output_path = dir_ / ".stdout";
  expect_total(run_program(DIGIT_TOTAL_EXE, run_in, how), "0");
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_blocks, before.st_blocks);
  struct statvfs system {};
  ASSERT_EQ(::statvfs(mount_point.c_str(), &system), 0);
  EXPECT_GT(system.f_bfree * system.f_frsize, kMiB);
}

INSTANTIATE_TEST_SUITE_P(Holes, ProgramOnASparseTmpfsFile,
                         ::testing::Values(SparseCase{"OnlyAHole", 0, false},
                                           SparseCase{"BlocksKeptPastTheEnd",
                                                      static_cast<off_t>(9 * kMiB), false},
                                           SparseCase{"ThroughAnOverlay", 0, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// The pages of the file that are in the page cache, counted through a
// mapping of it that reads nothing; -1 where the system will not say.
long long cached_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) return -1;
  const auto size = static_cast<std::size_t>(status.st_size);
  void* const mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return -1;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size + page - 1) / page);
  const int asked = ::mincore(mapped, size, resident.data());
  ::munmap(mapped, size);
  if (asked != 0) return -1;
  return static_cast<long long>(page) *
         std::count_if(resident.begin(), resident.end(), [](unsigned char in) { return in & 1; });
}

// A sparse file of 1 GiB holding 18 bytes, where the file system tells of
// its holes: the program reads its data alone, so the holes leave no page
// in the cache, as a read of their NUL bytes would (ext4 caches a page of
// zeros for each), and totals the lines that run across them. The holes
// are not timed: the pages left in the cache tell whether they were read.
TEST_F(ProgramFaults, SkipsTheHolesOfASparseFile) {
  constexpr std::size_t kSize = std::size_t{1} << 30;
  const std::string path = (dir_ / "data.txt").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "one2\nx", 6, 0), 6);
  ASSERT_EQ(::pwrite(fd, "\n3four\n", 7, static_cast<off_t>(kSize / 2)), 7);
  ASSERT_EQ(::pwrite(fd, "\nnine", 5, static_cast<off_t>(kSize - 5)), 5);
  ASSERT_EQ(::fsync(fd), 0);
  ::close(fd);
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const off_t hole = ::lseek(reader, 0, SEEK_HOLE);
  ::close(reader);
  if (hole < 0 || hole >= static_cast<off_t>(kSize)) {
    GTEST_SKIP() << "the file system here tells of no hole";
  }
  expect_total(run(), "145");
  const long long cached = cached_bytes(path);
  if (cached < 0) GTEST_SKIP() << "the system does not tell which pages are cached";
  EXPECT_LT(cached, static_cast<long long>(64 * kMiB));
}

// Standard output is a file on a full file system, its last page the only
// room left: a line that does not fit in what is left of that page is not
// written at all, and the file is left untouched (its modification time too,
// which a write or a truncation taking it back would change), whether the line
// was appended, written at the file's end or past it; one that fits is written
// whole. Where fallocate cannot reserve the room, the count of free blocks
// tells the same: an exact fit in the page's slack, or a page kept for the
// file past its end, still takes the line though no block is free, and a
// free page takes it too. Over a quota, fallocate's error is the failure,
// unless the line needs no block.
enum class Spare { kNone, kKeptPastTheEnd, kFree };  // a page beside the file's last

struct FullDiskCase {
  const char* name;
  bool append;
  off_t gap;            // without O_APPEND: bytes past the end the line starts at
  std::size_t room;     // bytes of the last page left where the line starts
  Spare spare;          // a page kept for the file past its end, or free
  const char* preload;  // a library that makes fallocate fail, or empty
  const char* refusal;  // the message where the line is refused, or empty where it is written
};

class ProgramOnAFullDisk : public ProgramFaults,
                           public ::testing::WithParamInterface<FullDiskCase> {};

constexpr std::string_view kLineOf21 = "## TOTAL: 21 ##\n";  // the total of "twone"
constexpr const char* kNoSpace = "No space left on device (os error 28)";
constexpr const char* kOverQuota = "Disk quota exceeded (os error 122)";
constexpr const char* kUnsupported = DIGIT_TOTAL_FALLOCATE_UNSUPPORTED_SHIM;
constexpr const char* kQuotaReached = DIGIT_TOTAL_FALLOCATE_OVER_QUOTA_SHIM;

// Fills the tmpfs at `mount_point` but for the page of its file `out`, `text`
// long, and the `spare` page; `out` is given a modification time of long ago.
void fill_up_to_the_output(const std::filesystem::path& mount_point, const std::string& text,
                           Spare spare = Spare::kNone) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  struct statvfs system {};
  ASSERT_EQ(::statvfs(mount_point.c_str(), &system), 0);
  const std::size_t room = system.f_bavail * system.f_frsize;
  const std::size_t spares = spare == Spare::kNone ? 0 : 1;
  ASSERT_GE(room, (2 + spares) * page);
  std::ofstream(mount_point / "filler", std::ios::binary)
      << std::string(room - (1 + spares) * page, 'f');
  std::ofstream(mount_point / "out", std::ios::binary) << text;
  const int out = ::open((mount_point / "out").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  if (spare == Spare::kKeptPastTheEnd) {
    EXPECT_EQ(
        ::fallocate(out, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(page), static_cast<off_t>(page)),
        0);
  }
  constexpr timespec kLongAgo{1000000000, 0};
  const std::array<timespec, 2> times{kLongAgo, kLongAgo};
  EXPECT_EQ(::futimens(out, times.data()), 0);
  ::close(out);
  ASSERT_EQ(::statvfs(mount_point.c_str(), &system), 0);
  ASSERT_EQ(system.f_bfree, spare == Spare::kFree ? 1U : 0U);
}

TEST_P(ProgramOnAFullDisk, WritesTheLineWholeOrLeavesTheFileUntouched) {
  const FullDiskCase& param = GetParam();
  const std::filesystem::path mount_point = dir_ / "full";
  const SmallTmpfs tmpfs(mount_point, "64k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs may be mounted here (it needs root)";
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto gap = static_cast<std::size_t>(param.gap);
  const std::string before(page - param.room - gap, 'x');
  ASSERT_NO_FATAL_FAILURE(fill_up_to_the_output(mount_point, before, param.spare));
  write_file("data.txt", "twone\n");
  Launch how;
  how.output = Output::Existing;
  how.output_path = mount_point / "out";
  how.output_append = param.append;
  how.output_offset = static_cast<off_t>(before.size() + gap);
  how.preload = param.preload;
  const Outcome outcome = run(how);
  EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.status;
  // Compared by size and end: the text is a page long.
  const auto end = [](const std::string& text) {
    return text.substr(text.size() - std::min<std::size_t>(24, text.size()));
  };
  if (std::string_view(param.refusal).empty()) {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    const std::string expected = before + std::string(gap, '\0') + std::string(kLineOf21);
    EXPECT_TRUE(outcome.out == expected) << "ends in " << end(outcome.out);
    return;
  }
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(outcome.err, "failed printing to stdout: " + std::string(param.refusal) + "\n");
  EXPECT_EQ(outcome.out.size(), before.size()) << "ends in " << end(outcome.out);
  EXPECT_TRUE(outcome.out == before);
  struct stat status {};
  ASSERT_EQ(::stat(how.output_path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mtim.tv_sec, 1000000000) << "written to, or cut back";
  EXPECT_EQ(status.st_mtim.tv_nsec, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Opened, ProgramOnAFullDisk,
    ::testing::Values(
        FullDiskCase{"ForAppending", true, 0, 6, Spare::kNone, "", kNoSpace},
        FullDiskCase{"AtItsEnd", false, 0, 6, Spare::kNone, "", kNoSpace},
        FullDiskCase{"PastItsEnd", false, 14, 6, Spare::kNone, "", kNoSpace},
        FullDiskCase{"ForAppendingInTheSlack", true, 0, 16, Spare::kNone, "", ""},
        FullDiskCase{"ForAppendingWithoutFallocate", true, 0, 6, Spare::kNone, kUnsupported,
                     kNoSpace},
        FullDiskCase{"PastItsEndWithoutFallocate", false, 14, 6, Spare::kNone, kUnsupported,
                     kNoSpace},
        FullDiskCase{"ForAppendingInTheSlackWithoutFallocate", true, 0, 16, Spare::kNone,
                     kUnsupported, ""},
        FullDiskCase{"PastItsEndInTheSlackWithoutFallocate", false, 14, 16, Spare::kNone,
                     kUnsupported, ""},
        FullDiskCase{"ForAppendingIntoAKeptPage", true, 0, 6, Spare::kKeptPastTheEnd, "", ""},
        FullDiskCase{"ForAppendingIntoAFreePage", true, 0, 6, Spare::kFree, "", ""},
        // Where the room cannot be reserved, a line across a page boundary
        // needs its blocks and the index blocks a block-mapped file may want
        // free: one free page, or one kept past the end, is too few.
        FullDiskCase{"ForAppendingIntoAKeptPageWithoutFallocate", true, 0, 6,
                     Spare::kKeptPastTheEnd, kUnsupported, kNoSpace},
        FullDiskCase{"ForAppendingIntoAFreePageWithoutFallocate", true, 0, 6, Spare::kFree,
                     kUnsupported, kNoSpace},
        FullDiskCase{"ForAppendingOverAQuota", true, 0, 6, Spare::kNone, kQuotaReached, kOverQuota},
        FullDiskCase{"ForAppendingInTheSlackOverAQuota", true, 0, 16, Spare::kNone, kQuotaReached,
                     ""}),
    [](const auto& test) { return std::string(test.param.name); });

// A line written over a file's bytes runs on into a hole in it, on a full
// disk: the page before the hole takes its first bytes, the hole none. The
// blocks below the file's size are not all there, so the line is refused
// whole rather than left in part over the bytes it lands on.
TEST_F(ProgramFaults, LineOverAFilesBytesIntoAHoleOnAFullDiskIsRefused) {
  const std::filesystem::path mount_point = dir_ / "full";
  const SmallTmpfs tmpfs(mount_point, "64k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs may be mounted here (it needs root)";
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::string first(page, 'x');
  ASSERT_NO_FATAL_FAILURE(fill_up_to_the_output(mount_point, first, Spare::kFree));
  // A page of text after a hole of one takes the last free page.
  const std::filesystem::path out = mount_point / "out";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string third(page, 'c');
  ASSERT_EQ(::pwrite(fd, third.data(), page, static_cast<off_t>(2 * page)),
            static_cast<ssize_t>(page));
  ::close(fd);
  struct statvfs system {};
  ASSERT_EQ(::statvfs(mount_point.c_str(), &system), 0);
  ASSERT_EQ(system.f_bfree, 0U);
  const std::string before = read_file(out);
  write_file("data.txt", "twone\n");
  Launch how;
  how.output = Output::Existing;
  how.output_path = out;
  how.output_append = false;
  how.output_offset = static_cast<off_t>(page - 6);
  const Outcome outcome = run(how);
  EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.status;
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(outcome.err, "failed printing to stdout: No space left on device (os error 28)\n");
  EXPECT_TRUE(read_file(out) == before) << "the line was written in part over the file";
}

// Another appender's line lands in the program's output, on a full file
// system, between the program's reservation of room for its line and its
// write: whatever room that leaves, the other line stays whole where it
// landed, and the program's line follows it whole, or fails with the usual
// message where the room is gone, leaving only what fitted.
struct OtherAppenderCase {
  const char* name;
  std::size_t room;  // bytes of the last page left before the other line
};

class ProgramBesideAnotherAppender : public ProgramFaults,
                                     public ::testing::WithParamInterface<OtherAppenderCase> {};

TEST_P(ProgramBesideAnotherAppender, KeepsTheOtherLineWhole) {
  const std::filesystem::path mount_point = dir_ / "full";
  const SmallTmpfs tmpfs(mount_point, "64k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs may be mounted here (it needs root)";
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::string before(page - GetParam().room, 'x');
  ASSERT_NO_FATAL_FAILURE(fill_up_to_the_output(mount_point, before));
  write_file("data.txt", "twone\n");
  Launch how;
  how.output = Output::Existing;
  how.output_path = mount_point / "out";
  how.preload = DIGIT_TOTAL_OTHER_APPENDER_SHIM;
  const Outcome outcome = run(how);
  EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.status;
  const std::size_t left = GetParam().room - kOtherAppendersLine.size();
  const std::string expected =
      before + std::string(kOtherAppendersLine) + std::string(kLineOf21.substr(0, left));
  EXPECT_TRUE(outcome.out == expected)
      << "ends in " << outcome.out.substr(before.size() - std::min<std::size_t>(8, before.size()));
  if (left >= kLineOf21.size()) {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
  } else {
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.err, "failed printing to stdout: No space left on device (os error 28)\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Room, ProgramBesideAnotherAppender,
    ::testing::Values(OtherAppenderCase{"ForBothLines", 2 * kOtherAppendersLine.size()},
                      OtherAppenderCase{"OnlyForTheOtherLine", kOtherAppendersLine.size()},
                      OtherAppenderCase{"ForPartOfTheLine", kOtherAppendersLine.size() + 6}),
    [](const auto& test) { return std::string(test.param.name); });

// The same end to end: another appender writes four lines of 16 bytes at the
// same moment as the program its line of 16, into the room for four. Which
// writes find room depends on the moment of each; whatever they are, the
// other appender's lines are all there, whole, and the program's line is
// there whole and the run succeeds, or it is not there at all and the run
// fails with the usual message.
TEST_F(ProgramFaults, BesideAnotherAppenderOnAFullDiskKeepsEveryLineWhole) {
  const std::filesystem::path mount_point = dir_ / "full";
  const SmallTmpfs tmpfs(mount_point, "64k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs may be mounted here (it needs root)";
  constexpr std::size_t kLines = 4;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::string before(page - kLines * kOtherAppendersLine.size(), 'x');
  ASSERT_NO_FATAL_FAILURE(fill_up_to_the_output(mount_point, before));
  write_file("data.txt", "twone\n");
  Launch how;
  how.output = Output::Existing;
  how.output_path = mount_point / "out";
  std::thread other;
  std::size_t others_written = 0;
  how.started = [&](pid_t /*program*/) {
    other = std::thread([&] {
      const int fd = ::open(how.output_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      for (std::size_t line = 0; fd >= 0 && line < kLines; ++line) {
        if (::write(fd, kOtherAppendersLine.data(), kOtherAppendersLine.size()) ==
            static_cast<ssize_t>(kOtherAppendersLine.size())) {
          ++others_written;
        }
      }
      if (fd >= 0) ::close(fd);
    });
  };
  const Outcome outcome = run(how);
  other.join();
  EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.status;
  // Read again once the other appender is done: the run's own reading of the
  // file may come before its last lines.
  const std::string out = read_file(how.output_path);
  ASSERT_EQ(out.substr(0, before.size()), before);
  const std::string_view after = std::string_view(out).substr(before.size());
  ASSERT_EQ(after.size(), kLines * kOtherAppendersLine.size()) << after;
  std::size_t others = 0;
  std::size_t totals = 0;
  for (std::size_t at = 0; at < after.size(); at += kOtherAppendersLine.size()) {
    const std::string_view line = after.substr(at, kOtherAppendersLine.size());
    others += line == kOtherAppendersLine ? 1 : 0;
    totals += line == kLineOf21 ? 1 : 0;
  }
  EXPECT_EQ(others + totals, kLines) << after;
  EXPECT_EQ(others, others_written) << after;
  if (outcome.status == 0) {
    EXPECT_EQ(totals, 1U) << after;
    EXPECT_EQ(outcome.err, "");
  } else {
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(totals, 0U) << after;
    EXPECT_EQ(outcome.err, "failed printing to stdout: No space left on device (os error 28)\n");
  }
}

// The program's write is cut short and the next fails, on any file system:
// the part that went out stays, for it can no longer be told from another
// writer's bytes; cutting the file back would lose the line the other
// appender adds just before (the shim adds it at any truncation). Where the
// room comes back, a file opened for appending still gets no more of the
// line: the rest would land after the other appender's line, a total in two
// parts with status 0.
struct CutShortCase {
  const char* name;
  bool append;
  const char* preload;
};

class ProgramCutShort : public ProgramFaults, public ::testing::WithParamInterface<CutShortCase> {};

TEST_P(ProgramCutShort, LeavesWhatWentOutAndCutsNothingBack) {
  write_file("data.txt", "twone\n");
  Launch how;
  how.output_before = "earlier\n";
  how.output_append = GetParam().append;
  how.preload = GetParam().preload;
  const Outcome outcome = run(how);
  EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.status;
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(outcome.err, "failed printing to stdout: No space left on device (os error 28)\n");
  EXPECT_EQ(outcome.out, how.output_before + std::string(kLineOf21.substr(0, 6)));
}

INSTANTIATE_TEST_SUITE_P(
    Opened, ProgramCutShort,
    ::testing::Values(CutShortCase{"ForAppending", true, DIGIT_TOTAL_CUT_SHORT_SHIM},
                      CutShortCase{"AtItsEnd", false, DIGIT_TOTAL_CUT_SHORT_SHIM},
                      CutShortCase{"ForAppendingWhenRoomComesBack", true,
                                   DIGIT_TOTAL_CUT_SHORT_THEN_ROOM_SHIM}),
    [](const auto& test) { return std::string(test.param.name); });

// A loop device over a file of the test's, attached where the system lets one
// be (as root), and detached however the test ends.
class LoopDevice {
 public:
  explicit LoopDevice(const std::filesystem::path& backing) {
    if (::geteuid() != 0) return;
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int file = ::open(backing.c_str(), O_RDWR | O_CLOEXEC);
    // Another test may take the free device first: then the next is asked for.
    for (int attempt = 0; control >= 0 && file >= 0 && attempt < 8; ++attempt) {
      const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) break;
      const std::string path = "/dev/loop" + std::to_string(number);
      const int device = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (device < 0) break;
      if (::ioctl(device, LOOP_SET_FD, file) == 0) {
        device_ = device;
        path_ = path;
        break;
      }
      const int error = errno;
      ::close(device);
      if (error != EBUSY) break;
    }
    if (file >= 0) ::close(file);
    if (control >= 0) ::close(control);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  ~LoopDevice() {
    if (device_ < 0) return;
    ::ioctl(device_, LOOP_CLR_FD, 0);
    ::close(device_);
  }
  /// The device's path, or empty when none could be attached.
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  int device_ = -1;
  std::string path_;
};

// Standard output is a block device, opened some bytes before its end: a line
// longer than what is left is not written at all, and fails as the write
// would (no space); one that fits exactly is written there.
struct BlockDeviceCase {
  const char* name;
  std::size_t left;  // bytes from the line's start to the device's end
};

class ProgramOnABlockDevice : public ProgramFaults,
                              public ::testing::WithParamInterface<BlockDeviceCase> {};

TEST_P(ProgramOnABlockDevice, WritesTheLineWholeOrNothing) {
  constexpr std::size_t kSize = 64 * 1024;
  std::string content(kSize, 'd');
  for (std::size_t at = 0; at < kSize; at += 7) content[at] = static_cast<char>('a' + at % 23);
  const LoopDevice device(write_file("backing", content));
  if (device.path().empty()) GTEST_SKIP() << "no loop device may be attached here (it needs root)";
  write_file("data.txt", "twone\n");
  Launch how;
  how.output = Output::Existing;
  how.output_path = device.path();
  how.output_append = false;
  how.output_offset = static_cast<off_t>(kSize - GetParam().left);
  const Outcome outcome = run(how);
  EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.status;
  ASSERT_EQ(outcome.out.size(), kSize);
  if (GetParam().left >= kLineOf21.size()) {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    content.replace(kSize - GetParam().left, kLineOf21.size(), kLineOf21);
  } else {
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.err, "failed printing to stdout: No space left on device (os error 28)\n");
  }
  EXPECT_EQ(outcome.out.substr(kSize - 32), content.substr(kSize - 32));
  EXPECT_TRUE(outcome.out == content);
}

INSTANTIATE_TEST_SUITE_P(Left, ProgramOnABlockDevice,
                         ::testing::Values(BlockDeviceCase{"EightBytesBeforeItsEnd", 8},
                                           BlockDeviceCase{"AtItsEnd", 0},
                                           BlockDeviceCase{"TheLineBeforeItsEnd", 16}),
                         [](const auto& test) { return std::string(test.param.name); });

// In a memory cgroup, as in a container, the cap follows the group's limit: a
// file that does not fit there fails cleanly instead of being killed by the
// kernel, and one that fits is totalled, whatever its number of lines: mapped,
// or read into memory the cap applies to.
enum class CgroupData { EndlessText, LineFeeds, Fits, FifoFits };

struct CgroupCase {
  const char* name;
  CgroupData data;
};

class ProgramInAMemoryCgroup : public ProgramUnderAMemoryLimit,
                               public ::testing::WithParamInterface<CgroupCase> {};

TEST_P(ProgramInAMemoryCgroup, FailsCleanlyOrTotals) {
  constexpr std::size_t kLimit = 64 * kMiB;
  const MemoryCgroup group(kLimit);
  if (group.dir.empty()) GTEST_SKIP() << "no memory cgroup may be made here";
  switch (GetParam().data) {
    case CgroupData::EndlessText:
      std::filesystem::create_symlink("/dev/zero", dir_ / "data.txt");
      break;
    case CgroupData::LineFeeds:  // mapped, and lines take no memory of their own
      write_file("data.txt", std::string(96 * kMiB, '\n'));
      break;
    case CgroupData::Fits:
      write_file("data.txt", lines_of_twelve(std::size_t{1} << 20));
      break;
    case CgroupData::FifoFits:
      ASSERT_EQ(::mkfifo((dir_ / "data.txt").c_str(), 0600), 0);
      break;
  }
  Launch how;
  how.cgroup_procs = group.procs();
  // 12 MiB read, a fifth of the group's limit, in a buffer that grows under the cap.
  constexpr std::size_t kFifoLines = std::size_t{4} << 20;
  std::thread writer;
  if (GetParam().data == CgroupData::FifoFits) {
    how.started = [&](pid_t /*program*/) {
      writer = feed_fifo((dir_ / "data.txt").string(), lines_of_twelve(kFifoLines));
    };
  }
  const Outcome outcome = run(how);
  if (writer.joinable()) writer.join();
  switch (GetParam().data) {
    case CgroupData::EndlessText:
      expect_failure(outcome, "failed to parse file");
      break;
    case CgroupData::LineFeeds:
      expect_total(outcome, "0");
      break;
    case CgroupData::Fits:
      expect_total(outcome, std::to_string(12 << 20));
      break;
    case CgroupData::FifoFits:
      expect_total(outcome, std::to_string(12 * kFifoLines));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ProgramInAMemoryCgroup,
                         ::testing::Values(CgroupCase{"EndlessText", CgroupData::EndlessText},
                                           CgroupCase{"LineFeeds", CgroupData::LineFeeds},
                                           CgroupCase{"Fits", CgroupData::Fits},
                                           CgroupCase{"FifoFits", CgroupData::FifoFits}),
                         [](const auto& test) { return std::string(test.param.name); });

// Where the limit of the memory cgroup cannot be read, nothing else tells it
// (the machine's figures are the host's), and the run holds at most a budget
// that a small group holds: /proc hidden, as in a bare chroot or a small
// container, or no descriptor free to open the limit's files. /dev/zero then
// fails cleanly in a 256 MiB group, where it was killed by the kernel, and a
// FIFO beyond the budget fails; one within it is totalled. Where the limit
// can be read it stands, and a FIFO beyond the budget is totalled. With three
// descriptors the loader cannot open the C++ library, and the program never
// starts.
enum class Source { DevZero, Fifo };

struct UnreadLimitCase {
  const char* name;
  std::size_t limit;
  bool proc_hidden;
  rlim_t open_files;
  Source source;
  std::size_t fifo_lines;  // of "12", with Source::Fifo
  bool totalled;           // else "failed to parse file"
  const char* preload = "";
};

class ProgramInAMemoryCgroupWithItsLimitUnread
    : public ProgramUnderAMemoryLimit,
      public ::testing::WithParamInterface<UnreadLimitCase> {};

TEST_P(ProgramInAMemoryCgroupWithItsLimitUnread, HoldsOnlyTheBudget) {
  const UnreadLimitCase& the = GetParam();
  const MemoryCgroup group(the.limit);
  if (group.dir.empty()) GTEST_SKIP() << "no memory cgroup may be made here";
  if (the.proc_hidden && !proc_can_be_hidden()) {
    GTEST_SKIP() << "no mount namespace may be made here (it needs root)";
  }
  const std::string path = (dir_ / "data.txt").string();
  Launch how;
  how.cgroup_procs = group.procs();
  how.proc_hidden = the.proc_hidden;
  how.open_files = the.open_files;
  how.preload = the.preload;
  std::thread writer;
  if (the.source == Source::DevZero) {
    std::filesystem::create_symlink("/dev/zero", path);
  } else {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    how.started = [&](pid_t /*program*/) {
      writer = feed_fifo(path, lines_of_twelve(the.fifo_lines));
    };
  }
  const Outcome outcome = run(how);
  if (writer.joinable()) writer.join();
  if (the.totalled) {
    expect_total(outcome, std::to_string(12 * the.fifo_lines));
  } else {
    expect_failure(outcome, "failed to parse file");
  }
}

constexpr std::size_t kFifoOf8MiB = (8 * kMiB) / 3;
constexpr std::size_t kFifoOf100MiB = (100 * kMiB) / 3;

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgramInAMemoryCgroupWithItsLimitUnread,
    ::testing::Values(
        UnreadLimitCase{"ProcHidden", 256 * kMiB, true, RLIM_INFINITY, Source::DevZero, 0, false},
        UnreadLimitCase{"ProcHiddenFifoBeyondTheBudget", 1024 * kMiB, true, RLIM_INFINITY,
                        Source::Fifo, kFifoOf100MiB, false},
        UnreadLimitCase{"ProcHiddenFifoWithinTheBudget", 256 * kMiB, true, RLIM_INFINITY,
                        Source::Fifo, kFifoOf8MiB, true},
        // With /proc hidden the machine's memory comes from sysinfo, whose
        // free memory leaves out the page cache.
        UnreadLimitCase{"ProcHiddenFifoWithLittleFreeMemory", 256 * kMiB, true, RLIM_INFINITY,
                        Source::Fifo, kFifoOf8MiB, true, DIGIT_TOTAL_LITTLE_FREE_MEMORY_SHIM},
        UnreadLimitCase{"FourDescriptors", 256 * kMiB, false, 4, Source::DevZero, 0, false},
        UnreadLimitCase{"FiveDescriptors", 256 * kMiB, false, 5, Source::DevZero, 0, false},
        UnreadLimitCase{"SixDescriptors", 256 * kMiB, false, 6, Source::DevZero, 0, false},
        UnreadLimitCase{"EightDescriptors", 256 * kMiB, false, 8, Source::DevZero, 0, false},
        UnreadLimitCase{"LimitReadFifoBeyondTheBudget", 1024 * kMiB, false, RLIM_INFINITY,
                        Source::Fifo, kFifoOf100MiB, true}),
    [](const auto& test) { return std::string(test.param.name); });

// Runs that share a cgroup each see the room the others have not yet filled,
// never what they have reserved: runs each reading a FIFO that would fit
// alone but not all together end with their total or the message, and none
// is killed by the kernel. Four side by side; and forty fed in step, so that
// they all grow their buffers at the same moment, each measuring the same
// room.
struct SharedCgroupCase {
  const char* name;
  int runs;
  std::size_t limit;
  std::size_t lines;  // of "a1b\n" in each FIFO
  bool in_step;
};

class ProgramsSharingAMemoryCgroup : public ProgramUnderAMemoryLimit,
                                     public ::testing::WithParamInterface<SharedCgroupCase> {};

TEST_P(ProgramsSharingAMemoryCgroup, AreNotKilled) {
  const SharedCgroupCase& the = GetParam();
  const MemoryCgroup group(the.limit);
  if (group.dir.empty()) GTEST_SKIP() << "no memory cgroup may be made here";
  std::string content;
  content.reserve(4 * the.lines);
  for (std::size_t line = 0; line < the.lines; ++line) content += "a1b\n";
  Launch how;
  how.cgroup_procs = group.procs();
  // Every writer waits until all the runs have opened their FIFOs, so that the
  // runs read side by side and none is done before the last starts; in step,
  // each writes 64 KiB, then as much again, and so on, all at once.
  std::barrier together(the.runs);
  std::vector<std::filesystem::path> dirs;
  for (int run = 0; run < the.runs; ++run) {
    dirs.push_back(dir_ / std::to_string(run));
    std::filesystem::create_directory(dirs.back());
    ASSERT_EQ(::mkfifo((dirs.back() / "data.txt").c_str(), 0600), 0);
  }
  std::vector<std::thread> writers;
  std::vector<std::thread> runs;
  std::vector<Outcome> outcomes(dirs.size());
  for (std::size_t run = 0; run < dirs.size(); ++run) {
    writers.emplace_back([&together, &content, &the, fifo = (dirs[run] / "data.txt").string()] {
      block_broken_pipe_signal();
      // A run that ends before it opens its FIFO must not leave the writer
      // waiting for ever.
      int fd = -1;
      const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
      while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (fd >= 0) ::fcntl(fd, F_SETFL, 0);
      together.arrive_and_wait();
      std::size_t sent = 0;
      for (std::size_t step = 64 << 10; sent < content.size(); step *= 2) {
        const std::size_t until = the.in_step ? std::min(step, content.size()) : content.size();
        while (fd >= 0 && sent < until) {
          const ssize_t written = ::write(fd, content.data() + sent, until - sent);
          if (written <= 0) break;
          sent += static_cast<std::size_t>(written);
        }
        sent = until;  // a run that is gone takes no more
        if (the.in_step) {
          together.arrive_and_wait();
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
      ::close(fd);
    });
    runs.emplace_back([&outcomes, &how, run, &dirs] {
      outcomes[run] = run_program(DIGIT_TOTAL_EXE, dirs[run], how);
    });
  }
  for (std::thread& run : runs) run.join();
  for (std::thread& writer : writers) writer.join();
  for (const Outcome& outcome : outcomes) {
    if (outcome.exited && outcome.status == 0) {
      expect_total(outcome, std::to_string(the.lines * 11));
    } else {
      expect_failure(outcome, "failed to parse file");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgramsSharingAMemoryCgroup,
    ::testing::Values(SharedCgroupCase{"FourSideBySide", 4, 64 * kMiB, 10 * kMiB, false},
                      SharedCgroupCase{"FortyGrowingInStep", 40, 256 * kMiB, 2 * kMiB, true}),
    [](const auto& test) { return std::string(test.param.name); });

void write_at(const std::string& path, off_t offset, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A megabyte of line feeds written over lines near the end, the size kept:
// the lines then number more than the load counted.
constexpr std::size_t kLineFeedLines = (std::size_t{1} << 20) / 3;

// RenamedAway and Unlinked take the name first and write the lines of InPlace
// through a descriptor opened before: the file read is written all the same.
// Held only opens the file for writing and writes nothing.
enum class Change { Held, InPlace, LineFeeds, Truncate, Append, RenamedAway, Unlinked };

struct ChangeCase {
  const char* name;
  Change change;
};

// Drops the file at `path` from the page cache, where the system does: its
// pages are written back first, for dirty ones would stay.
void evict(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fsync(fd), 0);
  EXPECT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  ::close(fd);
}

// A cold file in a memory cgroup far smaller than the pages a cold file is
// faulted in ahead of the search by, on one processor and on two: those
// pages would have the kernel kill the run.
TEST_F(ProgramUnderAMemoryLimit, ColdFileInASmallMemoryCgroupIsTotalled) {
  const MemoryCgroup group(16 * kMiB);
  if (group.dir.empty()) GTEST_SKIP() << "no memory cgroup may be made here";
  constexpr std::size_t kLines = std::size_t{32} << 20;  // 96 MiB
  write_file("data.txt", lines_of_twelve(kLines));
  for (const std::vector<int>& processors : {std::vector<int>{0}, std::vector<int>{0, 1}}) {
    if (processors.size() > std::thread::hardware_concurrency()) continue;
    evict((dir_ / "data.txt").string());
    Launch how;
    how.cgroup_procs = group.procs();
    how.processors = processors;
    expect_total(run(how), std::to_string(12 * kLines));
  }
}

class ProgramFileChangedWhileRead : public ProgramFaults,
                                    public ::testing::WithParamInterface<ChangeCase> {};

// The mappings `maps` lists, empty once its process has ended: a zombie's
// list is empty, a reaped one's cannot be opened, and one that ends while it
// is read fails the read (ESRCH), which a stream would throw for.
std::string mappings_in(const std::string& maps) {
  const int fd = ::open(maps.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  std::array<char, 4096> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) text.clear();
    if (got <= 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// Waits until `program` has mapped the file at `path`, which it does once it
// has first looked at it; false when it has ended first, or never maps it.
bool wait_for_the_mapping(pid_t program, const std::string& path) {
  const std::string maps = "/proc/" + std::to_string(program) + "/maps";
  const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string mapped = mappings_in(maps);
    if (mapped.empty()) return false;
    if (mapped.find(" " + path + "\n") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return false;
}

// What another process does to the data file `path` of `lines` lines "12",
// `delay_ms` after `program` has first looked at it; `away` is where
// RenamedAway renames it to.
void change_file(Change change, pid_t program, const std::string& path,
                 const std::filesystem::path& away, std::size_t lines, int delay_ms) {
  const int held = ::open(path.c_str(), O_WRONLY);
  if (!wait_for_the_mapping(program, path)) {
    ::close(held);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  switch (change) {
    case Change::Held:
      break;
    case Change::InPlace:
      write_at(path, 0, "55");
      write_at(path, static_cast<off_t>(3 * lines - 2), "11");
      break;
    case Change::RenamedAway:
    case Change::Unlinked:
      if (change == Change::Unlinked) {
        EXPECT_EQ(::unlink(path.c_str()), 0);
      } else {
        EXPECT_EQ(::rename(path.c_str(), away.c_str()), 0);
      }
      EXPECT_EQ(::pwrite(held, "55", 2, 0), 2);
      EXPECT_EQ(::pwrite(held, "11", 2, static_cast<off_t>(3 * lines - 2)), 2);
      break;
    case Change::LineFeeds:
      // A line "12" and its line feed become three empty lines each.
      write_at(path, static_cast<off_t>(3 * (lines - kLineFeedLines - 1)),
               std::string(3 * kLineFeedLines, '\n'));
      break;
    case Change::Truncate:
      EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(3 * (lines / 2))), 0);
      break;
    case Change::Append: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
      EXPECT_EQ(::write(fd, "\n99", 3), 3);
      ::close(fd);
      break;
    }
  }
  ::close(held);
}

// Another process changes the file while the program reads it, a range of
// delays after the program's first look at it (its mapping shows that). Every
// run prints the total of the state it looked at, the file's state until the
// change, or ends with the failure stop: never the total of the changed file
// or of a mix of the two, never death by signal. A writer that only holds
// the file open changes nothing, and every run gives its total. (A write
// already under way at the first look is out of reach of any reader that
// only looks at the file, and is left out: its times moved as it began.)
TEST_P(ProgramFileChangedWhileRead, TotalsTheStateItLookedAtOrFails) {
  if (kEmulatorGarblesFaultAddresses && GetParam().change == Change::Truncate) {
    GTEST_SKIP() << "the emulator garbles the address of the fault a truncated file brings";
  }
  const std::string path = (dir_ / "data.txt").string();
  int failures = 0;
  // A slow program reads a small file, still shared among a few threads, for
  // long enough to be changed under it.
  const std::vector<std::size_t> sizes =
      kSlowProgram ? std::vector<std::size_t>{std::size_t{2} << 20}
                   : std::vector<std::size_t>{std::size_t{4} << 20, std::size_t{24} << 20};
  for (const std::size_t lines : sizes) {
    const std::string total = std::to_string(12 * std::uint64_t{lines});
    // A file dropped from the page cache is read with reads, a warm one
    // through the mapping, or both in turns where it is large.
    for (const bool evicted : {false, true}) {
      for (const int delay_ms : {0, 2, 5, 10, 20, 40}) {
        write_file("data.txt", lines_of_twelve(lines));
        // Dated long ago, so that a change at any moment shows in the time
        // stamp, however coarse the file system's clock.
        const std::array<timespec, 2> long_ago{{{946684800, 0}, {946684800, 0}}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), long_ago.data(), 0), 0);
        if (evicted) evict(path);
        const std::string mapped_as = std::filesystem::canonical(path).string();
        // Started once the program is forked, never beside the fork.
        std::thread writer;
        Launch how;
        how.started = [&](pid_t program) {
          writer = std::thread(change_file, GetParam().change, program, mapped_as,
                               dir_ / "away.txt", lines, delay_ms);
        };
        const Outcome outcome = run(how);
        if (writer.joinable()) writer.join();
        ASSERT_TRUE(outcome.exited) << "killed by signal " << outcome.status;
        if (outcome.status == 101 && GetParam().change != Change::Held) {
          EXPECT_EQ(outcome.err, "failed to parse file\n");
          EXPECT_EQ(outcome.out, "");
          ++failures;
          continue;
        }
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, "## TOTAL: " + total + " ##\n")
            << lines << " lines, " << delay_ms << " ms" << (evicted ? ", evicted" : "");
      }
    }
  }
  RecordProperty("failures", failures);
}

INSTANTIATE_TEST_SUITE_P(Changes, ProgramFileChangedWhileRead,
                         ::testing::Values(ChangeCase{"Held", Change::Held},
                                           ChangeCase{"InPlace", Change::InPlace},
                                           ChangeCase{"LineFeeds", Change::LineFeeds},
                                           ChangeCase{"Truncate", Change::Truncate},
                                           ChangeCase{"Append", Change::Append},
                                           ChangeCase{"RenamedAway", Change::RenamedAway},
                                           ChangeCase{"Unlinked", Change::Unlinked}),
                         [](const auto& test) { return std::string(test.param.name); });

// The value of the lines of `text` from the line feed before its bytes `at`
// and `at + 1` to the one after them, which may be among those bytes.
std::uint64_t value_of_lines_around(const std::string& text, std::size_t at) {
  const std::size_t feed = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
  const std::size_t begin = feed == std::string::npos ? 0 : feed + 1;
  const std::size_t end = std::min(text.find('\n', at + 2), text.size());
  return reference_text_sum(digit_word_table(), std::string_view(text).substr(begin, end - begin))
      .sum;
}

// On two processors a file of 32 pieces of 1 MiB + 1 byte, so that each
// piece ends with a block of one byte. After a range of delays, a writer
// turns the two bytes around every piece's start into "\xc3\xa9", one piece
// after another, a valid text at each step. The run ends with the total of
// one of those states, the one its first look saw (a writer held up for the
// whole run between two pieces leaves one of the states between), or with
// the failure; never with a mix of them, nor spinning at a piece's edge
// until the deadline.
TEST_F(ProgramFaults, FileWrittenAtThePiecesEdgesEnds) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> two;
  for (int processor = 0; processor < CPU_SETSIZE && two.size() < 2; ++processor) {
    if (CPU_ISSET(processor, &allowed)) two.push_back(processor);
  }
  if (two.size() < 2) GTEST_SKIP() << "needs two processors to cut the file into these pieces";
  constexpr std::size_t kPieces = 32;
  // Two blocks and a byte are enough; a slow program gets no more.
  constexpr std::size_t kPiece = (kSlowProgram ? std::size_t{128} << 10 : kMiB) + 1;
  std::string text;
  while (text.size() < kPieces * kPiece) text += "x7eight\nnine1\n";
  text.resize(kPieces * kPiece);
  std::string written = text;
  for (std::size_t piece = 1; piece < kPieces; ++piece) {
    written.replace(piece * kPiece - 1, 2, "\xc3\xa9");
  }
  // The totals of the two states, left alone, as the program gives them
  // (other tests check those against the literal model).
  Launch how;
  how.processors = two;
  write_file("data.txt", written);
  const Outcome of_written = run(how);
  ASSERT_EQ(of_written.status, 0) << of_written.err;
  const std::string after = of_written.out;
  write_file("data.txt", text);
  const Outcome of_text = run(how);
  ASSERT_EQ(of_text.status, 0) << of_text.err;
  const std::string before = of_text.out;
  ASSERT_NE(before, after);
  // The totals of the states between, the first k pieces' starts written:
  // each write changes only the lines around it, 1 MiB from the next.
  std::vector<std::string> states = {before};
  std::uint64_t total = std::stoull(before.substr(before.find(": ") + 2));
  for (std::size_t piece = 1; piece < kPieces; ++piece) {
    const std::size_t at = piece * kPiece - 1;
    std::string one = text;
    one.replace(at, 2, "\xc3\xa9");
    total = total + value_of_lines_around(one, at) - value_of_lines_around(text, at);
    states.push_back("## TOTAL: " + std::to_string(total) + " ##\n");
  }
  ASSERT_EQ(states.back(), after) << "the states between do not lead to the written one";
  const std::string path = (dir_ / "data.txt").string();
  // The run takes some 20 ms in an optimised build, many times that in a
  // slow one: the later writes land in a slow program's pass.
  for (const int delay_ms : {1, 2, 4, 6, 8, 11, 15, 20, 30, 50}) {
    write_file("data.txt", text);
    const std::array<timespec, 2> long_ago{{{946684800, 0}, {946684800, 0}}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), long_ago.data(), 0), 0);
    std::thread writer;
    how.started = [&](pid_t /*program*/) {
      writer = std::thread([&] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        for (std::size_t piece = 1; piece < kPieces; ++piece) {
          const std::size_t at = piece * kPiece - 1;
          EXPECT_EQ(::pwrite(fd, written.data() + at, 2, static_cast<off_t>(at)), 2);
        }
        ::close(fd);
      });
    };
    const Outcome outcome = run(how);
    if (writer.joinable()) writer.join();
    ASSERT_TRUE(outcome.exited) << delay_ms << " ms: killed by signal " << outcome.status;
    if (outcome.status == 0) {
      EXPECT_NE(std::find(states.begin(), states.end(), outcome.out), states.end())
          << delay_ms << " ms: " << outcome.out;
    } else {
      expect_failure(outcome, "failed to parse file");
    }
  }
}

// A writer that stalls right after bytes that no continuation can make valid:
// the run must fail on them at once, not wait for bytes that cannot help.
class ProgramFifoStallsAfterInvalidBytes : public ProgramFaults,
                                           public ::testing::WithParamInterface<std::string_view> {
};

TEST_P(ProgramFifoStallsAfterInvalidBytes, FailsWithoutWaiting) {
  const std::string path = (dir_ / "data.txt").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::atomic<bool> release{false};
  std::thread writer;
  Launch how;
  how.started = [&](pid_t /*program*/) {
    writer = feed_fifo_and_stall(path, "12\n" + std::string(GetParam()), release);
  };
  // The writer holds the FIFO open until the run is over, so a run that
  // waited for more would only end at the runner's deadline.
  const Outcome outcome = run(how);
  release = true;
  if (writer.joinable()) writer.join();
  expect_failure(outcome, "failed to parse file");
}

// A byte that leads nothing, and the second bytes of overlong forms,
// surrogates and values beyond U+10FFFF.
INSTANTIATE_TEST_SUITE_P(Prefixes, ProgramFifoStallsAfterInvalidBytes,
                         ::testing::Values("\xff", "\xc0", "\xc1", "\xf5", "\xe0\x80", "\xed\xa0",
                                           "\xf0\x80", "\xf4\x90"));

// A prefix that may still become a character waits for the rest, which here
// arrives only after a stall.
TEST_F(ProgramFaults, FifoStallingInsideAValidCharacterIsWaitedFor) {
  const std::string path = (dir_ / "data.txt").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::thread writer;
  Launch how;
  how.started = [&](pid_t /*program*/) {
    writer = std::thread([&path] {
      const int fd = ::open(path.c_str(), O_WRONLY);
      EXPECT_EQ(::write(fd, "12\n\xf0\x9f", 5), 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(::write(fd,
                        "\x98\x80"
                        "3",
                        3),
                3);
      ::close(fd);
    });
  };
  const Outcome outcome = run(how);
  if (writer.joinable()) writer.join();
  expect_total(outcome, "45");
}

// With no thread to be had beyond the first (a limit of one process for the
// user), the work is done all the same, on the one thread there is.
TEST_F(ProgramFaults, ThreadsThatCannotStartLeaveTheirWorkToTheRest) {
  if (kUnderEmulator)
    GTEST_SKIP() << "the emulator starts threads of its own and aborts without them";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the leak checker starts a thread of its own at exit and fails without it";
#endif
  if (::geteuid() != 0 || find_setpriv().empty()) {
    GTEST_SKIP() << "needs root and setpriv, to run as a user the process limit applies to";
  }
  std::filesystem::permissions(
      dir_, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
  std::string text;
  for (int i = 0; i < (1 << 21); ++i) text += "a1b2\n";  // 10 MiB: several workers' worth
  write_file("data.txt", text);
  std::filesystem::permissions(
      dir_ / "data.txt", std::filesystem::perms::owner_all | std::filesystem::perms::others_read);
  Launch how;
  how.unprivileged = true;
  how.processes = 1;
  expect_total(run(how), std::to_string(12 * (1 << 21)));
}

// The smallest RLIMIT_STACK at which the loader and the C library start any
// program here: a C program that only returns, /bin/true and this program
// alike start at 12 KiB in three runs of four (the kernel counts the limit in
// whole pages and puts the stack's top up to 8 KiB lower at random) and at
// 16 KiB in every run. The program needs no more than its start-up: the
// deepest its own work goes on the calling thread, which is one of the
// workers, stays 130 to 720 bytes above where the loader went before it, by
// build; the workers' stacks are of the program's size, not of glibc's default
// for a thread, which follows the limit. What is left at 16 KiB holds about
// 2 KiB of argument and environment strings; the test's own environment may
// be larger, so the program gets none.
constexpr rlim_t kLeastStackKiB = 16;

enum class StackData : std::uint8_t {
  small_file,
  every_worker,  // a file large enough for a worker on every processor
  fifo,          // read as a stream, once the memory it may fill is measured
};

struct StackCase {
  const char* name;
  rlim_t stack_kib;
  StackData data;
};

class ProgramOnASmallStack : public ProgramFaults, public ::testing::WithParamInterface<StackCase> {
 protected:
  void SetUp() override {
    ProgramFaults::SetUp();
    if (kUnderEmulator)
      GTEST_SKIP() << "the limit would bound the emulator's stack, not the program's";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's runtime takes more stack than the limit leaves";
#endif
    if (::sysconf(_SC_PAGESIZE) != 4096)
      GTEST_SKIP() << "the limits were measured with 4 KiB pages";
  }
};

TEST_P(ProgramOnASmallStack, PrintsTheTotal) {
  Launch how;
  how.stack_size = GetParam().stack_kib << 10;
  how.empty_environment = true;
  std::string total = "12";
  const std::string path = (dir_ / "data.txt").string();
  std::thread writer;
  switch (GetParam().data) {
    case StackData::small_file:
      write_file("data.txt", "a1b2\n");
      break;
    case StackData::every_worker: {
      // A worker is given 2 MiB of a file: twice that for each processor, up
      // to the 256 workers the program runs at most. The line without a
      // digit, worth 0, keeps the total of that much below the maximum.
      const std::string block =
          "q3zeroninex\nsevenine\n5\noneight\n" + std::string(63, 'x') + "\n";  // 39+79+55+18
      const std::size_t blocks =
          4 * kMiB * std::min(available_processors(), 256U) / block.size() + 1;
      std::string text;
      text.reserve(blocks * block.size());
      for (std::size_t i = 0; i < blocks; ++i) text += block;
      write_file("data.txt", text);
      total = std::to_string(191 * std::uint64_t{blocks});
      break;
    }
    case StackData::fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      how.started = [&](pid_t /*program*/) { writer = feed_fifo(path, "a1b2\n"); };
      break;
  }
  const Outcome outcome = run(how);
  if (writer.joinable()) {
    // A program that died before it opened the FIFO would leave the writer
    // waiting for a reader for ever.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (reader >= 0) ::close(reader);
  }
  expect_total(outcome, total);
}

// A page above the least limit as well: the kernel counts a stack in whole
// pages, so that 17 to 19 KiB are 16 KiB again.
INSTANTIATE_TEST_SUITE_P(
    Limits, ProgramOnASmallStack,
    ::testing::Values(StackCase{"SmallFileAtTheLeast", kLeastStackKiB, StackData::small_file},
                      StackCase{"SmallFileAPageAbove", kLeastStackKiB + 4, StackData::small_file},
                      StackCase{"EveryWorkerAtTheLeast", kLeastStackKiB, StackData::every_worker},
                      StackCase{"EveryWorkerAPageAbove", kLeastStackKiB + 4,
                                StackData::every_worker},
                      StackCase{"FifoAtTheLeast", kLeastStackKiB, StackData::fifo},
                      StackCase{"FifoAPageAbove", kLeastStackKiB + 4, StackData::fifo}),
    [](const auto& test) { return std::string(test.param.name); });

// Workers that meet an invalid byte stop the rest: a file of a few GiB whose
// first byte is invalid is looked at for a few pages, not read to its end.
TEST_F(ProgramFaults, InvalidFirstByteStopsTheWholeScan) {
  if (kUnderEmulator) GTEST_SKIP() << "the page faults counted would be mostly the emulator's own";
  const std::string path = write_file("data.txt", "\xff");
  // The faults of a run that reads one byte: start-up, and a sanitizer's own.
  const Outcome one_byte = run();
  expect_failure(one_byte, "failed to parse file");
  constexpr off_t kSize = off_t{4} << 30;
  ASSERT_EQ(::truncate(path.c_str(), kSize), 0);  // a hole of NUL bytes, valid text
  // Read to its end, the file would fault in at least one page per 64 KiB:
  // 65536 faults, against a few hundred for workers that stop at once (a few
  // thousand under the thread sanitizer, which faults in memory per thread).
  // How far the others get depends on when the worker holding the first
  // piece is scheduled, so on a loaded machine one run may read far more;
  // the fewest of a few runs is what the stop itself allows.
  constexpr long kFullRead = kSize / (64 << 10);
  long fewest = std::numeric_limits<long>::max();
  for (int attempt = 0; attempt < 5 && fewest >= kFullRead / 8; ++attempt) {
    const Outcome outcome = run();
    expect_failure(outcome, "failed to parse file");
    fewest = std::min(fewest, outcome.minor_faults - one_byte.minor_faults);
  }
  EXPECT_LT(fewest, kFullRead / 8);
}

// The same for a file that is not in the page cache, where each piece a
// worker starts is read in, and asked for ahead: once the first block has
// failed, the pieces left are not read in at all. A hole is read in as pages
// of zeros, so the file needs neither the disk nor its space.
TEST_F(ProgramFaults, InvalidFirstByteOfAColdFileReadsLittleOfIt) {
  constexpr off_t kSize = off_t{4} << 30;
  const std::string path = write_file("data.txt", "\xff");
  ASSERT_EQ(::truncate(path.c_str(), kSize), 0);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const auto resident_bytes = [fd] {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto size = static_cast<std::size_t>(kSize);
    void* const mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    std::vector<unsigned char> pages(size / page);
    const bool asked = mapped != MAP_FAILED && ::mincore(mapped, size, pages.data()) == 0;
    if (mapped != MAP_FAILED) ::munmap(mapped, size);
    const auto in = [](unsigned char state) { return (state & 1) != 0; };
    return asked ? page * static_cast<std::size_t>(std::count_if(pages.begin(), pages.end(), in))
                 : size;
  };
  ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  if (resident_bytes() > static_cast<std::size_t>(kSize / 64)) {
    ::close(fd);
    GTEST_SKIP() << "the page cache keeps the file here, so it cannot be read cold";
  }
  expect_failure(run(), "failed to parse file");
  // The workers that start before the failure is found each read in a piece
  // and a few MiB ahead of it; reading on would bring in the whole file.
  EXPECT_LT(resident_bytes(), static_cast<std::size_t>(kSize / 4));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);  // gigabytes of zeros, else
  ::close(fd);
}

}  // namespace
