#include "utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "emulator.hpp"
#include "kernels/choice.hpp"
#include "reference_utf8.hpp"
#include "supported_kernels.hpp"

namespace {

using namespace std::string_view_literals;

// The kernels this processor runs that validate the bytes as they read
// them, and say so in every summary.
const std::vector<DigitKernel>& validating_kernels() {
  static const std::vector<DigitKernel> kernels = [] {
    std::vector<DigitKernel> validating;
    for (const DigitKernel& kernel : supported_kernels()) {
      if (kernel.summary("\xc3\xa9", 2).validated) validating.push_back(kernel);
    }
    return validating;
  }();
  return kernels;
}

// Each validating kernel's verdict on the first `end` bytes of `text`, with
// the bytes after them read on into for words, against `valid`. Empty when
// all agree, else the names of those that do not.
std::string kernels_disagreeing(std::string_view text, std::size_t end, bool valid) {
  std::string disagreeing;
  for (const DigitKernel& kernel : validating_kernels()) {
    const LineSummary summary = kernel.summary(text, end);
    if (!summary.validated || summary.valid != valid) disagreeing += std::string(kernel.name) + " ";
  }
  return disagreeing;
}

// The code points of the sample the exhaustive tables take for the kernels
// this build tests on a sample (under a sanitizer or an emulator, where all
// of them take minutes): the edges of the encodings' ranges, one in 67, and
// those at either end of a range of the last byte. Under an emulator, where
// the program's own kernels take the sample too and that one took 40 s a
// table (s390x), the edges and one in 509.
bool code_point_in_sample(std::uint32_t code_point) {
  static constexpr std::uint32_t kEdges[] = {0x7F,   0x80,   0x7FF,  0x800,   0xD7FF,   0xD800,
                                             0xDFFF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF, 0x110000};
  if (std::find(std::begin(kEdges), std::end(kEdges), code_point) != std::end(kEdges)) return true;
  if (kUnderEmulator) return code_point % 509 == 0;
  const std::uint32_t last_byte = code_point & 0x3F;
  return last_byte == 0 || last_byte == 0x3F || code_point % 67 == 0;
}

// Encodes `code_point` in `length` bytes, overlong if `length` is more than it
// needs; any value up to 0x1FFFFF fits in four bytes.
std::string encode(std::uint32_t code_point, int length) {
  // The lead carries the top bits and the following bytes six bits apiece: 0x20AC in three bytes
  // gives E2 82 AC. Asking for more bytes than needed pads with zero bits, so 0 in two bytes gives
  // C0 80.
  std::string out;
  switch (length) {
    case 1:
      out += static_cast<char>(code_point);
      break;
    case 2:
      out += static_cast<char>(0xC0 | (code_point >> 6));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
      break;
    case 3:
      out += static_cast<char>(0xE0 | (code_point >> 12));
      out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
      break;
    default:
      // 0x1FFFFF >> 18 is 7, so the lead stays within F0 to F7.
      out += static_cast<char>(0xF0 | (code_point >> 18));
      out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
      break;
  }
  return out;
}

// The exhaustive tables: every scalar value in its shortest form, every
// overlong form, every surrogate and value above the last, and each byte
// that can never begin a sequence.
enum class Table { kShortest, kOverlong, kOutOfRange, kNeverLeads };

// One case of a table: its bytes, their verdict, and whether the sample that
// some builds take (`code_point_in_sample`) keeps it.
struct TableCase {
  std::string bytes;
  bool valid;
  bool in_sample;
};

// Calls `visit` on each case of `table` in order, until it returns false.
template <typename Visit>
void for_each_case(Table table, Visit visit) {
  const auto of = [](std::uint32_t cp, int length, bool valid) {
    return TableCase{encode(cp, length), valid, code_point_in_sample(cp)};
  };
  switch (table) {
    case Table::kShortest:
      for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (!is_surrogate(cp) && !visit(of(cp, shortest_utf8_length(cp), true))) return;
      }
      return;
    case Table::kOverlong:
      for (std::uint32_t cp = 0; cp < 0x10000; ++cp) {
        for (int length = shortest_utf8_length(cp) + 1; length <= 4; ++length) {
          if (!visit(of(cp, length, false))) return;
        }
      }
      return;
    case Table::kOutOfRange:
      for (std::uint32_t cp = 0xD800; cp <= 0xDFFF; ++cp) {
        if (!visit(of(cp, 3, false))) return;
      }
      for (std::uint32_t cp = 0x110000; cp <= 0x1FFFFF; ++cp) {
        if (!visit(of(cp, 4, false))) return;
      }
      return;
    case Table::kNeverLeads:
      for (int byte : {0xC0, 0xC1, 0xF5, 0xF6, 0xF7, 0xF8, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF}) {
        for (std::string_view tail : {""sv, "\x80"sv, "\x80\x80"sv, "\x80\x80\x80"sv, "a"sv}) {
          std::string text(1, static_cast<char>(byte));
          text.append(tail);
          if (!visit(TableCase{text, false, true})) return;
        }
      }
      return;
  }
}

