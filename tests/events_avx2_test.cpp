// The steps of the AVX2 event-stream kernel, compiled as its kernel is, each
// against a scalar model of that step: the value bytes of a block's halves,
// their packing into events, the pass over a buffer of events group by
// group, and the UTF-8 check of blocks. The kernel as a whole goes through
// every kernel's tests.

// In this order: every shared header before the set is switched on, and the
// layer and the flow after.
// clang-format off
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "event_stream_models.hpp"
#include "reference_utf8.hpp"
#include "kernels/test_only.hpp"
#include "kernels/begin_avx2.hpp"
#include "kernels/layer_avx2.hpp"
#include "kernels/events_avx2.hpp"
// clang-format on

namespace {

using event_stream_models::kBlock;
using Block = std::array<char, kBlock>;
namespace stream = event_stream_avx2;

Block values_of(const char* bytes) {
  const auto t = stream::stream_tables();
  Block values{};
  for (std::size_t half = 0; half < kBlock; half += stream::kHalf) {
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(values.data() + half),
        stream::half_values(digit_kernel_flow::window_at<stream::Layer>(bytes + half), t));
  }
  return values;
}

// The events of `values` packed at the start of a buffer of `junk` bytes:
// the events, and how many the packing said there were.
template <stream::Packing kPacking>
std::string packed_of(const Block& values, char junk) {
  std::array<char, kBlock + 8> out{};
  out.fill(junk);
  const char* const end = stream::appended<kPacking>(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values.data())),
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values.data() + stream::kHalf)),
      out.data());
  return {out.data(), static_cast<std::size_t>(end - out.data())};
}

// The events through the pass in groups of the sizes given, in turn, as the
// kernel hands them on: each group after the last event of the one before.
LineSummary passed(std::string_view events, const std::vector<std::size_t>& groups) {
  stream::EventBuffer buffer;
  char* const at = buffer.events();
  at[0] = stream::kStart;
  stream::EventSums sums = stream::sums_start();
  stream::EventCarry carry;
  std::size_t from = 0;
  for (std::size_t k = 0; from < events.size() || k == 0; ++k) {
    const std::size_t count = std::min(groups[k % groups.size()], events.size() - from);
    // What the packing leaves past the events, which the pass must not read
    // as events.
    std::fill_n(at + 1, stream::kGroupBlocks * kBlock + stream::kHalf, '\n');
    std::copy_n(events.data() + from, count, at + 1);
    stream::pass_group(buffer, count, sums, carry);
    at[0] = at[count];
    from += count;
  }
  return stream::events_summary(sums, carry, at[0], event_stream_models::open_first_of(events));
}

// The bytes through the UTF-8 check a block at a time, as the kernel reads
// them: its verdict.
bool checked_valid(const std::string& bytes) {
  const stream::Utf8Tables t = stream::utf8_check_tables();
  stream::Utf8Check check{_mm256_setzero_si256(), _mm256_setzero_si256(), false, false};
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    const char* const block = bytes.data() + at;
    stream::check_utf8(block, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + stream::kHalf)),
                       check, t);
  }
  return stream::utf8_verdict(check, bytes, bytes.size());
}

}  // namespace

#include "kernels/end.hpp"

