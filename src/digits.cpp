#include "digits.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__SSE2__) && !defined(DIGIT_TOTAL_PORTABLE)
#include <emmintrin.h>
#define DIGIT_TOTAL_SSE2 1
#endif

namespace {

constexpr std::array<std::string_view, 10> kDigitWords = {
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
};

bool is_numeral(char byte) { return static_cast<unsigned char>(byte - '0') < 10; }

// ---------------------------------------------------------------------------
// The fast path, for the table of the ten digit words itself: the words are
// known at compile time, so only numerals and the seven letters that begin a
// digit word need a closer look.

// Byte-wise equality of N bytes as one or two integer comparisons; the library
// call that memcmp would otherwise become costs more than the comparison.
template <std::size_t N>
[[gnu::always_inline]] inline bool equal_bytes(const char* a, const char* b) {
  static_assert(N >= 1 && N <= 8);
  if constexpr (N == 8 || N == 4 || N == 2 || N == 1) {
    using Word = std::conditional_t<
        N == 8, std::uint64_t,
        std::conditional_t<N == 4, std::uint32_t,
                           std::conditional_t<N == 2, std::uint16_t, std::uint8_t>>>;
    Word x = 0;
    Word y = 0;
    std::memcpy(&x, a, N);
    std::memcpy(&y, b, N);
    return x == y;
  } else {
    constexpr std::size_t kHead = N > 4 ? 4 : 2;
    return equal_bytes<kHead>(a, b) && equal_bytes<N - kHead>(a + kHead, b + kHead);
  }
}

// True when `table` is exactly the ten digit words in digit order. A search
// is handed the table every time, so this is checked on every call; with the
// lengths known, each comparison is a couple of loads.
template <std::size_t... K>
bool is_digit_word_table(const std::vector<std::string>& table, std::index_sequence<K...> /*words*/) {
  return table.size() == kDigitWords.size() &&
         ((table[K].size() == kDigitWords[K].size() &&
           equal_bytes<kDigitWords[K].size()>(table[K].data(), kDigitWords[K].data())) &&
          ...);
}

bool is_digit_word_table(const std::vector<std::string>& table) {
  return is_digit_word_table(table, std::make_index_sequence<kDigitWords.size()>());
}

template <std::size_t K>
[[gnu::always_inline]] inline bool digit_word_at(std::string_view line, std::size_t offset) {
  constexpr std::string_view word = kDigitWords[K];
  return line.size() - offset >= word.size() &&
         equal_bytes<word.size()>(line.data() + offset, word.data());
}

// The digit character of the digit word that starts at `offset`, or 0.
[[gnu::always_inline]] inline char digit_word_digit_at(std::string_view line, std::size_t offset) {
  switch (line[offset]) {
    case 'z':
      return digit_word_at<0>(line, offset) ? '0' : 0;
    case 'o':
      return digit_word_at<1>(line, offset) ? '1' : 0;
    case 't':
      if (digit_word_at<2>(line, offset)) return '2';
      return digit_word_at<3>(line, offset) ? '3' : 0;
    case 'f':
      if (digit_word_at<4>(line, offset)) return '4';
      return digit_word_at<5>(line, offset) ? '5' : 0;
    case 's':
      if (digit_word_at<6>(line, offset)) return '6';
      return digit_word_at<7>(line, offset) ? '7' : 0;
    case 'e':
      return digit_word_at<8>(line, offset) ? '8' : 0;
    case 'n':
      return digit_word_at<9>(line, offset) ? '9' : 0;
    default:
      return 0;
  }
}

// The digit that a numeral or a digit word starting at `offset` stands for, or 0.
[[gnu::always_inline]] inline char digit_at(std::string_view line, std::size_t offset) {
  const char byte = line[offset];
  return is_numeral(byte) ? byte : digit_word_digit_at(line, offset);
}

constexpr std::size_t kBlock = 16;

// Bit j is set when byte j of the block may begin a digit: a numeral or one of
// the letters z o t f s e n. Classifying a block at once spares a branch, and
// its misprediction, on every byte of text.
#if defined(DIGIT_TOTAL_SSE2)
[[gnu::always_inline]] inline unsigned candidates(const char* block) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i numeral = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset);
  const __m128i letter =
      _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('z')),
                                             _mm_cmpeq_epi8(bytes, _mm_set1_epi8('o'))),
                                _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('t')),
                                             _mm_cmpeq_epi8(bytes, _mm_set1_epi8('f')))),
                   _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('s')),
                                             _mm_cmpeq_epi8(bytes, _mm_set1_epi8('e'))),
                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('n'))));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(numeral, letter)));
}
#else
constexpr std::array<bool, 256> kMayBeginDigit = [] {
  std::array<bool, 256> table{};
  for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = true;
  for (const std::string_view word : kDigitWords) table[static_cast<unsigned char>(word[0])] = true;
  return table;
}();

[[gnu::always_inline]] inline unsigned candidates(const char* block) {
  unsigned mask = 0;
  for (std::size_t j = 0; j < kBlock; ++j) {
    mask |= static_cast<unsigned>(kMayBeginDigit[static_cast<unsigned char>(block[j])]) << j;
  }
  return mask;
}
#endif