// The scalar validator on every case of `table`; "" when it agrees.
std::string scalar_disagreeing(Table table) {
  std::string disagreeing;
  for_each_case(table, [&](const TableCase& c) {
    if (is_valid_utf8(c.bytes) != c.valid) disagreeing = ::testing::PrintToString(c.bytes);
    return disagreeing.empty();
  });
  return disagreeing;
}

TEST(Utf8Exhaustive, AcceptsEveryScalarValueInItsShortestForm) {
  EXPECT_EQ(scalar_disagreeing(Table::kShortest), "");
}

TEST(Utf8Exhaustive, RejectsEveryOverlongForm) {
  EXPECT_EQ(scalar_disagreeing(Table::kOverlong), "");
}

TEST(Utf8Exhaustive, RejectsSurrogatesAndValuesAboveTheLast) {
  EXPECT_EQ(scalar_disagreeing(Table::kOutOfRange), "");
}

TEST(Utf8Exhaustive, RejectsBytesThatCanNeverBeginASequence) {
  EXPECT_EQ(scalar_disagreeing(Table::kNeverLeads), "");
}

// Each validating kernel takes each table as a test of its own, so that they
// run side by side: all the kernels through one table took 40 s.
class Utf8ExhaustiveThroughKernel
    : public ::testing::TestWithParam<std::tuple<Table, DigitKernel>> {
 protected:
  void SetUp() override {
    const DigitKernel& kernel = std::get<1>(GetParam());
    if (!kernel.supported()) {
      GTEST_SKIP() << "this processor lacks the instruction set of the " << kernel.name
                   << " kernel";
    }
    if (!kernel.summary("\xc3\xa9", 2).validated) {
      GTEST_SKIP() << "the " << kernel.name << " kernel leaves validation to the pass";
    }
  }
};

TEST_P(Utf8ExhaustiveThroughKernel, GivesTheScalarVerdict) {
  const Table table = std::get<0>(GetParam());
  const DigitKernel& kernel = std::get<1>(GetParam());
  // The sampled builds and the emulators take the sample, where the whole
  // table takes minutes.
  const bool whole = !sampled(kernel) && !kUnderEmulator;
  std::string disagreeing;
  for_each_case(table, [&](const TableCase& c) {
    if (!whole && !c.in_sample) return true;
    // At the start of a stretch and across the edge of its first block of
    // 64, where each whole block is read as one.
    for (const std::size_t at : {std::size_t{0}, std::size_t{62}}) {
      std::string text(at, 'a');
      text.append(c.bytes);
      text.resize(std::max<std::size_t>(text.size(), 140), 'b');
      const LineSummary summary = kernel.summary(text, text.size());
      if (!summary.validated || summary.valid != c.valid) {
        disagreeing = ::testing::PrintToString(c.bytes) + " at " + std::to_string(at);
      }
    }
    return disagreeing.empty();
  });
  EXPECT_EQ(disagreeing, "");
}

std::string table_and_kernel(
    const ::testing::TestParamInfo<Utf8ExhaustiveThroughKernel::ParamType>& info) {
  static constexpr const char* kTables[] = {"Shortest", "Overlong", "OutOfRange", "NeverLeads"};
  return std::string(kTables[static_cast<int>(std::get<0>(info.param))]) + "_" +
         std::string(std::get<1>(info.param).name);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Utf8ExhaustiveThroughKernel,
                         ::testing::Combine(::testing::Values(Table::kShortest, Table::kOverlong,
                                                              Table::kOutOfRange,
                                                              Table::kNeverLeads),
                                            ::testing::ValuesIn(every_digit_kernel())),
                         table_and_kernel);

