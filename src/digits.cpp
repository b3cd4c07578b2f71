#include "digits.hpp"

#include <array>
#include <bitset>
#include <cstring>

namespace {

constexpr std::array<std::string_view, 10> kDigitWords = {
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
};

bool is_numeral(unsigned char byte) { return static_cast<unsigned char>(byte - '0') < 10; }

bool word_at(std::string_view line, std::size_t offset, const std::string& word) {
  return line.size() - offset >= word.size() &&
         std::memcmp(line.data() + offset, word.data(), word.size()) == 0;
}

// Bytes that can begin some word of the table, so the scans check words only
// where one can start. An empty word starts everywhere.
struct WordStarts {
  std::bitset<256> first_bytes;
  bool has_empty_word = false;
};

WordStarts word_starts(const std::vector<std::string>& table) {
  WordStarts starts;
  for (const std::string& word : table) {
    if (word.empty()) {
      starts.has_empty_word = true;
    } else {
      starts.first_bytes.set(static_cast<unsigned char>(word.front()));
    }
  }
  return starts;
}

bool may_start_word(const WordStarts& starts, std::string_view line, std::size_t offset) {
  return starts.has_empty_word ||
         (offset < line.size() &&
          starts.first_bytes.test(static_cast<unsigned char>(line[offset])));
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

}  // namespace

std::vector<std::string> digit_word_table() { return {kDigitWords.begin(), kDigitWords.end()}; }

char get_digit_from_str(std::string_view text) {
  for (std::size_t digit = 0; digit < kDigitWords.size(); ++digit) {
    if (text == kDigitWords[digit]) return static_cast<char>('0' + digit);
  }
  return '0';
}

// One scan from the front: the earliest offset holding a numeral or the start of
// a word decides, which is what comparing every word's first occurrence with
// the first numeral amounts to.
char get_first_digit(const std::vector<std::string>& table, std::string_view line) {
  const WordStarts starts = word_starts(table);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const bool numeral = is_numeral(static_cast<unsigned char>(line[i]));
    const std::size_t word =
        may_start_word(starts, line, i) ? first_word_at(table, line, i) : kNoWord;
    if (word != kNoWord) {
      // A word and a numeral at one offset tie, and a tie counts as no digit.
      return numeral ? '0' : get_digit_from_str(table[word]);
    }
    if (numeral) return line[i];
  }
  return '0';
}

// One scan from the back. A word wins a tie with a numeral here, and the scan
// starts at the line's end itself, where only an empty word can begin.
char get_last_digit(const std::vector<std::string>& table, std::string_view line) {
  if (line.empty()) return '0';
  const WordStarts starts = word_starts(table);
  for (std::size_t i = line.size() + 1; i-- > 0;) {
    if (may_start_word(starts, line, i)) {
      const std::size_t word = last_word_at(table, line, i);
      if (word != kNoWord) return get_digit_from_str(table[word]);
    }
    if (i < line.size() && is_numeral(static_cast<unsigned char>(line[i]))) return line[i];
  }
  return '0';
}
