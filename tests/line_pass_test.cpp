#include "line_pass.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "digits.hpp"
#include "fifo_writer.hpp"
#include "line_pass_testing.hpp"
#include "line_summary.hpp"
#include "reference_search.hpp"
#include "reference_utf8.hpp"
#include "supported_kernels.hpp"
#include "temp_dir.hpp"
#include "way_in.hpp"

namespace {

TEST(LineValue, ReadsTheDigitsAsTensAndUnits) {
  EXPECT_EQ(line_value({'2', '1'}), 21U);
  EXPECT_EQ(line_value({'0', '5'}), 5U);
  EXPECT_EQ(line_value({'0', '0'}), 0U);
  EXPECT_EQ(line_value({'9', '9'}), 99U);
  EXPECT_EQ(line_value({'9', '0'}), 90U);
  EXPECT_EQ(line_value({0, 0}), 0U);  // no digit at all
}

// The summaries of the pieces a text is cut into join into the summary of the
// text: a line that runs across one or many cuts counts once, with its first
// digit from its first piece and its last from its last.
TEST(JoinedSummaries, CountALineAcrossCutsOnce) {
  const LineSummary open_with_5{0, 0, {'5', '5'}, {}, true};
  const LineSummary nothing{};
  const LineSummary ends_with_feed{1, 0, {}, {}, true};
  const LineSummary two_then_open{2, 34, {'1', '2'}, {'7', '8'}, true};
  EXPECT_EQ(sum_of_lines(joined(nothing, open_with_5)), 55U);
  EXPECT_EQ(sum_of_lines(joined(open_with_5, nothing)), 55U);
  // "5" + "\n": one line of 55, then an empty one.
  EXPECT_EQ(sum_of_lines(joined(open_with_5, ends_with_feed)), 55U);
  // "5" + "12\n34\n78": the first line is 5..2 = 52, then 34, then 78.
  EXPECT_EQ(sum_of_lines(joined(open_with_5, two_then_open)), 52U + 34U + 78U);
  // "12\n34\n78" + "5" + "\n": the open line gains a last digit, 75.
  EXPECT_EQ(sum_of_lines(joined(joined(two_then_open, open_with_5), ends_with_feed)),
            12U + 34U + 75U);
  // "12\n34\n78" + "" + "12\n34\n78": the line between is 7..2 = 72.
  EXPECT_EQ(sum_of_lines(joined(joined(two_then_open, nothing), two_then_open)),
            12U + 34U + 72U + 34U + 78U);
  EXPECT_FALSE(joined(open_with_5, LineSummary{0, 0, {}, {}, false}).ascii);
}

using SumOfLineValues = TempDirTest;

TEST_F(SumOfLineValues, AddsTheValueOfEveryLine) {
  const DataFile data = get_data(write_file("data.txt", "twone\nzero5\n\na7b"));
  EXPECT_EQ(sum_of_line_values(digit_word_table(), data), 21U + 5U + 0U + 77U);
}

// Text with something of everything where a cut may fall: characters of two
// to four bytes, carriage returns, digit words and pieces of them, empty
// lines, and at the end a line feed or not.
std::string mixed_text(std::mt19937_64& rng, std::size_t size) {
  static constexpr std::string_view kParts[] = {
      "x",    "4",    "\n",  "\n\n",     "\r\n",         "twone",           "nine",
      "eigh", "ight", "thr", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kParts) - 1);
  std::string text;
  while (text.size() < size) text += kParts[pick(rng)];
  return text;
}

bool operator==(const EndDigits& a, const EndDigits& b) {
  return a.first == b.first && a.last == b.last;
}

bool operator==(const LineSummary& a, const LineSummary& b) {
  return a.line_feeds == b.line_feeds && a.inner == b.inner && a.head == b.head &&
         a.tail == b.tail && a.ascii == b.ascii;
}