// The view keeps its own length, which lets the one-byte NUL vector, written with the sv suffix,
// be more than an empty string.
struct Vector {
  std::string_view bytes;
  bool valid;
};

// Each vector is embedded at every offset of ASCII padding, in heap blocks of
// every exact length up to 64 bytes (four of the validator's 16-byte blocks):
// the address sanitizer then sees any read past either end.
class Utf8Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Utf8Vectors, GiveTheSameVerdictAtEveryPositionOfAnExactBuffer) {
  const Vector& v = GetParam();
  for (std::size_t size = v.bytes.size(); size <= 64; ++size) {
    const std::size_t padding = size - v.bytes.size();
    for (std::size_t at = 0; at <= padding; ++at) {
      const auto buffer = std::make_unique<char[]>(size);
      std::string text(at, 'a');
      text.append(v.bytes);
      text.append(padding - at, 'b');
      text.copy(buffer.get(), size);
      ASSERT_EQ(is_valid_utf8({buffer.get(), size}), v.valid) << "at " << at << " of " << size;
    }
  }
  // Through the kernels that validate, at every place of stretches that
  // take up to two of their blocks and the bytes a word is read on into,
  // alone and with bytes after them that no verdict may take in.
  for (const std::size_t size : {v.bytes.size(), std::size_t{64}, std::size_t{68}, std::size_t{69},
                                 std::size_t{131}, std::size_t{132}, std::size_t{140}}) {
    if (size < v.bytes.size()) continue;
    for (std::size_t at = 0; at + v.bytes.size() <= size; ++at) {
      std::string text(at, 'a');
      text.append(v.bytes);
      text.resize(size, 'b');
      ASSERT_EQ(kernels_disagreeing(text, size, v.valid), "") << "at " << at << " of " << size;
      ASSERT_EQ(kernels_disagreeing(text + "\x80", size, v.valid), "") << "at " << at;
      ASSERT_EQ(kernels_disagreeing(text + "a\xc3", size, v.valid), "") << "at " << at;
    }
  }
}

