// Every word of the table is tried where it could start, in one scan from
// each end. Slower than the kernels, which know their ten words at compile
// time, and exact for any table at all.

#include "digits_any_table.hpp"

#include <cstddef>
#include <cstring>

#include "kernels/words.hpp"

namespace {

bool word_at(std::string_view line, std::size_t offset, const std::string& word) {
  return line.size() - offset >= word.size() &&
         std::memcmp(line.data() + offset, word.data(), word.size()) == 0;
}

constexpr std::size_t kNoWord = static_cast<std::size_t>(-1);

// The table entry that the literal search's word phase keeps for a word starting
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
}  // namespace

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
