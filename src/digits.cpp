#include "digits.hpp"

#include <algorithm>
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
bool is_digit_word_table(const std::vector<std::string>& table,
                         std::index_sequence<K...> /*words*/) {
  return table.size() == kDigitWords.size() &&
         ((table[K].size() == kDigitWords[K].size() &&
           equal_bytes<kDigitWords[K].size()>(table[K].data(), kDigitWords[K].data())) &&
          ...);
}

bool is_digit_word_table(const std::vector<std::string>& table) {
  return is_digit_word_table(table, std::make_index_sequence<kDigitWords.size()>());
}

constexpr std::size_t kBlock = 16;
// Bytes a window needs beyond its block: the longest digit word starts in the
// block and ends up to four bytes past it.
constexpr std::size_t kReach = 4;

#if defined(DIGIT_TOTAL_SSE2)

// The 16 byte offsets base..base+15 of a line, each seen with the four bytes
// that follow it: at[j] holds bytes base+j .. base+j+15, zero past the line.
struct Window {
  __m128i at[kReach + 1];
};

__m128i load(const char* bytes) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)); }

// For a block with at least kReach bytes of the line after it.
Window inner_window(const char* block) {
  return {{load(block), load(block + 1), load(block + 2), load(block + 3), load(block + 4)}};
}

// For the line's last 16 bytes: nothing follows them, so shifting in zeros is
// exact, and no byte outside the line is read.
Window final_window(const char* block) {
  const __m128i bytes = load(block);
  return {{bytes, _mm_srli_si128(bytes, 1), _mm_srli_si128(bytes, 2), _mm_srli_si128(bytes, 3),
           _mm_srli_si128(bytes, 4)}};
}

// For a line too short for either: a zero-filled copy.
Window copied_window(std::string_view line, std::size_t base) {
  std::array<char, kBlock + kReach + kBlock> copy{};
  std::memcpy(copy.data(), line.data() + base, std::min(line.size() - base, kBlock + kReach));
  return inner_window(copy.data());
}

__m128i splat(char c) { return _mm_set1_epi8(c); }

// A byte mask of the offsets where digit word K begins; every index is a
// compile-time constant, so each comparison is against a constant vector.
template <std::size_t K, std::size_t... J>
__m128i starts_of(const Window& window, std::index_sequence<J...> /*letters*/) {
  return (_mm_cmpeq_epi8(window.at[J], splat(kDigitWords[K][J])) & ...);
}

template <std::size_t K>
__m128i starts_of(const Window& window) {
  return starts_of<K>(window, std::make_index_sequence<kDigitWords[K].size()>());
}

template <std::size_t... K>
__m128i word_digits(const Window& window, std::index_sequence<K...> /*words*/) {
  return (_mm_and_si128(starts_of<K>(window), splat(static_cast<char>('0' + K))) | ...);
}

// The digit that begins at each offset of the window (the numeral itself, or
// the digit of the word starting there) or zero, computed for all sixteen
// offsets at once: no branch on the text, so nothing to mispredict.
struct Digits {
  std::array<char, kBlock> at;
  unsigned present;  // bit j set when at[j] is a digit
};

Digits digits_in(const Window& window) {
  const __m128i bytes = window.at[0];
  const __m128i offset = _mm_sub_epi8(bytes, splat('0'));
  const __m128i numeral = _mm_cmpeq_epi8(_mm_min_epu8(offset, splat(9)), offset);
  const __m128i digits =
      _mm_or_si128(_mm_and_si128(numeral, bytes),
                   word_digits(window, std::make_index_sequence<kDigitWords.size()>()));
  Digits result{};
  _mm_storeu_si128(reinterpret_cast<__m128i*>(result.at.data()), digits);
  result.present =
      ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(digits, _mm_setzero_si128()))) &
      0xFFFFU;
  return result;
}

Digits digits_at(std::string_view line, std::size_t base) {
  if (line.size() - base >= kBlock + kReach) return digits_in(inner_window(line.data() + base));
  return digits_in(copied_window(line, base));
}

char first_digit_of_digit_words(std::string_view line) {
  for (std::size_t base = 0; base < line.size(); base += kBlock) {
    const Digits digits = digits_at(line, base);
    if (digits.present != 0)
      return digits.at[static_cast<std::size_t>(__builtin_ctz(digits.present))];
  }
  return '0';
}

char last_digit_of_digit_words(std::string_view line) {
  constexpr int kTopBit = 31;
  const auto last = [](const Digits& digits) {
    return digits.at[static_cast<std::size_t>(kTopBit - __builtin_clz(digits.present))];
  };
  if (line.size() < kBlock) {
    const Digits digits = digits_in(copied_window(line, 0));
    return digits.present != 0 ? last(digits) : '0';
  }
  std::size_t base = line.size() - kBlock;
  const Digits tail = digits_in(final_window(line.data() + base));
  if (tail.present != 0) return last(tail);
  while (base >= kBlock) {
    base -= kBlock;
    const Digits digits = digits_in(inner_window(line.data() + base));
    if (digits.present != 0) return last(digits);
  }
  if (base == 0) return '0';
  // Offsets below base are left; the window at 0 also covers some already seen.
  Digits head = digits_at(line, 0);
  head.present &= (1U << base) - 1;
  return head.present != 0 ? last(head) : '0';
}

#else  // portable

template <std::size_t K>
bool digit_word_at(std::string_view line, std::size_t offset) {
  constexpr std::string_view word = kDigitWords[K];
  return line.size() - offset >= word.size() &&
         equal_bytes<word.size()>(line.data() + offset, word.data());
}

template <std::size_t... K>
char digit_at(std::string_view line, std::size_t offset, std::index_sequence<K...> /*words*/) {
  if (is_numeral(line[offset])) return line[offset];
  char digit = 0;
  static_cast<void>(
      ((digit_word_at<K>(line, offset) ? (digit = static_cast<char>('0' + K), true) : false) ||
       ...));
  return digit;
}

char digit_at(std::string_view line, std::size_t offset) {
  return digit_at(line, offset, std::make_index_sequence<kDigitWords.size()>());
}

char first_digit_of_digit_words(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (const char digit = digit_at(line, i)) return digit;
  }
  return '0';
}

char last_digit_of_digit_words(std::string_view line) {
  for (std::size_t i = line.size(); i-- > 0;) {
    if (const char digit = digit_at(line, i)) return digit;
  }
  return '0';
}

#endif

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