namespace {

using event_stream_models::model_summary;
using event_stream_models::same_lines;

// The kernel with each packing, which share every other step.
struct Packed {
  const char* name;
  LineSummary (*summary)(std::string_view text, std::size_t end);
};
constexpr std::array<Packed, 2> kPackings = {
    {{"extract", summary_avx2_events}, {"shuffle", summary_avx2_events_shuffle}}};

// As the kernel's file is switched on, and the count of set bits that the
// packing places its lanes by.
bool has_avx2_bmi2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

#define SKIP_WITHOUT_AVX2() \
  if (!has_avx2_bmi2()) GTEST_SKIP() << "this processor lacks AVX2, BMI2 or POPCNT"

TEST(EventStreamAvx2, GivesEachOffsetTheValueOfWhatBeginsThere) {
  SKIP_WITHOUT_AVX2();
  for (const std::string& block : event_stream_models::value_blocks()) {
    const Block got = values_of(block.data());
    for (std::size_t j = 0; j < kBlock; ++j) {
      ASSERT_EQ(static_cast<int>(got[j]),
                static_cast<int>(event_stream_models::model_value(block.data(), j)))
          << "offset " << j << " of " << ::testing::PrintToString(block);
    }
  }
}

// Every byte that is no letter, so that a numeral, a line feed or anything
// else begins at each offset of each half.
TEST(EventStreamAvx2, GivesEveryByteThatIsNoLetterItsValue) {
  SKIP_WITHOUT_AVX2();
  for (int byte = 0; byte < 256; ++byte) {
    if (byte >= 'a' && byte <= 'z') continue;
    for (std::size_t at = 0; at < kBlock; ++at) {
      std::string block(event_stream_models::kReadable, 'x');
      block[at] = static_cast<char>(byte);
      const Block got = values_of(block.data());
      ASSERT_EQ(static_cast<int>(got[at]),
                static_cast<int>(event_stream_models::model_value(block.data(), at)))
          << "byte " << byte << " at " << at;
    }
  }
}

// Every pair of bytes before the rest of each word, and with its rest cut
// short: the slot is a hash of the pair, and only the word's own first two
// letters, whole, may make a word of it.
TEST(EventStreamAvx2, FindsAWordAfterItsOwnFirstTwoLettersOnly) {
  SKIP_WITHOUT_AVX2();
  for (const std::string_view word : kDigitWords) {
    for (const std::size_t kept : {word.size(), word.size() - 1}) {
      std::string block(event_stream_models::kReadable, 'x');
      block.replace(2, kept - 2, word.substr(2, kept - 2));
      for (int pair = 0; pair < 0x10000; ++pair) {
        block[0] = static_cast<char>(pair & 0xFF);
        block[1] = static_cast<char>(pair >> 8);
        const Block got = values_of(block.data());
        ASSERT_EQ(static_cast<int>(got[0]),
                  static_cast<int>(event_stream_models::model_value(block.data(), 0)))
            << ::testing::PrintToString(block.substr(0, kept));
      }
    }
  }
}

TEST(EventStreamAvx2, PacksTheEventsDownInOrder) {
  SKIP_WITHOUT_AVX2();
  std::mt19937_64 rng(64);
  for (int n = 0; n < 20000; ++n) {
    // From no event to every byte one, in between at every density, and
    // events in one half only.
    const auto density = static_cast<unsigned>(n % 66);
    Block values = event_stream_models::events_at_density(rng, density);
    if (n % 5 == 1)
      std::fill_n(values.begin() + (n % 2 == 0 ? 0 : stream::kHalf), stream::kHalf, 0);
    std::string want;
    for (const char byte : values) {
      if (byte != 0) want += byte;
    }
    ASSERT_EQ(packed_of<stream::Packing::extract>(values, 'j'), want) << "density " << density;
    ASSERT_EQ(packed_of<stream::Packing::shuffle>(values, 'j'), want) << "density " << density;
  }
}

// Streams of every density of line feeds, cut into groups of every size
// from none to a full buffer, so that lines begin and end at, before and
// after each group's edges, and the head and the tail reach across many
// groups or none.
TEST(EventStreamAvx2, PassesOverEventsAsTheLinesOfTheStreamSay) {
  SKIP_WITHOUT_AVX2();
  constexpr std::size_t kFull = stream::kGroupBlocks * kBlock;
  std::mt19937_64 rng(2027);
  for (int n = 0; n < 20000; ++n) {
    const auto feed_share = static_cast<unsigned>(n % 17);  // in sixteenths
    std::string events(n % 50 == 0 ? rng() % (3 * kFull) : rng() % 300, '0');
    for (char& event : events) {
      event = rng() % 16 < feed_share ? '\n' : static_cast<char>('0' + rng() % 10);
    }
    const std::vector<std::size_t> groups =
        n % 3 == 0 ? std::vector<std::size_t>{kFull}
                   : std::vector<std::size_t>{rng() % 70, 1 + rng() % 40, rng() % 3, kFull};
    const LineSummary got = passed(events, groups);
    const LineSummary want = model_summary(events);
    ASSERT_TRUE(same_lines(got, want)) << ::testing::PrintToString(events);
  }
}

// Sequences of every length, valid, cut short, overlong, surrogates and past
// U+10FFFF, with ASCII between, so that each reaches across the halves' and
// the blocks' edges; the check's verdict is the reference's.
TEST(EventStreamAvx2, ChecksUtf8AsTheReferenceDoes) {
  SKIP_WITHOUT_AVX2();
  static constexpr std::array<std::string_view, 16> kPieces = {"a",
                                                               "\n",
                                                               "\xc3\xa9",
                                                               "\xe2\x82\xac",
                                                               "\xf0\x9f\x98\x80",
                                                               "\xc3",
                                                               "\xe2\x82",
                                                               "\x80",
                                                               "\xc0\xaf",
                                                               "\xe0\x80\xaf",
                                                               "\xed\xa0\x80",
                                                               "\xf4\x90\x80\x80",
                                                               "\xf0\x80\x80\xaf",
                                                               "\xff",
                                                               "\xf0\x9f\x98",
                                                               "\xf0\x9f"};
  std::mt19937_64 rng(8);
  for (int n = 0; n < 30000; ++n) {
    std::string bytes;
    const std::size_t blocks = 1 + rng() % 4;
    // Mostly whole characters, so that a single error decides the verdict.
    while (bytes.size() < blocks * kBlock) {
      const std::size_t piece = rng() % 8 == 0 ? rng() % kPieces.size() : rng() % 5;
      bytes.append(kPieces[piece]);
    }
    bytes.resize(blocks * kBlock);
    ASSERT_EQ(checked_valid(bytes), reference_is_valid_utf8(bytes))
        << ::testing::PrintToString(bytes);
  }
  // Each piece alone in ASCII, at every place across a half's edge and a
  // block's, with the blocks after it ASCII only: those the check may skip.
  for (const std::string_view piece : kPieces) {
    for (std::size_t at = 0; at + piece.size() <= 2 * kBlock; ++at) {
      std::string bytes(3 * kBlock, 'a');
      bytes.replace(at, piece.size(), piece);
      ASSERT_EQ(checked_valid(bytes), reference_is_valid_utf8(bytes))
          << ::testing::PrintToString(piece) << " at " << at;
    }
  }
}

// The whole kernel against the scalar one where the buffer of events is
// handed to the pass and where a group's blocks are checked as UTF-8 or
// not: a piece at and beside every edge of a group of blocks, in text with
// an event in every few bytes and in text with hardly any, both ASCII but
// for the piece, so that a character cut short at a group's end leaves the
// next group nothing but the open sequence to check; cut at, just before
// and just after the piece.
TEST(EventStreamAvx2, SumsAtTheEdgesOfGroupsAsTheScalarKernelDoes) {
  SKIP_WITHOUT_AVX2();
  constexpr std::size_t kGroup = stream::kGroupBlocks * kBlock;
  static constexpr std::array<std::string_view, 9> kPieces = {
      "7", "\n", "\n\n", "eightwo", "one\n", "\n4", "nine", "\xc3\xa9", "\xe2\x82"};
  std::string dense;
  while (dense.size() < 3 * kGroup + 64) dense += "3x\nab5\n\nsix\n";
  std::string sparse(3 * kGroup + 64, 'x');
  for (std::size_t at = 500; at < sparse.size(); at += 1500) sparse[at] = '\n';
  for (const std::string& background : {dense, sparse}) {
    for (const std::size_t edge : {kGroup, 2 * kGroup}) {
      for (std::size_t at = edge - 9; at <= edge + 9; ++at) {
        for (const std::string_view piece : kPieces) {
          std::string text = background;
          text.replace(at, piece.size(), piece);
          for (const std::size_t end : {at, at + 1, at + piece.size(), text.size()}) {
            const LineSummary want = summary_scalar(text, end);
            for (const Packed& packed : kPackings) {
              const LineSummary got = packed.summary(text, end);
              ASSERT_TRUE(same_lines(got, want))
                  << packed.name << ": " << ::testing::PrintToString(piece) << " at " << at
                  << ", end " << end;
              ASSERT_EQ(got.ascii, want.ascii) << packed.name << ": " << at << ", end " << end;
              ASSERT_TRUE(got.validated);
              ASSERT_EQ(got.valid, reference_is_valid_utf8(std::string_view(text).substr(0, end)))
                  << packed.name << ": " << ::testing::PrintToString(piece) << " at " << at
                  << ", end " << end;
            }
          }
        }
      }
    }
  }
}

// A lead left open by a group's last block makes the next group's blocks
// due even where they are ASCII: the group is checked for the sequence it
// goes on with, not only for its own bytes. Each lead of 2, 3 or 4 bytes,
// cut at a group's end, is followed by ASCII with the stretch ending at a
// block's edge (nothing left for the last bytes' copy, which would check it
// anyway), or by the rest of its character a block or a group later.
TEST(EventStreamAvx2, ChecksTheGroupAfterOneThatLeftASequenceOpen) {
  SKIP_WITHOUT_AVX2();
  constexpr std::size_t kGroup = stream::kGroupBlocks * kBlock;
  struct Case {
    std::string_view lead;
    std::string_view rest;
  };
  static constexpr std::array<Case, 6> kCases = {{{"\xc3", "\xa9"},
                                                  {"\xe2", "\x82\xac"},
                                                  {"\xe2\x82", "\xac"},
                                                  {"\xf0", "\x9f\x98\x80"},
                                                  {"\xf0\x9f", "\x98\x80"},
                                                  {"\xf0\x9f\x98", "\x80"}}};
  for (const Case& c : kCases) {
    for (const std::size_t edge : {kGroup, 2 * kGroup}) {
      std::string text(edge + 2 * kGroup, 'a');
      text.replace(edge - c.lead.size(), c.lead.size(), c.lead);
      // The reference's verdict, which is never valid here, and the kernel's.
      const auto verdicts = [&](const std::string& bytes, std::size_t end) {
        const LineSummary got = summary_avx2_events(bytes, end);
        EXPECT_FALSE(got.ascii);
        const bool want = reference_is_valid_utf8(std::string_view(bytes).substr(0, end));
        EXPECT_FALSE(want);
        return std::pair{got.valid, want};
      };
      for (const std::size_t end : {edge + kBlock, edge + 2 * kBlock, text.size()}) {
        const auto [got, want] = verdicts(text, end);
        EXPECT_EQ(got, want) << ::testing::PrintToString(c.lead) << " then ASCII, edge " << edge
                             << ", end " << end;
      }
      for (const std::size_t later : {kBlock, kGroup}) {
        std::string cut = text;
        cut.replace(edge + later, c.rest.size(), c.rest);
        const auto [got, want] = verdicts(cut, cut.size());
        EXPECT_EQ(got, want) << ::testing::PrintToString(c.lead) << " then its rest " << later
                             << " bytes later, edge " << edge;
      }
    }
  }
}

}  // namespace
