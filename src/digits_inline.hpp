// The definitions of the two searches, visible where they are called, so that
// the check of the table, inlined, costs a caller little and folds away where
// the caller makes it twice over a table nothing can change between.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "digits_any_table.hpp"
#include "kernels/words.hpp"

namespace digits_detail {

// Four bytes from `bytes` as one integer, for a single comparison.
[[gnu::always_inline]] inline std::uint32_t load4(const char* bytes) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// What load4 gives at the start of a std::string holding `word`, whose bytes
// end with a NUL: the first byte lowest on a little-endian machine, highest
// on a big-endian one.
constexpr std::uint32_t expected4(std::string_view word) {
  std::uint32_t bytes = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const unsigned char byte = i < word.size() ? static_cast<unsigned char>(word[i]) : 0;
    const std::size_t place = std::endian::native == std::endian::little ? i : 3 - i;
    bytes |= static_cast<std::uint32_t>(byte) << (8 * place);
  }
  return bytes;
}

// The searches are handed the table on every call, so this check runs with
// each of them and must cost little: every size, then every word as four
// bytes from its start (a three-letter word with its NUL) and the fifth
// letter of the long ones, folded together with two branches in all.
template <std::size_t... K>
[[gnu::always_inline]] inline bool is_digit_word_table(const std::string* table,
                                                       std::index_sequence<K...> /*words*/) {
  const std::size_t size_difference = ((table[K].size() ^ kDigitWords[K].size()) | ...);
  if (size_difference != 0) return false;
  // Every size matches, so every word has at least three bytes and a NUL.
  const std::uint32_t head_difference =
      ((load4(table[K].data()) ^ expected4(kDigitWords[K])) | ...);
  const std::uint32_t tail_difference =
      ((kDigitWords[K].size() < 5
            ? 0U
            : static_cast<std::uint32_t>(static_cast<unsigned char>(table[K][4]) ^
                                         static_cast<unsigned char>(kDigitWords[K][4]))) |
       ...);
  return (head_difference | tail_difference) == 0;
}

/// The searches with the ten digit words: the head of the chosen kernel's
/// summary of the line.
[[gnu::pure]] char first_digit_of_digit_words(std::string_view line);
[[gnu::pure]] char last_digit_of_digit_words(std::string_view line);

}  // namespace digits_detail

[[gnu::always_inline]] inline bool is_digit_word_table(const std::vector<std::string>& table) {
  return table.size() == kDigitWords.size() &&
         digits_detail::is_digit_word_table(table.data(),
                                            std::make_index_sequence<kDigitWords.size()>());
}

[[gnu::always_inline]] inline char get_first_digit(const std::vector<std::string>& table,
                                                   std::string_view line) {
  if (!is_digit_word_table(table)) {
    return first_digit_of_any_table(table, line);
  }
  return digits_detail::first_digit_of_digit_words(line);
}

[[gnu::always_inline]] inline char get_last_digit(const std::vector<std::string>& table,
                                                  std::string_view line) {
  if (line.empty()) return '0';
  if (!is_digit_word_table(table)) {
    return last_digit_of_any_table(table, line);
  }
  return digits_detail::last_digit_of_digit_words(line);
}
