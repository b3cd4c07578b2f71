#include "digits.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__x86_64__) && !defined(DIGIT_TOTAL_PORTABLE)
#include <tmmintrin.h>
// Functions that use SSSE3 are compiled for it and called only where the
// processor has it.
#define DIGIT_TOTAL_SSSE3 1
#define SSSE3_FUNCTION __attribute__((target("ssse3")))
#endif

namespace {

constexpr std::array<std::string_view, 10> kDigitWords = {
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
};

bool is_numeral(char byte) { return static_cast<unsigned char>(byte - '0') < 10; }

// ---------------------------------------------------------------------------
// The fast path, for the table of the ten digit words itself: the words are
// known at compile time, so all ten can be compared at every offset at once.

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

#if defined(DIGIT_TOTAL_SSSE3)

// The 16 byte offsets base..base+15 of a line, each seen with the four bytes
// that follow it: at[j] holds bytes base+j .. base+j+15, zero past the line.
struct Window {
  __m128i at[kReach + 1];
};

SSSE3_FUNCTION __m128i load(const char* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// For a block with at least kReach bytes of the line after it.
SSSE3_FUNCTION Window inner_window(const char* block) {
  return {{load(block), load(block + 1), load(block + 2), load(block + 3), load(block + 4)}};
}

// For the line's last 16 bytes: nothing follows them, so shifting in zeros is
// exact, and no byte outside the line is read.
SSSE3_FUNCTION Window final_window(const char* block) {
  const __m128i bytes = load(block);
  return {{bytes, _mm_srli_si128(bytes, 1), _mm_srli_si128(bytes, 2), _mm_srli_si128(bytes, 3),
           _mm_srli_si128(bytes, 4)}};
}

// For the tail of a line, shorter than a block and its reach: a zero-filled
// copy.
SSSE3_FUNCTION Window copied_window(std::string_view line, std::size_t base) {
  std::array<char, kBlock + kReach + kBlock> copy{};
  std::memcpy(copy.data(), line.data() + base, std::min(line.size() - base, kBlock + kReach));
  return inner_window(copy.data());
}

// kPlace[m] moves the eight bytes of a vector up by m bytes and zeroes the rest.
constexpr std::array<std::array<char, kBlock>, 9> kPlace = [] {
  std::array<std::array<char, kBlock>, 9> place{};
  for (std::size_t m = 0; m < place.size(); ++m) {
    for (std::size_t i = 0; i < kBlock; ++i) {
      place[m][i] = static_cast<char>(i >= m && i < m + 8 ? i - m : 0x80);
    }
  }
  return place;
}();

// A whole line shorter than a block, zero past its end, from loads that stay
// inside it: two overlapping loads put together. A short line is the common
// case, and a copy through memory would stall on reading back what was just
// written in pieces.
SSSE3_FUNCTION Window short_window(std::string_view line) {
  const char* const bytes = line.data();
  const std::size_t size = line.size();
  __m128i all = _mm_setzero_si128();
  if (size >= 8) {
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + size - 8));
    all = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)),
                       _mm_shuffle_epi8(high, load(kPlace[size - 8].data())));
  } else if (size >= 4) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::memcpy(&low, bytes, 4);
    std::memcpy(&high, bytes + size - 4, 4);
    all = _mm_or_si128(
        _mm_cvtsi32_si128(static_cast<int>(low)),
        _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(high)), load(kPlace[size - 4].data())));
  } else {
    std::uint32_t low = 0;
    for (std::size_t i = 0; i < size; ++i) {
      low |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    all = _mm_cvtsi32_si128(static_cast<int>(low));
  }
  return {{all, _mm_srli_si128(all, 1), _mm_srli_si128(all, 2), _mm_srli_si128(all, 3),
           _mm_srli_si128(all, 4)}};
}

// The first two letters of each digit word, (b0 + (b1 >> 1)) mod 16, land in
// ten different slots. Looking the slot up in these tables gives, for every
// offset at once, the one word that can start there: its letters, which of its
// fourth and fifth letters it does not have, and its digit.
constexpr std::size_t kSlots = 16;
using SlotTable = std::array<char, kSlots>;

constexpr std::size_t slot_of(char first, char second) {
  return (static_cast<unsigned char>(first) + (static_cast<unsigned char>(second) >> 1U)) % kSlots;
}

struct WordSlots {
  std::array<SlotTable, kReach + 1> letter{};
  SlotTable no_fourth{};
  SlotTable no_fifth{};
  SlotTable digit{};  // zero for slots without a word, which thus never match
};

