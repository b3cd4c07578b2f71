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

#include "emulator.hpp"
#include "fifo_writer.hpp"
#include "line_feeds.hpp"
#include "temp_dir.hpp"

namespace {

using namespace std::string_view_literals;
using ::testing::ElementsAre;

std::vector<std::string> lines_of(const DataFile& data) {
  std::vector<std::string> lines;
  for_each_line(data, [&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

// What the line-feed kernel writes for `text`, at offsets from `base`.
template <typename Offset>
std::vector<std::uint64_t> line_feeds(std::string_view text, std::uint64_t base) {
  std::vector<Offset> found(text.size());
  found.resize(static_cast<std::size_t>(find_line_feeds(text, base, found.data()) - found.data()));
  return {found.begin(), found.end()};
}

struct SplitCase {
  std::string_view text;
  std::vector<std::uint64_t> line_feeds;
};

class FindLineFeeds : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FindLineFeeds, GivesTheOffsetOfEveryLineFeed) {
  EXPECT_EQ(line_feeds<std::uint32_t>(GetParam().text, 0), GetParam().line_feeds);
  std::vector<std::uint64_t> shifted = GetParam().line_feeds;
  constexpr std::uint64_t kBeyondFourGiB = std::uint64_t{5} << 30;
  for (std::uint64_t& offset : shifted) offset += kBeyondFourGiB;
  EXPECT_EQ(line_feeds<std::uint64_t>(GetParam().text, kBeyondFourGiB), shifted);
}

INSTANTIATE_TEST_SUITE_P(Texts, FindLineFeeds,
                         ::testing::Values(SplitCase{"", {}}, SplitCase{"a", {}},
                                           SplitCase{"\n", {0}}, SplitCase{"\n\n", {0, 1}},
                                           SplitCase{"a\nb", {1}},
                                           SplitCase{"twone\nzero5\n", {5, 11}},
                                           SplitCase{"a\r\nb\r\n", {2, 5}},
                                           SplitCase{"\0\n\0"sv, {1}}));

// Texts of every length around the 64-byte blocks the scan works in, each in a
// heap block of exactly its size, against the plainest loop.
TEST(FindLineFeedsRandom, AgreesWithAByteByByteScan) {
  std::mt19937_64 rng(99);
  for (std::size_t size = 0; size <= 300; ++size) {
    for (const double density : {0.0, 0.03, 0.5, 1.0}) {
      std::bernoulli_distribution line_feed(density);
      const auto buffer = std::make_unique<char[]>(size);
      std::vector<std::uint64_t> expected;
      for (std::size_t i = 0; i < size; ++i) {
        buffer[i] = line_feed(rng) ? '\n' : 'a';
        if (buffer[i] == '\n') expected.push_back(i + 7);
      }
      ASSERT_EQ(line_feeds<std::uint32_t>({buffer.get(), size}, 7), expected)
          << size << " " << density;
    }
  }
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
  ASSERT_EQ(line_count(data), 100001U);
  const std::vector<std::string> lines = lines_of(data);
  ASSERT_EQ(lines.size(), 100001U);
  EXPECT_EQ(lines[0], "line0");
  EXPECT_EQ(lines[99999], "line99999");
  EXPECT_EQ(lines[100000], "");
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
  ASSERT_EQ(line_count(data), 2001U);
  EXPECT_EQ(lines_of(data)[1999], "é€😀7");
}

struct StraddleCase {
  const char* name;
  std::string_view across;  // bytes placed so that the first ends one megabyte in
  bool valid;
};

class GetDataAcrossPieces : public TempDirTest,
                            public ::testing::WithParamInterface<StraddleCase> {};

TEST_P(GetDataAcrossPieces, ValidatesTheBytesAroundThePieceBoundary) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  for (std::size_t before = 1; before <= 4; ++before) {
    std::string content(kPiece - before, 'x');
    content.append(GetParam().across);
    content += "\nend";
    const std::string path = write_file("data.txt", content);
    const LoadLimits pieces_of_a_megabyte{0, kPiece, 2};
    if (GetParam().valid) {
      const DataFile data = load_data(path, pieces_of_a_megabyte);
      ASSERT_EQ(line_count(data), 2U);
      EXPECT_EQ(lines_of(data)[1], "end");
    } else {
      EXPECT_EXIT(load_data(path, pieces_of_a_megabyte), ::testing::ExitedWithCode(101),
                  ::testing::StrEq("failed to parse file\n"))
          << before;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, GetDataAcrossPieces,
                         ::testing::Values(StraddleCase{"TwoBytes", "\xc3\xa9", true},
                                           StraddleCase{"ThreeBytes", "\xe2\x82\xac", true},
                                           StraddleCase{"FourBytes", "\xf0\x9f\x98\x80", true},
                                           StraddleCase{"Truncated", "\xf0\x9f\x98", false},
                                           StraddleCase{"Surrogate", "\xed\xa0\x80", false},
                                           StraddleCase{"Overlong", "\xe0\x80\xaf", false},
                                           StraddleCase{"StrayContinuation", "a\x80", false}),
                         [](const auto& test) { return std::string(test.param.name); });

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

TEST_P(GetDataInvalid, FailsToParse) {
  const std::string path = write_file("data.txt", GetParam());
  EXPECT_EXIT(get_data(path), ::testing::ExitedWithCode(101),
              ::testing::StrEq("failed to parse file\n"));
}

INSTANTIATE_TEST_SUITE_P(Bytes, GetDataInvalid,
                         ::testing::Values("\xff", "one\n\xc0\xaf\n", "12\n\xe2\x82",
                                           "\xed\xa0\x80", "\x80two"));

// The lines as the plainest split gives them.
std::vector<std::string> model_lines(std::string_view text) {
  std::vector<std::string> lines(1);
  for (const char byte : text) {
    if (byte == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += byte;
    }
  }
  return lines;
}

// Text with something of everything where a cut may fall: characters of two
// to four bytes, carriage returns, digit words, empty lines, and at the end a
// line feed or not.
std::string mixed_text(std::mt19937_64& rng, std::size_t size) {
  static constexpr std::string_view kParts[] = {"a",
                                                "7",
                                                "\n",
                                                "\n",
                                                "\r\n",
                                                "\n\n",
                                                "twone",
                                                "eight",
                                                "\xc3\xa9",
                                                "\xe2\x82\xac",
                                                "\xf0\x9f\x98\x80"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kParts) - 1);
  std::string text;
  while (text.size() < size) text += kParts[pick(rng)];
  return text;
}

// Every run is whole lines: they follow one another across a line feed, cover
// the file, and each first line's index counts the line feeds before it.
void expect_runs_cover_the_file(const DataFile& data) {
  ASSERT_FALSE(data.runs.empty());
  EXPECT_EQ(data.runs.front().begin, 0U);
  EXPECT_EQ(data.runs.front().first_line, 0U);
  EXPECT_EQ(data.runs.back().end, data.text.size());
  for (std::size_t i = 1; i < data.runs.size(); ++i) {
    const LineRun& before = data.runs[i - 1];
    ASSERT_EQ(data.text[before.end], '\n');
    EXPECT_EQ(data.runs[i].begin, before.end + 1);
    EXPECT_EQ(data.runs[i].first_line,
              before.first_line + count_line_feeds(run_text(data, before)) + 1);
  }
  for (const LineRun& run : data.runs) {
    EXPECT_EQ(run.lines, count_line_feeds(run_text(data, run)) + 1);
  }
}

struct Slicing {
  std::size_t piece_bytes;
  unsigned threads;
};

std::vector<Slicing> small_slicings() {
  std::vector<Slicing> slicings;
  for (std::size_t piece = 1; piece <= 24; ++piece) {
    for (const unsigned threads : {1U, 3U, 16U}) slicings.push_back({piece, threads});
  }
  slicings.push_back({0, 0});  // the load's own choice
  return slicings;
}

// Pieces a few bytes long put a cut next to every kind of byte there is: in and
// beside multi-byte characters, carriage returns, words, empty lines and the
// file's end.
TEST_F(GetData, EverySlicingGivesTheLinesOfOneThread) {
  std::mt19937_64 rng(13);
  const std::string path = (dir_ / "data.txt").string();
  for (int round = 0; round < 30; ++round) {
    const std::string text = mixed_text(rng, static_cast<std::size_t>(round) * 7);
    write_file("data.txt", text);
    const std::vector<std::string> expected = model_lines(text);
    for (const Slicing slicing : small_slicings()) {
      const DataFile data = load_data(path, {0, slicing.piece_bytes, slicing.threads});
      ASSERT_EQ(lines_of(data), expected) << round << " " << slicing.piece_bytes;
      ASSERT_EQ(line_count(data), expected.size());
      expect_runs_cover_the_file(data);
    }
  }
}

// What is read rather than mapped is validated as it arrives and then cut in
// the same way.
TEST_F(GetData, EverySlicingOfAFifoGivesTheLinesOfOneThread) {
  std::mt19937_64 rng(17);
  const std::string path = (dir_ / "data.txt").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const std::string text = mixed_text(rng, 400);
  for (const std::size_t piece : {1, 2, 3, 5, 64}) {
    std::thread writer = feed_fifo(path, text);
    const DataFile data = load_data(path, {0, piece, 4});
    writer.join();
    EXPECT_EQ(lines_of(data), model_lines(text)) << piece;
    expect_runs_cover_the_file(data);
  }
}

// However the work is cut, one invalid byte anywhere fails the load.
TEST_F(GetData, EverySlicingFindsAnInvalidByte) {
  std::mt19937_64 rng(19);
  const std::string path = (dir_ / "data.txt").string();
  static constexpr std::string_view kInvalid[] = {"\xff", "\x80", "\xc0\xaf", "\xed\xa0\x80",
                                                  "\xf0\x9f\x98"};
  for (const std::string_view invalid : kInvalid) {
    std::string text = mixed_text(rng, 60);
    text.insert(std::uniform_int_distribution<std::size_t>(0, text.size())(rng), invalid);
    // A cut inside a character must not hide that it is cut short at the end.
    if (invalid == kInvalid[4]) text += "x";
    write_file("data.txt", text);
    for (const std::size_t piece : {1, 2, 3, 4, 5, 9, 1000}) {
      EXPECT_EXIT(load_data(path, {0, piece, 3}), ::testing::ExitedWithCode(101),
                  ::testing::StrEq("failed to parse file\n"))
          << piece;
    }
  }
}

// /dev/zero never ends, and all of it is valid text: without a cap it would
// fill the machine's memory until the kernel killed the run.
TEST_F(GetData, EndlessTextFailsAtTheMemoryCap) {
  std::filesystem::create_symlink("/dev/zero", dir_ / "data.txt");
  EXPECT_EXIT(load_data((dir_ / "data.txt").string(), {std::size_t{4} << 20, 0, 0}),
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
    const DataFile data = load_data(path, {kCap, 0, 0});
    writer.join();
    EXPECT_EQ(data.text.size(), GetParam().bytes);
  } else {
    // The child reads the byte past the cap before it fails, so the writer
    // has written everything by then and is never left blocked.
    EXPECT_EXIT(load_data(path, {kCap, 0, 0}), ::testing::ExitedWithCode(101),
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
  const DataFile data = load_data(path, {kCap, 0, 0});
  EXPECT_FALSE(data.mapped_path.empty());
  EXPECT_EQ(line_count(data), 2 * kCap + 1);
}

// A mapped file that shrinks makes the next read of a page past its new end a
// bus error; that is a failed read, and must end as one.
TEST_F(GetData, MappedFileCutShortAfterTheLoadFailsToParse) {
  if (kEmulatorGarblesFaultAddresses) GTEST_SKIP() << "the emulator garbles the fault's address";
  const std::string path = write_file("data.txt", std::string(std::size_t{1} << 20, 'x') + "7");
  EXPECT_EXIT(
      {
        const DataFile data = get_data(path);
        if (!data.mapped_path.empty() && ::truncate(path.c_str(), 0) == 0) {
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
  ASSERT_FALSE(data.mapped_path.empty());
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

}  // namespace