// The join's laws, on which cutting a text anywhere and joining the pieces'
// summaries in any grouping relies: the empty summary changes nothing on
// either side, and a text cut in three gives the summary of the whole joined
// either way. The pieces are summarised as the pass does, each reading a word
// on across its end.
TEST(JoinedSummaries, HaveAnIdentityAndAreAssociative) {
  std::mt19937_64 rng(20270102);
  const auto summary = chosen_digit_kernel().summary;
  for (int round = 0; round < 2000; ++round) {
    const std::string text =
        mixed_text(rng, std::uniform_int_distribution<std::size_t>(0, 300)(rng));
    std::uniform_int_distribution<std::size_t> cut(0, text.size());
    std::size_t first = cut(rng);
    std::size_t second = cut(rng);
    if (first > second) std::swap(first, second);
    const std::string_view all = text;
    const LineSummary a = summary(all, first);
    const LineSummary b = summary(all.substr(first), second - first);
    const LineSummary c = summary(all.substr(second), text.size() - second);
    const LineSummary whole = summary(all, text.size());
    SCOPED_TRACE(::testing::PrintToString(text) + " cut at " + std::to_string(first) + " and " +
                 std::to_string(second));
    EXPECT_TRUE(joined(LineSummary{}, a) == a);
    EXPECT_TRUE(joined(a, LineSummary{}) == a);
    EXPECT_TRUE(joined(joined(a, b), c) == whole);
    EXPECT_TRUE(joined(a, joined(b, c)) == whole);
  }
}

// The ten digit words through every kernel this processor runs, and a table
// of other words, which no kernel searches.
struct Search {
  std::vector<std::string> table;
  DigitKernel kernel;
  std::string name;
};

std::vector<Search> searches() {
  std::vector<Search> all;
  for (const DigitKernel& kernel : supported_kernels()) {
    all.push_back({digit_word_table(), kernel, kernel.name});
  }
  all.push_back({{"x", "nine", "4"}, chosen_digit_kernel(), "other words"});
  return all;
}

// Reads hand each kernel its bytes as the mapping does, only from another
// place: the fastest kernel here and the other words are enough to check them,
// and the two ways in turns.
std::vector<Search> searches(MappedReads reads) {
  if (reads == MappedReads::through_mapping) return searches();
  return {{digit_word_table(), chosen_digit_kernel(), chosen_digit_kernel().name},
          {{"x", "nine", "4"}, chosen_digit_kernel(), "other words"}};
}

struct Slicing {
  std::size_t piece_bytes;
  unsigned threads;
};

// Far more threads than pieces or processors share the work as a few do,
// whatever the kernel: many threads go with the chosen kernel's searches
// only, as under an emulator each thread costs a millisecond to start.
std::vector<Slicing> slicings(const DigitKernel& kernel) {
  std::vector<Slicing> all;
  for (const std::size_t piece : {1U, 2U, 3U, 4U, 5U, 7U, 8U, 13U, 63U, 64U, 65U, 100U, 0U}) {
    for (const unsigned threads : {1U, 4U, 32U}) {
      if (threads > 4 && kernel.summary != chosen_digit_kernel().summary) continue;
      all.push_back({piece, threads});
    }
  }
  return all;
}

constexpr std::array<MappedReads, 3> kMappedReads{MappedReads::through_mapping,
                                                  MappedReads::with_reads, MappedReads::both_timed};

const char* way_name(MappedReads reads) {
  switch (reads) {
    case MappedReads::chosen:
      break;
    case MappedReads::through_mapping:
      return "mapping";
    case MappedReads::with_reads:
      return "reads";
    case MappedReads::both_timed:
      return "both timed";
  }
  return "chosen";
}