// Largely the edges of the allowed ranges: U+0080 and U+07FF for two bytes, U+0800 and U+FFFF for
// three, U+D7FF and U+E000 on either side of the surrogates, U+10000 and U+10FFFF for four.
INSTANTIATE_TEST_SUITE_P(
    Valid, Utf8Vectors,
    ::testing::Values(Vector{"", true}, Vector{"\0"sv, true}, Vector{"\x7f", true},
                      Vector{"\xc2\x80", true}, Vector{"\xdf\xbf", true},
                      Vector{"\xe0\xa0\x80", true}, Vector{"\xed\x9f\xbf", true},
                      Vector{"\xee\x80\x80", true}, Vector{"\xef\xbf\xbf", true},
                      Vector{"\xef\xbb\xbf", true}, Vector{"\xf0\x90\x80\x80", true},
                      Vector{"\xf4\x8f\xbf\xbf", true},
                      Vector{"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true}));

// The smallest and largest value wrongly written at each length: C1 BF is U+007F, E0 9F BF is
// U+07FF and F0 8F BF BF is U+FFFF.
INSTANTIATE_TEST_SUITE_P(Overlong, Utf8Vectors,
                         ::testing::Values(Vector{"\xc0\x80", false}, Vector{"\xc1\xbf", false},
                                           Vector{"\xe0\x80\x80", false},
                                           Vector{"\xe0\x9f\xbf", false},
                                           Vector{"\xf0\x80\x80\x80", false},
                                           Vector{"\xf0\x8f\xbf\xbf", false}));

// ED A0 80 and ED BF BF are the first and last surrogate, and F4 90 80 80 is U+110000, one past
// the last code point.
INSTANTIATE_TEST_SUITE_P(OutOfRange, Utf8Vectors,
                         ::testing::Values(Vector{"\xed\xa0\x80", false},
                                           Vector{"\xed\xbf\xbf", false},
                                           Vector{"\xf4\x90\x80\x80", false},
                                           Vector{"\xf5\x80\x80\x80", false}, Vector{"\xff", false},
                                           Vector{"\xfe", false}));

INSTANTIATE_TEST_SUITE_P(Truncated, Utf8Vectors,
                         ::testing::Values(Vector{"\xc3", false}, Vector{"\xe2\x82", false},
                                           Vector{"\xe2", false}, Vector{"\xf0\x9f\x98", false},
                                           Vector{"\xf0\x9f", false}, Vector{"\xf0", false},
                                           Vector{"\xf4\x8f\xbf", false}));

// Covers a continuation byte with no lead, an ASCII byte or another lead where a continuation is
// due, and one continuation too many after a complete character.
INSTANTIATE_TEST_SUITE_P(
    BadContinuation, Utf8Vectors,
    ::testing::Values(Vector{"\x80", false}, Vector{"\xbf", false}, Vector{"\x80\x80", false},
                      Vector{"\xc3\x41", false}, Vector{"\xc3\xc3\xa9", false},
                      Vector{"\xe2\x41\xac", false}, Vector{"\xe2\x82\x41", false},
                      Vector{"\xf0\x9f\x41\x80", false}, Vector{"\xf0\x9f\x98\x41", false},
                      Vector{"\xf0\x9f\x98\xc0", false}, Vector{"\xc3\xa9\xa9", false}));

TEST(Utf8Differential, AgreesWithASimpleDecoderOnRandomText) {
  static constexpr std::string_view kPieces[] = {"a",
                                                 "0123456789abcdef",
                                                 "\xc3\xa9",
                                                 "\xe2\x82\xac",
                                                 "\xf0\x9f\x98\x80",
                                                 "\xed\x9f\xbf",
                                                 "\xf4\x8f\xbf\xbf",
                                                 "\x80",
                                                 "\xc3",
                                                 "\xe2\x82",
                                                 "\xf0\x9f\x98",
                                                 "\xed\xa0\x80",
                                                 "\xc0\xaf",
                                                 "\xf4\x90\x80\x80",
                                                 "\xff",
                                                 "\n"};
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::size_t> count(0, 24);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::bernoulli_distribution raw_byte(0.05);
  for (int n = 0; n < 100000; ++n) {
    std::string text;
    for (std::size_t k = count(rng); k > 0; --k) {
      if (raw_byte(rng)) {
        text += static_cast<char>(byte(rng));
      } else {
        text.append(kPieces[piece(rng)]);
      }
    }
    const bool valid = reference_is_valid_utf8(text);
    ASSERT_EQ(is_valid_utf8(text), valid) << ::testing::PrintToString(text);
    // The kernels on this text, on it four times over (across their blocks'
    // edges), and on its first part, cut anywhere, with the rest after it;
    // under an emulator on every 25th text, where all of them took 110 s
    // (s390x).
    if (validating_kernels().empty() || (kUnderEmulator && n % 25 != 0)) continue;
    ASSERT_EQ(kernels_disagreeing(text, text.size(), valid), "") << ::testing::PrintToString(text);
    const std::string four = text + text + text + text;
    ASSERT_EQ(kernels_disagreeing(four, four.size(), reference_is_valid_utf8(four)), "")
        << ::testing::PrintToString(text);
    const std::size_t cut = four.empty() ? 0 : rng() % four.size();
    ASSERT_EQ(kernels_disagreeing(four, cut, reference_is_valid_utf8(four.substr(0, cut))), "")
        << ::testing::PrintToString(text) << " cut at " << cut;
  }
}

// What a reader may wait on: the last bytes begin a sequence only if they are
// a proper prefix of the encoding of some code point. Every proper prefix,
// from all 1,112,064 scalar values, against every ending of one or two bytes
// and every three-byte ending that starts with a four-byte lead.
TEST(OpenSequenceLength, WaitsOnlyForBytesThatCanStillBeCompleted) {
  std::set<std::string> prefixes;
  // Starts at 0x80 because a one-byte character has no proper prefix.
  for (std::uint32_t code_point = 0x80; code_point <= 0x10FFFF; ++code_point) {
    // Without this skip ED A0 would enter the set and count as an ending worth waiting for.
    if (code_point >= 0xD800 && code_point <= 0xDFFF) continue;
    const int length = code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
    const std::string bytes = encode(code_point, length);
    for (int k = 1; k < length; ++k) prefixes.insert(bytes.substr(0, static_cast<std::size_t>(k)));
  }
  const auto expected = [&prefixes](const std::string& text) {
    // Three bytes is the longest proper prefix, that of a four-byte character. At most one length
    // can match, since a prefix begins with a lead byte and holds continuation bytes after it.
    for (std::size_t k = std::min<std::size_t>(3, text.size()); k > 0; --k) {
      if (prefixes.contains(text.substr(text.size() - k))) return k;
    }
    return std::size_t{0};
  };
  const auto check = [&](const std::string& ending) {
    const std::string text = "a" + ending;
    // A failed ASSERT returns from this lambda alone, so the loops below go on to the remaining
    // endings.
    ASSERT_EQ(open_sequence_length(text), expected(text)) << ::testing::PrintToString(ending);
  };
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) check({static_cast<char>(a), static_cast<char>(b)});
  }
  // Three open bytes need a four-byte lead. The second byte decides too: F0 80 is already overlong
  // and F4 90 already too large, so neither may be waited on.
  for (int lead = 0xF0; lead <= 0xF4; ++lead) {
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256; ++c) {
        check({static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c)});
      }
    }
  }
  EXPECT_EQ(open_sequence_length(""), 0U);
  EXPECT_EQ(open_sequence_length("\xe2\x82"), 2U);  // no byte before it
}

