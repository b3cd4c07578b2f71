#include "data_file.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "data_file_testing.hpp"
#include "digits.hpp"
#include "emulator.hpp"
#include "fifo_writer.hpp"
#include "line_pass.hpp"
#include "line_pass_testing.hpp"
#include "temp_dir.hpp"

namespace {

using namespace std::string_view_literals;
using ::testing::ElementsAre;

std::vector<std::string> lines_of(const DataFile& data) {
  std::vector<std::string> lines;
  for_each_line(data.text, [&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

using GetData = TempDirTest;

struct FileCase {
  std::string_view name;
  std::string_view bytes;
  std::vector<std::string> lines;
};

class GetDataLines : public TempDirTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(GetDataLines, ReturnsEveryLineWithoutItsLineFeed) {
  const DataFile data = get_data(write_file("data.txt", GetParam().bytes));
  EXPECT_EQ(lines_of(data), GetParam().lines);
}

// Carriage returns, a byte-order mark and NUL bytes are kept as they are.
INSTANTIATE_TEST_SUITE_P(
    Files, GetDataLines,
    ::testing::Values(FileCase{"WorkedExample", "twone\nzero5\n", {"twone", "zero5", ""}},
                      FileCase{"Empty", "", {""}}, FileCase{"NoFinalLineFeed", "a\nb", {"a", "b"}},
                      FileCase{"BlankLines", "\n\n", {"", "", ""}},
                      FileCase{"CarriageReturns", "one\r\n2\r\n", {"one\r", "2\r", ""}},
                      FileCase{"ByteOrderMark", "\uFEFF1\n", {"\uFEFF1", ""}},
                      FileCase{
                          "NulBytes", "a\0b\n\0"sv, {std::string("a\0b", 3), std::string(1, '\0')}},
                      FileCase{"MultiByte", "é\n😀", {"é", "😀"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(GetData, LinesStayValidWhenTheResultIsMoved) {
  for (const bool mapped : {true, false}) {
    const std::string path = (dir_ / (mapped ? "mapped.txt" : "read.txt")).string();
    std::thread writer;
    if (mapped) {
      write_file("mapped.txt", "ab\ncd");
    } else {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      writer = feed_fifo(path, "ab\ncd");
    }
    DataFile data = get_data(path);
    if (writer.joinable()) writer.join();
    const char* const first_byte = data.text.data();
    const DataFile moved = std::move(data);
    EXPECT_EQ(moved.text.data(), first_byte);
    EXPECT_THAT(lines_of(moved), ElementsAre("ab", "cd"));
  }
}

// Regular files are read in one buffer sized from their length; a file that
// has grown since then, or that says nothing of its size, must still be read
// to the end.
TEST_F(GetData, ReadsAFifoToItsEnd) {
  const std::string path = (dir_ / "data.txt").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string content;
  for (int i = 0; i < 100000; ++i) content += "line" + std::to_string(i) + "\n";
  std::thread writer = feed_fifo(path, content);
  const DataFile data = get_data(path);
  writer.join();
  const std::vector<std::string> lines = lines_of(data);
  ASSERT_EQ(lines.size(), 100001U);
  EXPECT_EQ(lines[0], "line0");
  EXPECT_EQ(lines[99999], "line99999");
  EXPECT_EQ(lines[100000], "");
  // Every byte, in order: no read lost, doubled or out of place.
  EXPECT_TRUE(data.text == content) << "the text read differs from the text written";
}

// The file is validated piece by piece as it is read, so a character whose
// bytes straddle two pieces must be judged whole: in a FIFO fed a few bytes at
// a time, and across the megabyte pieces of a regular file.
TEST_F(GetData, JudgesCharactersSplitBetweenReadsWhole) {
  const std::string path = (dir_ / "data.txt").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string content;
  for (int i = 0; i < 2000; ++i) content += "é€😀7\n";
  std::thread writer([&path, &content] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    for (std::size_t at = 0; fd >= 0 && at < content.size(); at += 3) {
      const std::string_view part = std::string_view(content).substr(at, 3);
      EXPECT_EQ(::write(fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
    }
    ::close(fd);
  });
  const DataFile data = get_data(path);
  writer.join();
  ASSERT_EQ(lines_of(data).size(), 2001U);
  EXPECT_EQ(lines_of(data)[1999], "é€😀7");
}

// A signal whose handler is installed without SA_RESTART makes a blocked read
// return EINTR; the read must simply be tried again.
TEST_F(GetData, RetriesReadsInterruptedByASignal) {
  const std::string path = (dir_ / "data.txt").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  struct sigaction action {};
  action.sa_handler = [](int) {};
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  const pthread_t reader = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    EXPECT_EQ(::write(fd, "one\n", 4), 4);
    // The reader now waits for more; interrupt that wait many times over.
    for (int i = 0; i < 50; ++i) {
      ::pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(::write(fd, "two\n", 4), 4);
    ::close(fd);
    done = true;
  });
  const DataFile data = get_data(path);
  writer.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(done);
  EXPECT_THAT(lines_of(data), ElementsAre("one", "two", ""));
}

TEST_F(GetData, ReadsAProcFileThatReportsSizeZero) {
  struct stat status {};
  ASSERT_EQ(::stat("/proc/version", &status), 0);
  ASSERT_EQ(status.st_size, 0);
  std::ifstream in("/proc/version", std::ios::binary);
  const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(expected.empty());
  const DataFile data = get_data("/proc/version");
  EXPECT_EQ(data.text, expected);
}

TEST_F(GetData, MissingFileFailsWithTheSystemsError) {
  const std::string path = (dir_ / "data.txt").string();
  EXPECT_EXIT(
      get_data(path), ::testing::ExitedWithCode(101),
      ::testing::StrEq("failed to read the data file: No such file or directory (os error 2)\n"));
}

TEST_F(GetData, NameWithNulFailsToOpen) {
  const std::string path = write_file("data.txt", "1");
  EXPECT_EXIT(get_data(path + std::string(1, '\0') + "x"), ::testing::ExitedWithCode(101),
              ::testing::StrEq("failed to read the data file: Invalid argument (os error 22)\n"));
}

TEST_F(GetData, DirectoryFailsToParse) {
  const std::string path = (dir_ / "data.txt").string();
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  EXPECT_EXIT(get_data(path), ::testing::ExitedWithCode(101),
              ::testing::StrEq("failed to parse file\n"));
}

class GetDataInvalid : public TempDirTest,
                       public ::testing::WithParamInterface<std::string_view> {};

// Read, the load fails on the invalid byte; mapped, the line pass that first
// reads it does.
TEST_P(GetDataInvalid, FailsToParseReadOrMapped) {
  const std::string path = write_file("data.txt", GetParam());
  EXPECT_EXIT(sum_of_line_values(digit_word_table(), get_data(path)),
              ::testing::ExitedWithCode(101), ::testing::StrEq("failed to parse file\n"));
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer = feed_fifo(fifo, std::string(GetParam()));
  EXPECT_EXIT(get_data(fifo), ::testing::ExitedWithCode(101),
              ::testing::StrEq("failed to parse file\n"));
  writer.join();
}

INSTANTIATE_TEST_SUITE_P(Bytes, GetDataInvalid,
                         ::testing::Values("\xff", "one\n\xc0\xaf\n", "12\n\xe2\x82",
                                           "\xed\xa0\x80", "\x80two"));

// A mapped file's bytes are validated where the line pass first reads them;
// what is read is validated as it arrives.
TEST_F(GetData, ValidatesWhatItReadsAndLeavesAMappingToTheLinePass) {
  const std::string path = write_file("data.txt", "one\n\xff\n");
  const DataFile data = get_data(path);
  EXPECT_TRUE(data.mapped_from.has_value());
  EXPECT_FALSE(data.validated);
  EXPECT_EQ(data.text, "one\n\xff\n");
}

// /dev/zero never ends, and all of it is valid text: without a cap it would
// fill the machine's memory until the kernel killed the run.
TEST_F(GetData, EndlessTextFailsAtTheMemoryCap) {
  std::filesystem::create_symlink("/dev/zero", dir_ / "data.txt");
  EXPECT_EXIT(load_data((dir_ / "data.txt").string(), {std::size_t{4} << 20}),
              ::testing::ExitedWithCode(101), ::testing::StrEq("failed to parse file\n"));
}

// The cap holds the bytes read, and nothing more is held a line.
struct CapCase {
  const char* name;
  std::size_t bytes;
  char filler;
  bool fits;
};

class GetDataAtTheMemoryCap : public TempDirTest, public ::testing::WithParamInterface<CapCase> {};

constexpr std::size_t kCap = std::size_t{3} << 20;

TEST_P(GetDataAtTheMemoryCap, LoadsWhatFitsAndFailsOnOneByteMore) {
  const std::string path = (dir_ / "data.txt").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::thread writer = feed_fifo(path, std::string(GetParam().bytes, GetParam().filler));
  if (GetParam().fits) {
    const DataFile data = load_data(path, {kCap});
    writer.join();
    EXPECT_EQ(data.text.size(), GetParam().bytes);
  } else {
    // The child reads the byte past the cap before it fails, so the writer
    // has written everything by then and is never left blocked.
    EXPECT_EXIT(load_data(path, {kCap}), ::testing::ExitedWithCode(101),
                ::testing::StrEq("failed to parse file\n"));
    writer.join();
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, GetDataAtTheMemoryCap,
                         ::testing::Values(CapCase{"OneLineFits", kCap, 'x', true},
                                           CapCase{"OneLineAByteTooLong", kCap + 1, 'x', false},
                                           CapCase{"LineFeedsFit", kCap, '\n', true},
                                           CapCase{"OneLineFeedTooMany", kCap + 1, '\n', false}),
                         [](const auto& test) { return std::string(test.param.name); });

// A mapped file's bytes are not the run's to hold, however many lines it has.
TEST_F(GetData, MappedFileIsNotHeldAgainstTheCap) {
  const std::string path = write_file("data.txt", std::string(2 * kCap, '\n'));
  const DataFile data = load_data(path, {kCap});
  EXPECT_TRUE(data.mapped_from.has_value());
  EXPECT_EQ(data.text.size(), 2 * kCap);
}

// A mapped file that shrinks makes the next read of a page past its new end a
// bus error; that is a failed read, and must end as one.
TEST_F(GetData, MappedFileCutShortAfterTheLoadFailsToParse) {
  if (kEmulatorGarblesFaultAddresses) GTEST_SKIP() << "the emulator garbles the fault's address";
  const std::string path = write_file("data.txt", std::string(std::size_t{1} << 20, 'x') + "7");
  EXPECT_EXIT(
      {
        const DataFile data = get_data(path);
        if (!!data.mapped_from && ::truncate(path.c_str(), 0) == 0) {
          volatile char last = data.text.back();
          (void)last;
        }
        ::_exit(0);
      },
      ::testing::ExitedWithCode(101), ::testing::StrEq("failed to parse file\n"));
}

void set_modification_time(const std::string& path, std::time_t when) {
  const std::array<timespec, 2> times{{{when, 0}, {when, 0}}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0);
}

// Loaded with a time stamp long past, so that any write after the load shows
// in it, however coarse the file system's clock.
TEST_F(GetData, MappedFileChangedInPlaceAfterTheLoadFails) {
  const std::string path = write_file("data.txt", "12\n34\n");
  set_modification_time(path, 946684800);
  const DataFile data = get_data(path);
  ASSERT_TRUE(data.mapped_from.has_value());
  confirm_unchanged(data);  // nothing changed yet: returns
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_EQ(::pwrite(fd, "5", 1, 0), 1);
  ::close(fd);
  EXPECT_EXIT(confirm_unchanged(data), ::testing::ExitedWithCode(101),
              ::testing::StrEq("failed to parse file\n"));
}

// Another file renamed over the name leaves the mapped one whole: its total
// stands, as it does for a file that is read.
TEST_F(GetData, FileRenamedOverTheMappedOneKeepsItsTotal) {
  const std::string path = write_file("data.txt", "12\n");
  const DataFile data = get_data(path);
  const std::string other = write_file("other.txt", "99\n");
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  confirm_unchanged(data);
  EXPECT_THAT(lines_of(data), ElementsAre("12", ""));
}

// A writer holds the mapped file open while its name is taken from it, and
// may write on: the file that was mapped is checked, not whatever the name
// leads to then. Renamed away or unlinked and left alone, it still holds the
// state that was read, and its total stands.
enum class NameChange { RenamedAway, Unlinked, RenamedOver };

struct HeldFileCase {
  const char* name;
  NameChange change;
  bool written;  // the writer writes through its descriptor afterwards
};

class GetDataOfAFileLosingItsName : public TempDirTest,
                                    public ::testing::WithParamInterface<HeldFileCase> {};

TEST_P(GetDataOfAFileLosingItsName, FailsExactlyWhenTheMappedFileIsWritten) {
  const std::string path = write_file("data.txt", "12\n34\n");
  set_modification_time(path, 946684800);
  const DataFile data = get_data(path);
  ASSERT_TRUE(data.mapped_from.has_value());
  const int writer = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  switch (GetParam().change) {
    case NameChange::RenamedAway:
      ASSERT_EQ(::rename(path.c_str(), (dir_ / "away.txt").c_str()), 0);
      break;
    case NameChange::Unlinked:
      ASSERT_EQ(::unlink(path.c_str()), 0);
      break;
    case NameChange::RenamedOver:
      ASSERT_EQ(::rename(write_file("other.txt", "99\n").c_str(), path.c_str()), 0);
      break;
  }
  // The same size, so that only the time stamp can tell.
  if (GetParam().written) {
    ASSERT_EQ(::pwrite(writer, "5", 1, 0), 1);
  }
  ::close(writer);
  if (GetParam().written) {
    EXPECT_EXIT(confirm_unchanged(data), ::testing::ExitedWithCode(101),
                ::testing::StrEq("failed to parse file\n"));
  } else {
    confirm_unchanged(data);
    EXPECT_THAT(lines_of(data), ElementsAre("12", "34", ""));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, GetDataOfAFileLosingItsName,
    ::testing::Values(HeldFileCase{"RenamedAwayThenWritten", NameChange::RenamedAway, true},
                      HeldFileCase{"UnlinkedThenWritten", NameChange::Unlinked, true},
                      HeldFileCase{"RenamedOverThenWritten", NameChange::RenamedOver, true},
                      HeldFileCase{"RenamedAway", NameChange::RenamedAway, false},
                      HeldFileCase{"Unlinked", NameChange::Unlinked, false},
                      HeldFileCase{"RenamedOver", NameChange::RenamedOver, false}),
    [](const auto& test) { return std::string(test.param.name); });

// What a writer of the file does, by the moment it does it: before the
// program's first look at the open file, the state it then reads is the
// file's, and its total stands; once the program has looked, any byte read
// may be of either state, and the run fails. Each change is whole before the
// load goes on, through a descriptor of the writer's own.
enum class Moment { Never, BeforeTheFirstLook, AfterTheFirstLook };
enum class Edit { InPlace, LineFeeds, Truncate, Append };

struct LookCase {
  const char* name;
  Moment moment;
  Edit edit;
};

constexpr std::size_t kLookLines = std::size_t{2} << 20;  // 6 MiB, shared by workers
constexpr std::size_t kLookLineFeeds = 4096;

// `kLookLines` lines "12"; the total once `edit` is made.
std::uint64_t total_after(Edit edit) {
  constexpr std::uint64_t kWhole = 12 * std::uint64_t{kLookLines};
  switch (edit) {
    case Edit::InPlace:  // the first line "55", the last "11"
      return kWhole + 43 - 1;
    case Edit::LineFeeds:  // lines before the last turned into empty ones
      return kWhole - 12 * kLookLineFeeds;
    case Edit::Truncate:  // cut after half the lines
      return kWhole / 2;
    case Edit::Append:  // "\n99" after the final line feed
      return kWhole + 99;
  }
  return 0;
}

void make_edit(Edit edit, const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | (edit == Edit::Append ? O_APPEND : 0));
  ASSERT_GE(fd, 0);
  const auto last_line = static_cast<off_t>(3 * (kLookLines - 1));
  switch (edit) {
    case Edit::InPlace:
      ASSERT_EQ(::pwrite(fd, "55", 2, 0), 2);
      ASSERT_EQ(::pwrite(fd, "11", 2, last_line), 2);
      break;
    case Edit::LineFeeds: {
      const std::string feeds(3 * kLookLineFeeds, '\n');
      ASSERT_EQ(::pwrite(fd, feeds.data(), feeds.size(), last_line - 3 * kLookLineFeeds),
                static_cast<ssize_t>(feeds.size()));
      break;
    }
    case Edit::Truncate:
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(3 * (kLookLines / 2))), 0);
      break;
    case Edit::Append:
      ASSERT_EQ(::write(fd, "\n99", 3), 3);
      break;
  }
  ::close(fd);
}

class GetDataOfAFileChangedAroundTheFirstLook : public TempDirTest,
                                                public ::testing::WithParamInterface<LookCase> {};

TEST_P(GetDataOfAFileChangedAroundTheFirstLook, TotalsTheStateItLookedAtOrFails) {
  const LookCase& the = GetParam();
  std::string text;
  text.reserve(3 * kLookLines);
  for (std::size_t line = 0; line < kLookLines; ++line) text += "12\n";
  for (const MappedReads reads : {MappedReads::through_mapping, MappedReads::with_reads}) {
    SCOPED_TRACE(reads == MappedReads::with_reads ? "read" : "through the mapping");
    const std::string path = write_file("data.txt", text);
    // Dated long ago, so that the change moves the time stamp whatever the
    // file system's clock step.
    set_modification_time(path, 946684800);
    LoadPauses pauses;
    const auto edit = [&] { make_edit(the.edit, path); };
    if (the.moment == Moment::BeforeTheFirstLook) pauses.opened = edit;
    if (the.moment == Moment::AfterTheFirstLook) pauses.looked = edit;
    // The run's own steps, from the load to the last check of the file.
    const auto total = [&] {
      const DataFile data = load_data(path, {}, pauses);
      EXPECT_TRUE(data.mapped_from.has_value());
      const std::uint64_t sum =
          sum_of_line_values(digit_word_table(), data, {0, 0, nullptr, reads});
      confirm_unchanged(data);
      return sum;
    };
    switch (the.moment) {
      case Moment::Never:
        EXPECT_EQ(total(), 12 * std::uint64_t{kLookLines});
        break;
      case Moment::BeforeTheFirstLook:
        EXPECT_EQ(total(), total_after(the.edit));
        break;
      case Moment::AfterTheFirstLook:
        EXPECT_EXIT(total(), ::testing::ExitedWithCode(101),
                    ::testing::StrEq("failed to parse file\n"));
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, GetDataOfAFileChangedAroundTheFirstLook,
    ::testing::Values(LookCase{"Unchanged", Moment::Never, Edit::InPlace},
                      LookCase{"InPlaceBefore", Moment::BeforeTheFirstLook, Edit::InPlace},
                      LookCase{"LineFeedsBefore", Moment::BeforeTheFirstLook, Edit::LineFeeds},
                      LookCase{"TruncateBefore", Moment::BeforeTheFirstLook, Edit::Truncate},
                      LookCase{"AppendBefore", Moment::BeforeTheFirstLook, Edit::Append},
                      LookCase{"InPlaceAfter", Moment::AfterTheFirstLook, Edit::InPlace},
                      LookCase{"LineFeedsAfter", Moment::AfterTheFirstLook, Edit::LineFeeds},
                      LookCase{"TruncateAfter", Moment::AfterTheFirstLook, Edit::Truncate},
                      LookCase{"AppendAfter", Moment::AfterTheFirstLook, Edit::Append}),
    [](const auto& test) { return std::string(test.param.name); });

// The descriptor the check needs is the one the load opened: it stays open
// with the mapping, and only with it.
TEST_F(GetData, MappedFileStaysOpenWhileItsMappingLives) {
  const std::string path = write_file("data.txt", "12\n");
  const auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  const auto before = open_descriptors();
  {
    DataFile data = get_data(path);
    ASSERT_TRUE(data.mapped_from.has_value());
    EXPECT_EQ(open_descriptors(), before + 1);
    const DataFile moved = std::move(data);
    EXPECT_EQ(open_descriptors(), before + 1);
  }
  EXPECT_EQ(open_descriptors(), before);
  {
    const DataFile data = get_data(write_file("empty.txt", ""));  // read, not mapped
    EXPECT_EQ(open_descriptors(), before);
  }
}

}  // namespace