// Every way of cutting the file into pieces, and so every way the work is
// shared among threads, gives the sum of one thread: with the digit words
// through every kernel and with any other table, for a mapped file read
// through its mapping and with reads, and for one that is read.
// A kernel only the tests run, where this build samples it, goes through
// the pass in every fourth round.
TEST_F(SumOfLineValues, AnySlicingGivesTheSumOfOneThread) {
  std::mt19937_64 rng(23);
  const std::string path = (dir_ / "data.txt").string();
  for (int round = 0; round < 12; ++round) {
    const std::string text = mixed_text(rng, static_cast<std::size_t>(round) * 250);
    write_file("data.txt", text);
    const DataFile data = get_data(path);
    ASSERT_EQ(data.mapped_from.has_value(), !text.empty());
    for (const MappedReads reads : kMappedReads) {
      for (const Search& search : searches(reads)) {
        if (sampled(search.kernel) && round % 4 != 3) continue;
        const std::uint64_t expected = reference_text_sum(search.table, text).sum;
        for (const Slicing slicing : slicings(search.kernel)) {
          ASSERT_EQ(sum_of_line_values(search.table, data,
                                       {slicing.piece_bytes, slicing.threads, nullptr, reads},
                                       search.kernel),
                    expected)
              << search.name << " " << round << " " << slicing.piece_bytes << " " << slicing.threads
              << " " << way_name(reads);
        }
      }
    }
  }
}

// A file dropped from the page cache is read through the mapping by one
// worker, by two taking pieces side by side, with reads by more: however it
// is cut, and whichever way is forced, it gives the sum of one thread. Each pass reads the file
// back in, so it is dropped again before each.
TEST_F(SumOfLineValues, AnySlicingOfAnEvictedFileGivesTheSumOfOneThread) {
  std::mt19937_64 rng(29);
  const std::string text = mixed_text(rng, std::size_t{300} << 10);
  const std::string path = write_file("data.txt", text);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fsync(fd), 0);
  const std::uint64_t expected = reference_text_sum(digit_word_table(), text).sum;
  for (const MappedReads reads : {MappedReads::chosen, MappedReads::through_mapping,
                                  MappedReads::with_reads, MappedReads::both_timed}) {
    for (const Slicing slicing :
         {Slicing{0, 1}, Slicing{0, 2}, Slicing{4099, 2}, Slicing{4099, 3}, Slicing{1, 32}}) {
      // Pages a live mapping has mapped stay in the cache: each pass maps the
      // file anew once the last mapping is gone.
      ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
      const DataFile data = get_data(path);
      if (all_in_memory(data.text)) GTEST_SKIP() << "the system here keeps the file in its cache";
      EXPECT_EQ(sum_of_line_values(digit_word_table(), data,
                                   {slicing.piece_bytes, slicing.threads, nullptr, reads}),
                expected)
          << slicing.piece_bytes << " " << slicing.threads << " " << way_name(reads);
    }
  }
  ::close(fd);
}

TEST_F(SumOfLineValues, AnySlicingOfAFifoGivesTheSumOfOneThread) {
  std::mt19937_64 rng(17);
  const std::string path = (dir_ / "data.txt").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const std::string text = mixed_text(rng, 400);
  std::thread writer = feed_fifo(path, text);
  const DataFile data = get_data(path);
  writer.join();
  ASSERT_TRUE(data.validated);
  for (const Search& search : searches()) {
    for (const Slicing slicing : slicings(search.kernel)) {
      ASSERT_EQ(sum_of_line_values(search.table, data, {slicing.piece_bytes, slicing.threads},
                                   search.kernel),
                reference_text_sum(search.table, text).sum)
          << search.name << " " << slicing.piece_bytes;
    }
  }
}

// However the work is cut, one invalid byte anywhere in a mapped file fails
// the pass, whichever table searches it and however the bytes are read.
TEST_F(SumOfLineValues, AnySlicingFindsAnInvalidByte) {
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
    const DataFile data = get_data(path);
    for (const MappedReads reads : kMappedReads) {
      for (const Search& search : searches(reads)) {
        for (const std::size_t piece : {1U, 2U, 3U, 4U, 5U, 9U, 1000U}) {
          EXPECT_EXIT(
              sum_of_line_values(search.table, data, {piece, 3, nullptr, reads}, search.kernel),
              ::testing::ExitedWithCode(101), ::testing::StrEq("failed to parse file\n"))
              << search.name << " " << piece << " " << way_name(reads);
        }
      }
    }
  }
}