// `at` is the proposed cut, from 0 up to and including the size, and `start` is where it has to
// land.
struct CutCase {
  std::string_view bytes;
  std::size_t at;
  std::size_t start;
};

class CharacterStart : public ::testing::TestWithParam<CutCase> {};

// Back to the lead byte of a character that `at` would split, never further.
TEST_P(CharacterStart, NeverSplitsACharacter) {
  EXPECT_EQ(character_start(GetParam().bytes, GetParam().at), GetParam().start);
}

// In a E2 82 AC, cuts at 2 and 3 both fall inside the character and move back to 1. A cut at 4 in
// F0 9F 98 80 b is already a boundary and stays. The literal is split before b because \x80b would
// be read as one hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cuts, CharacterStart,
    ::testing::Values(CutCase{"abc", 1, 1}, CutCase{"abc", 3, 3}, CutCase{"", 0, 0},
                      CutCase{"a\xe2\x82\xac", 2, 1}, CutCase{"a\xe2\x82\xac", 3, 1},
                      CutCase{"\xe2\x82\xac", 2, 0},
                      CutCase{"\xf0\x9f\x98\x80"
                              "b",
                              3, 0},
                      CutCase{"\xf0\x9f\x98\x80"
                              "b",
                              4, 4},
                      // Four continuation bytes: no boundary near, `at` itself.
                      CutCase{"a\x80\x80\x80\x80", 4, 4}));

// Pieces whose ends are found apart, each from its own nominal cut, must not
// overlap: the place never moves back as the cut moves on, whatever the bytes.
TEST(CharacterStartOrder, NeverDecreasesAsTheCutMovesOn) {
  // ASCII, a continuation byte, a three-byte lead and a four-byte lead.
  constexpr std::array<char, 4> kKinds{'a', '\x80', '\xe2', '\xf0'};
  constexpr std::size_t kLength = 7;
  std::string text(kLength, 'a');
  // Two bits of `code` choose the kind at one position, giving 4^7 = 16384 texts. Code 6 is binary
  // 0110, so text[0] is E2, text[1] is 80 and the rest are 'a'.
  for (std::size_t code = 0; code < (std::size_t{1} << (2 * kLength)); ++code) {
    for (std::size_t i = 0; i < kLength; ++i) text[i] = kKinds[(code >> (2 * i)) & 3];
    // Comparing neighbouring cuts is enough, as order carries over from one to the next; at + 1
    // reaches the end of the text.
    for (std::size_t at = 0; at < kLength; ++at) {
      ASSERT_LE(character_start(text, at), character_start(text, at + 1))
          << ::testing::PrintToString(text) << " at " << at;
    }
  }
}

}  // namespace