// The candidates among `line[from, from + count)`, count below a whole block:
// the bytes are copied into a zero-filled block, and zero begins no digit.
unsigned partial_candidates(std::string_view line, std::size_t from, std::size_t count) {
  std::array<char, kBlock> block{};
  std::memcpy(block.data(), line.data() + from, count);
  return candidates(block.data());
}

char first_digit_of_digit_words(std::string_view line) {
  std::size_t base = 0;
  for (; base + kBlock <= line.size(); base += kBlock) {
    for (unsigned mask = candidates(line.data() + base); mask != 0; mask &= mask - 1) {
      const char digit = digit_at(line, base + static_cast<std::size_t>(__builtin_ctz(mask)));
      if (digit != 0) return digit;
    }
  }
  for (unsigned mask = partial_candidates(line, base, line.size() - base); mask != 0;
       mask &= mask - 1) {
    const char digit = digit_at(line, base + static_cast<std::size_t>(__builtin_ctz(mask)));
    if (digit != 0) return digit;
  }
  return '0';
}

// From the end backwards; a word found in a block may run past the block, which
// digit_at allows for, and a block is left only when nothing in it begins a digit.
char last_digit_of_digit_words(std::string_view line) {
  constexpr int kTopBit = 31;
  std::size_t end = line.size();
  for (; end >= kBlock; end -= kBlock) {
    const std::size_t base = end - kBlock;
    for (unsigned mask = candidates(line.data() + base); mask != 0;
         mask &= ~(1U << (kTopBit - __builtin_clz(mask)))) {
      const char digit =
          digit_at(line, base + static_cast<std::size_t>(kTopBit - __builtin_clz(mask)));
      if (digit != 0) return digit;
    }
  }
  for (unsigned mask = partial_candidates(line, 0, end); mask != 0;
       mask &= ~(1U << (kTopBit - __builtin_clz(mask)))) {
    const char digit = digit_at(line, static_cast<std::size_t>(kTopBit - __builtin_clz(mask)));
    if (digit != 0) return digit;
  }
  return '0';
}

// ---------------------------------------------------------------------------
// Any other table: the same single scan from each end, checking every word of
// the table where it could start. Slower, and exact for any words at all,
// including repeated, unknown and empty ones.

bool word_at(std::string_view line, std::size_t offset, const std::string& word) {
  return line.size() - offset >= word.size() &&
         std::memcmp(line.data() + offset, word.data(), word.size()) == 0;
}

constexpr std::size_t kNoWord = static_cast<std::size_t>(-1);

// The table entry that the design's word phase would keep for a word starting
// at `offset`: among several matches there, the earliest entry when looking for
// the first digit and the latest when looking for the last.
std::size_t first_word_at(const std::vector<std::string>& table, std::string_view line,
                          std::size_t offset) {
  for (std::size_t k = 0; k < table.size(); ++k) {
    if (word_at(line, offset, table[k])) return k;
  }
  return kNoWord;
}

std::size_t last_word_at(const std::vector<std::string>& table, std::string_view line,
                         std::size_t offset) {
  for (std::size_t k = table.size(); k-- > 0;) {
    if (word_at(line, offset, table[k])) return k;
  }
  return kNoWord;
}

// The earliest offset holding a numeral or the start of a word decides, which is
// what comparing every word's first occurrence with the first numeral amounts to.
char first_digit_of_any_table(const std::vector<std::string>& table, std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const bool numeral = is_numeral(line[i]);
    const std::size_t word = first_word_at(table, line, i);
    if (word != kNoWord) {
      // A word and a numeral at one offset tie, and a tie counts as no digit.
      return numeral ? '0' : get_digit_from_str(table[word]);
    }
    if (numeral) return line[i];
  }
  return '0';
}

// A word wins a tie with a numeral here, and the scan starts at the line's end
// itself, where only an empty word can begin.
char last_digit_of_any_table(const std::vector<std::string>& table, std::string_view line) {
  for (std::size_t i = line.size() + 1; i-- > 0;) {
    const std::size_t word = last_word_at(table, line, i);
    if (word != kNoWord) return get_digit_from_str(table[word]);
    if (i < line.size() && is_numeral(line[i])) return line[i];
  }
  return '0';
}

}  // namespace

std::vector<std::string> digit_word_table() { return {kDigitWords.begin(), kDigitWords.end()}; }

char get_digit_from_str(std::string_view text) {
  for (std::size_t digit = 0; digit < kDigitWords.size(); ++digit) {
    if (text == kDigitWords[digit]) return static_cast<char>('0' + digit);
  }
  return '0';
}

char get_first_digit(const std::vector<std::string>& table, std::string_view line) {
  return is_digit_word_table(table) ? first_digit_of_digit_words(line)
                                    : first_digit_of_any_table(table, line);
}

char get_last_digit(const std::vector<std::string>& table, std::string_view line) {
  if (line.empty()) return '0';
  return is_digit_word_table(table) ? last_digit_of_digit_words(line)
                                    : last_digit_of_any_table(table, line);
}