// A digit word that begins in the last bytes of a 64 KiB block is read on
// into the next block: from the mapping, and from past the end of a read's
// block, which the read must hold.
TEST_F(SumOfLineValues, ReadsAWordOnIntoTheNextBlock) {
  constexpr std::size_t kBlock = std::size_t{64} << 10;  // the pass's blocks
  static constexpr std::string_view kWords[] = {"seven", "three", "eight", "nine", "four"};
  const std::string path = (dir_ / "data.txt").string();
  for (std::size_t before = 1; before <= 4; ++before) {
    std::string text(8 * kBlock + 100, 'x');
    for (std::size_t i = 999; i < text.size(); i += 1000) text[i] = '\n';
    for (std::size_t k = 1; k < 8; ++k) {
      text.replace(k * kBlock - before, kWords[k % 5].size(), kWords[k % 5]);
    }
    write_file("data.txt", text);
    const DataFile data = get_data(path);
    const std::uint64_t expected = reference_text_sum(digit_word_table(), text).sum;
    ASSERT_GT(expected, 0U);
    for (const MappedReads reads : kMappedReads) {
      for (const unsigned threads : {1U, 3U}) {
        EXPECT_EQ(sum_of_line_values(digit_word_table(), data, {0, threads, nullptr, reads}),
                  expected)
            << before << " " << threads << " " << way_name(reads);
      }
    }
  }
}

struct StraddleCase {
  const char* name;
  std::string_view across;  // bytes placed so that the first ends a piece
  bool valid;
};

class SumAcrossPieces : public TempDirTest, public ::testing::WithParamInterface<StraddleCase> {};