constexpr WordSlots kWordSlots = [] {
  WordSlots slots;
  for (std::size_t k = 0; k < kDigitWords.size(); ++k) {
    const std::string_view word = kDigitWords[k];
    const std::size_t slot = slot_of(word[0], word[1]);
    if (slots.digit[slot] != 0) throw "two digit words share a slot";
    slots.digit[slot] = static_cast<char>('0' + k);
    for (std::size_t j = 0; j < word.size(); ++j) slots.letter[j][slot] = word[j];
    slots.no_fourth[slot] = static_cast<char>(word.size() < 4 ? 0xFF : 0);
    slots.no_fifth[slot] = static_cast<char>(word.size() < 5 ? 0xFF : 0);
  }
  return slots;
}();

// The digit that begins at each offset of the window (the numeral itself, or
// the digit of the word starting there) or zero, computed for all sixteen
// offsets at once: no branch on the text, so nothing to mispredict.
struct Digits {
  std::array<char, kBlock> at;
  unsigned present;  // bit j set when at[j] is a digit
};

SSSE3_FUNCTION Digits digits_in(const Window& window) {
  const auto splat = [](int byte) SSSE3_FUNCTION { return _mm_set1_epi8(static_cast<char>(byte)); };
  const __m128i first = window.at[0];
  const __m128i halved_second = _mm_and_si128(_mm_srli_epi16(window.at[1], 1), splat(0x7F));
  const __m128i slot = _mm_and_si128(_mm_add_epi8(first, halved_second), splat(kSlots - 1));
  const auto lookup = [&slot](const SlotTable& table)
                          SSSE3_FUNCTION { return _mm_shuffle_epi8(load(table.data()), slot); };
  const auto letter_is = [&](std::size_t j) SSSE3_FUNCTION {
    return _mm_cmpeq_epi8(window.at[j], lookup(kWordSlots.letter[j]));
  };
  __m128i word = _mm_and_si128(_mm_and_si128(letter_is(0), letter_is(1)), letter_is(2));
  word = _mm_and_si128(word, _mm_or_si128(letter_is(3), lookup(kWordSlots.no_fourth)));
  word = _mm_and_si128(word, _mm_or_si128(letter_is(4), lookup(kWordSlots.no_fifth)));

  const __m128i offset = _mm_sub_epi8(first, splat('0'));
  const __m128i numeral = _mm_cmpeq_epi8(_mm_min_epu8(offset, splat(9)), offset);
  const __m128i digits =
      _mm_or_si128(_mm_and_si128(numeral, first), _mm_and_si128(word, lookup(kWordSlots.digit)));
  Digits result{};
  _mm_storeu_si128(reinterpret_cast<__m128i*>(result.at.data()), digits);
  result.present =
      ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(digits, _mm_setzero_si128()))) &
      0xFFFFU;
  return result;
}

SSSE3_FUNCTION Digits digits_at(std::string_view line, std::size_t base) {
  if (line.size() - base >= kBlock + kReach) return digits_in(inner_window(line.data() + base));
  return digits_in(copied_window(line, base));
}

SSSE3_FUNCTION char first_digit_ssse3(std::string_view line) {
  const auto first = [](const Digits& digits) {
    return digits.at[static_cast<std::size_t>(__builtin_ctz(digits.present))];
  };
  if (line.size() < kBlock) {
    const Digits digits = digits_in(short_window(line));
    return digits.present != 0 ? first(digits) : '0';
  }
  for (std::size_t base = 0; base < line.size(); base += kBlock) {
    const Digits digits = digits_at(line, base);
    if (digits.present != 0) return first(digits);
  }
  return '0';
}

SSSE3_FUNCTION char last_digit_ssse3(std::string_view line) {
  constexpr int kTopBit = 31;
  const auto last = [](const Digits& digits) {
    return digits.at[static_cast<std::size_t>(kTopBit - __builtin_clz(digits.present))];
  };
  if (line.size() < kBlock) {
    const Digits digits = digits_in(short_window(line));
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

bool has_ssse3() { return __builtin_cpu_supports("ssse3"); }

#endif

// Portable, and the fallback where SSSE3 is missing: offset by offset.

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

char first_digit_portable(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (const char digit = digit_at(line, i)) return digit;
  }
  return '0';
}

char last_digit_portable(std::string_view line) {
  for (std::size_t i = line.size(); i-- > 0;) {
    if (const char digit = digit_at(line, i)) return digit;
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
  if (!is_digit_word_table(table)) return first_digit_of_any_table(table, line);
#if defined(DIGIT_TOTAL_SSSE3)
  if (has_ssse3()) return first_digit_ssse3(line);
#endif
  return first_digit_portable(line);
}

char get_last_digit(const std::vector<std::string>& table, std::string_view line) {
  if (line.empty()) return '0';
  if (!is_digit_word_table(table)) return last_digit_of_any_table(table, line);
#if defined(DIGIT_TOTAL_SSSE3)
  if (has_ssse3()) return last_digit_ssse3(line);
#endif
  return last_digit_portable(line);
}