// Where a character straddles the edge of a piece, or of the 64 KiB blocks
// within it, each side is judged with the other, in a file of ASCII where
// only that block is checked byte by byte, through the mapping and in the
// buffers of reads, whose ends fall near those edges.
TEST_P(SumAcrossPieces, ValidatesTheBytesAroundTheEdge) {
  constexpr std::size_t kPiece = std::size_t{256} << 10;
  for (const std::size_t edge : {kPiece, kPiece + (std::size_t{64} << 10)}) {
    for (std::size_t before = 1; before <= 4; ++before) {
      std::string content(edge - before, 'x');
      content.append(GetParam().across);
      content += "\n7end";
      const DataFile data = get_data(write_file("data.txt", content));
      for (const MappedReads reads : kMappedReads) {
        for (const Search& search : searches(reads)) {
          const Sharing sharing{kPiece, 2, nullptr, reads};
          if (GetParam().valid) {
            EXPECT_EQ(sum_of_line_values(search.table, data, sharing, search.kernel), 77U)
                << search.name << " " << before << " " << way_name(reads);
          } else {
            EXPECT_EXIT(sum_of_line_values(search.table, data, sharing, search.kernel),
                        ::testing::ExitedWithCode(101), ::testing::StrEq("failed to parse file\n"))
                << search.name << " " << before << " " << way_name(reads);
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, SumAcrossPieces,
                         ::testing::Values(StraddleCase{"TwoBytes", "\xc3\xa9", true},
                                           StraddleCase{"ThreeBytes", "\xe2\x82\xac", true},
                                           StraddleCase{"FourBytes", "\xf0\x9f\x98\x80", true},
                                           StraddleCase{"Truncated", "\xf0\x9f\x98", false},
                                           StraddleCase{"Surrogate", "\xed\xa0\x80", false},
                                           StraddleCase{"Overlong", "\xe0\x80\xaf", false},
                                           StraddleCase{"StrayContinuation", "a\x80", false}),
                         [](const auto& test) { return std::string(test.param.name); });

// A writer turns the bytes at the end of each piece into a character that
// straddles it, after the worker has found the piece's bounds and before it
// reaches its last block, which is 1 to 3 bytes long. The worker must still
// move forward to the bound it found: the pass ends, failing on the cut
// character where it validates, and never spins on a place it has passed.
struct MovedBoundCase {
  const char* name;
  std::size_t last_block;  // bytes of each piece after its last whole 64 KiB
  bool validated;          // the bytes were validated as they were read
};

class SumOfLineValuesWhileBoundsMove : public ::testing::TestWithParam<MovedBoundCase> {};

std::string* moving_text = nullptr;

TEST_P(SumOfLineValuesWhileBoundsMove, EndsAtTheBoundsFound) {
  constexpr std::size_t kCachedBlockBytes = std::size_t{64} << 10;  // the pass's blocks
  const std::size_t piece = 2 * kCachedBlockBytes + GetParam().last_block;
  std::string text;
  while (text.size() < 4 * piece) text += "a1\n";
  moving_text = &text;
  DataFile data;
  data.text = text;
  data.validated = GetParam().validated;
  const auto write_e_acute_over_the_end = [](std::size_t /*begin*/, std::size_t end) {
    if (end + 1 < moving_text->size()) moving_text->replace(end - 1, 2, "\xc3\xa9");
  };
  EXPECT_EXIT(
      {
        ::alarm(30);  // a worker that never moves on ends here instead
        sum_of_line_values(digit_word_table(), data, {piece, 1, write_e_acute_over_the_end});
        ::_exit(0);
      },
      ::testing::ExitedWithCode(GetParam().validated ? 0 : 101),
      ::testing::StrEq(GetParam().validated ? "" : "failed to parse file\n"));
}

INSTANTIATE_TEST_SUITE_P(Pieces, SumOfLineValuesWhileBoundsMove,
                         ::testing::Values(MovedBoundCase{"OneByteLeft", 1, false},
                                           MovedBoundCase{"TwoBytesLeft", 2, false},
                                           MovedBoundCase{"ThreeBytesLeft", 3, false},
                                           MovedBoundCase{"OneByteLeftAlreadyValidated", 1, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// The same writer and one that cuts the file short, over a file read with
// reads, after the worker has read the bytes that decide a piece's bounds and
// before it reads the piece: each byte is read once, so the worker still
// moves forward to the bounds it found, and the pass ends, failing, whether
// the bytes it reads changed or are no longer there.
struct ReadChangeCase {
  const char* name;
  void (*change)(std::size_t begin, std::size_t end);
};

class SumOfLineValuesReadWhileChanged : public TempDirTest,
                                        public ::testing::WithParamInterface<ReadChangeCase> {};

int changed_file = -1;

TEST_P(SumOfLineValuesReadWhileChanged, EndsAtTheBoundsFoundAndFails) {
  constexpr std::size_t kCachedBlockBytes = std::size_t{64} << 10;  // the pass's blocks
  for (std::size_t last_block = 1; last_block <= 3; ++last_block) {
    const std::size_t piece = 2 * kCachedBlockBytes + last_block;
    std::string text;
    while (text.size() < 4 * piece) text += "a1\n";
    const std::string path = write_file("data.txt", text);
    EXPECT_EXIT(
        {
          ::alarm(30);  // a worker that never moves on ends here instead
          const DataFile data = get_data(path);
          changed_file = ::open(path.c_str(), O_WRONLY);
          if (!data.mapped_from || changed_file < 0) ::_exit(2);
          sum_of_line_values(digit_word_table(), data,
                             {piece, 1, GetParam().change, MappedReads::with_reads});
          ::_exit(0);
        },
        ::testing::ExitedWithCode(101), ::testing::StrEq("failed to parse file\n"))
        << last_block;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SumOfLineValuesReadWhileChanged,
    ::testing::Values(ReadChangeCase{"CharacterOverTheEnd",
                                     [](std::size_t /*begin*/, std::size_t end) {
                                       EXPECT_EQ(::pwrite(changed_file, "\xc3\xa9", 2,
                                                          static_cast<off_t>(end - 1)),
                                                 2);
                                     }},
                      ReadChangeCase{
                          "CutShortInsideTheLastPiece",
                          [](std::size_t begin, std::size_t end) {
                            // The last, so that no bound is left to read
                            // past the new end: only the piece's own reads.
                            struct stat status {};
                            if (::fstat(changed_file, &status) == 0 &&
                                end == static_cast<std::size_t>(status.st_size)) {
                              EXPECT_EQ(::ftruncate(changed_file,
                                                    static_cast<off_t>(begin + (end - begin) / 2)),
                                        0);
                            }
                          }}),
    [](const auto& test) { return std::string(test.param.name); });

// A sparse file: the bytes of each part written at its offset, the rest of
// its size left a hole, which reads as NUL bytes.
struct SparsePart {
  std::size_t at;
  std::string_view bytes;
};

struct HoleCase {
  const char* name;
  std::size_t size;
  std::vector<SparsePart> parts;
};

// Writes `parts` into a new file at `path` of `size` bytes, the rest holes;
// false where the file system tells of no hole in it.
bool write_sparse_file(const std::string& path, const std::vector<SparsePart>& parts,
                       std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  for (const SparsePart& part : parts) {
    EXPECT_EQ(::pwrite(fd, part.bytes.data(), part.bytes.size(), static_cast<off_t>(part.at)),
              static_cast<ssize_t>(part.bytes.size()));
  }
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  EXPECT_EQ(::fsync(fd), 0);
  const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
  ::close(fd);
  return hole >= 0 && static_cast<std::size_t>(hole) < size;
}

class SumOfLineValuesOverHoles : public TempDirTest,
                                 public ::testing::WithParamInterface<HoleCase> {};

constexpr std::size_t kHolePage = 4096;  // holes begin and end on the file system's blocks

// The pass skips the holes the file system tells of, and must total as if it
// had read their NUL bytes: a word is not read on across a hole, a line that
// runs across one keeps its digits from both sides, a sequence left open
// right before one is invalid, and pieces may begin and end at a hole's edges
// or inside it. Every way in and many cuts are compared with the literal
// model over the file's bytes, zeros included.
TEST_P(SumOfLineValuesOverHoles, TotalsAsIfTheZerosWereRead) {
  const HoleCase& test = GetParam();
  std::string text(test.size, '\0');
  for (const SparsePart& part : test.parts) text.replace(part.at, part.bytes.size(), part.bytes);
  const std::string path = (dir_ / "data.txt").string();
  if (!write_sparse_file(path, test.parts, test.size)) {
    GTEST_SKIP() << "the file system here tells of no hole";
  }
  const DataFile data = get_data(path);
  ASSERT_TRUE(data.layout.holes);
  const bool valid = reference_is_valid_utf8(text);
  for (const MappedReads reads : {MappedReads::chosen, MappedReads::through_mapping,
                                  MappedReads::with_reads, MappedReads::both_timed}) {
    for (const Search& search : searches(MappedReads::with_reads)) {
      for (const Slicing slicing :
           {Slicing{kHolePage, 1}, Slicing{kHolePage, 3}, Slicing{kHolePage - 1, 2},
            Slicing{kHolePage + 1, 2}, Slicing{2 * kHolePage, 4}, Slicing{3, 1}, Slicing{0, 1}}) {
        const Sharing sharing{slicing.piece_bytes, slicing.threads, nullptr, reads};
        if (valid) {
          EXPECT_EQ(sum_of_line_values(search.table, data, sharing, search.kernel),
                    reference_text_sum(search.table, text).sum)
              << search.name << " " << slicing.piece_bytes << " " << slicing.threads << " "
              << way_name(reads);
        } else {
          EXPECT_EXIT(sum_of_line_values(search.table, data, sharing, search.kernel),
                      ::testing::ExitedWithCode(101), ::testing::StrEq("failed to parse file\n"))
              << search.name << " " << slicing.piece_bytes << " " << slicing.threads << " "
              << way_name(reads);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Holes, SumOfLineValuesOverHoles,
    ::testing::Values(
        // Pieces of a page begin and end exactly where each hole does.
        HoleCase{"AtAPiecesEdge",
                 6 * kHolePage,
                 {{0, "12\nab"}, {kHolePage - 3, "3\n4"}, {3 * kHolePage, "5\n6"}}},
        // "on", a hole, then "e": no "one", so the line is 99, not 19.
        HoleCase{"WordCutByAHole", 4 * kHolePage, {{kHolePage - 3, "xon"}, {3 * kHolePage, "e9"}}},
        HoleCase{"LeadByteBeforeAHole",
                 4 * kHolePage,
                 {{kHolePage - 2, "7\xc3"}, {3 * kHolePage, "\xa9"}}},
        HoleCase{"TwoOfThreeBytesBeforeAHole",
                 4 * kHolePage,
                 {{kHolePage - 3, "7\xe2\x82"}, {3 * kHolePage, "\xac"}}},
        HoleCase{"WholeCharacterBeforeAHole",
                 4 * kHolePage,
                 {{kHolePage - 3, "7\xc3\xa9"},
                  {3 * kHolePage,
                   "\xe2\x82\xac"
                   "8"}}},
        HoleCase{"ContinuationAfterAHole", 4 * kHolePage, {{0, "1"}, {3 * kHolePage, "\x80"}}},
        // One line from the first page to the last, its digits on both sides.
        HoleCase{"OpenLineAcrossAHole",
                 16 * kHolePage,
                 {{0, "9\n4ab"}, {8 * kHolePage, "c"}, {16 * kHolePage - 4, "d5\nx"}}},
        HoleCase{"StartsAndEndsWithAHole", 8 * kHolePage, {{4 * kHolePage, "two\n3"}}}),
    [](const auto& test) { return std::string(test.param.name); });

// A hole right after the last stretch a worker times, with both ways timed:
// a hole is searched by no way, so it must count in no turn of either (it
// once counted in a tenth turn of nine, past the timings' end).
using SumOfLineValuesOfASparseFile = TempDirTest;

TEST_F(SumOfLineValuesOfASparseFile, TheLastTimedStretchFollowedByAHole) {
  constexpr std::size_t kStretch = std::size_t{64} << 10;
  for (const std::size_t stretches :
       {kTimedTurns * 2 * kStretchesPerTurn, kTimedTurns * 2 * kStretchesPerTurn - 1}) {
    std::string text(stretches * kStretch, 'a');
    for (std::size_t at = 0; at + 1 < text.size(); at += 100) text.replace(at, 2, "\n7");
    const std::string path = (dir_ / "data.txt").string();
    if (!write_sparse_file(path, {{0, text}}, text.size() + 16 * kHolePage)) {
      GTEST_SKIP() << "the file system here tells of no hole";
    }
    text.resize(text.size() + 16 * kHolePage, '\0');
    const DataFile data = get_data(path);
    EXPECT_EQ(
        sum_of_line_values(digit_word_table(), data, {0, 1, nullptr, MappedReads::both_timed}),
        reference_text_sum(digit_word_table(), text).sum)
        << stretches << " stretches";
  }
}

std::atomic<std::size_t> pieces_begun{0};

// A file of holes looks cold wherever they are, yet two workers take as few
// pieces of it as of any file: side by side, in pieces of a megabyte, a
// file of terabytes of holes took as many pieces, and minutes.
TEST_F(SumOfLineValuesOfASparseFile, TwoWorkersTakeAFewPiecesEach) {
  constexpr std::size_t kSize = std::size_t{1} << 30;
  const std::string path = (dir_ / "data.txt").string();
  if (!write_sparse_file(path, {{0, "one2\n"}, {kSize - 2, "\n3"}}, kSize)) {
    GTEST_SKIP() << "the file system here tells of no hole";
  }
  const DataFile data = get_data(path);
  pieces_begun = 0;
  EXPECT_EQ(sum_of_line_values(
                digit_word_table(), data,
                {0, 2, [](std::size_t /*begin*/, std::size_t /*end*/) { ++pieces_begun; }}),
            12U + 33U);
  EXPECT_LE(pieces_begun.load(), 2U * 16U);
}

void set_modification_time(const std::string& path, std::time_t when) {
  const std::array<timespec, 2> times{{{when, 0}, {when, 0}}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0);
}

// The mapped file gains or loses line feeds between the load and the line
// pass. The pass reads each byte once, so it has no count of its own to
// disagree with and writes only its own summaries: it ends, and the change
// shows when the file is checked after it, as for any file changed while it
// was read.
struct LineChangeCase {
  const char* name;
  std::string_view written;  // written in place, keeping the size ...
  std::size_t at;            // ... at this offset
  Sharing sharing;
};

class SumOfLineValuesOfAChangedFile : public TempDirTest,
                                      public ::testing::WithParamInterface<LineChangeCase> {};

TEST_P(SumOfLineValuesOfAChangedFile, EndsAndTheChangeFails) {
  constexpr std::size_t kSize = std::size_t{4} << 20;
  std::string text;
  while (text.size() < kSize) text += "12\n";
  const std::string path = write_file("data.txt", text);
  set_modification_time(path, 946684800);
  const std::vector<std::string> table = digit_word_table();
  EXPECT_EXIT(
      {
        const DataFile data = get_data(path);
        if (!data.mapped_from) ::_exit(2);
        const int fd = ::open(path.c_str(), O_WRONLY);
        const std::string_view bytes = GetParam().written;
        if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(GetParam().at)) !=
            static_cast<ssize_t>(bytes.size())) {
          ::_exit(3);
        }
        ::close(fd);
        sum_of_line_values(table, data, GetParam().sharing);
        confirm_unchanged(data);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(101), ::testing::StrEq("failed to parse file\n"));
}

const std::string kLineFeeds(std::size_t{1} << 20, '\n');
const std::string kNoLineFeeds(std::size_t{1} << 20, 'x');

INSTANTIATE_TEST_SUITE_P(
    Changes, SumOfLineValuesOfAChangedFile,
    ::testing::Values(
        LineChangeCase{"MoreLinesOneThread", kLineFeeds, std::size_t{2} << 20, {0, 1}},
        LineChangeCase{"MoreLinesManyThreads", kLineFeeds, std::size_t{2} << 20, {4096, 8}},
        LineChangeCase{"MoreLinesAtTheEnd",
                       kLineFeeds,
                       (std::size_t{4} << 20) - kLineFeeds.size(),
                       {65536, 16}},
        LineChangeCase{"FewerLinesOneThread", kNoLineFeeds, std::size_t{1} << 20, {0, 1}},
        LineChangeCase{"FewerLinesManyThreads", kNoLineFeeds, std::size_t{1} << 20, {4096, 8}},
        LineChangeCase{"MoreLinesManyThreadsWithReads",
                       kLineFeeds,
                       std::size_t{2} << 20,
                       {4096, 8, nullptr, MappedReads::with_reads}},
        LineChangeCase{"FewerLinesManyThreadsWithReads",
                       kNoLineFeeds,
                       std::size_t{1} << 20,
                       {4096, 8, nullptr, MappedReads::with_reads}},
        LineChangeCase{"MoreLinesOneThreadBothTimed",
                       kLineFeeds,
                       std::size_t{2} << 20,
                       {0, 1, nullptr, MappedReads::both_timed}},
        LineChangeCase{"FewerLinesManyThreadsBothTimed",
                       kNoLineFeeds,
                       std::size_t{1} << 20,
                       {4096, 8, nullptr, MappedReads::both_timed}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
