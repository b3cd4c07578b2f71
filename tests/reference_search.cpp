#include "reference_search.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "digits.hpp"

namespace {

bool is_digit_character(char c) { return c >= '0' && c <= '9'; }

// The offset of the last `word` in `line`, as `line.rfind(word)`; the
// library's compares the whole word at every offset, which made this model
// most of the differential tests' time.
std::size_t last_offset_of(std::string_view line, std::string_view word) {
  if (word.empty()) return line.size();
  for (std::size_t at = line.size() + 1; at-- > word.size();) {
    const std::size_t begin = at - word.size();
    if (line[begin] == word[0] && line.substr(begin, word.size()) == word) return begin;
  }
  return std::string_view::npos;
}

}  // namespace

char reference_first_digit(const std::vector<std::string>& table, std::string_view line) {
  std::size_t best_word_offset = line.size();
  std::optional<std::size_t> best_word;
  for (std::size_t k = 0; k < table.size(); ++k) {
    std::size_t p = line.find(table[k]);
    if (p == std::string_view::npos) p = line.size();
    // A word that is absent has offset line.size(), so the strict comparison keeps it from being
    // chosen.
    if (p < best_word_offset) {
      best_word_offset = p;
      best_word = k;
    }
  }

  std::size_t numeral_offset = line.size();
  char numeral = '0';
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (is_digit_character(line[i])) {
      numeral_offset = i;
      numeral = line[i];
      break;
    }
  }

  // Both offsets are line.size() when neither search found anything.
  if (best_word_offset == numeral_offset) return '0';
  if (best_word_offset < numeral_offset) return get_digit_from_str(table[*best_word]);
  return numeral;
}

char reference_last_digit(const std::vector<std::string>& table, std::string_view line) {
  if (line.empty()) return '0';

  std::size_t best_word_offset = 0;
  std::optional<std::size_t> best_word;
  for (std::size_t k = 0; k < table.size(); ++k) {
    const std::size_t p = last_offset_of(line, table[k]);
    if (p == std::string_view::npos) continue;
    if (p >= best_word_offset) {
      best_word_offset = p;
      best_word = k;
    }
  }

  std::size_t numeral_offset = 0;
  char numeral = '0';
  for (std::size_t i = line.size(); i-- > 0;) {
    if (is_digit_character(line[i])) {
      numeral_offset = i;
      numeral = line[i];
      break;
    }
  }

  if (best_word && best_word_offset >= numeral_offset) return get_digit_from_str(table[*best_word]);
  return numeral;
}

TextSum reference_text_sum(const std::vector<std::string>& table, std::string_view text) {
  TextSum total;
  for (std::size_t begin = 0;;) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    const std::string_view line = text.substr(begin, end - begin);
    total.sum += static_cast<std::uint64_t>(10 * (reference_first_digit(table, line) - '0') +
                                            (reference_last_digit(table, line) - '0'));
    ++total.lines;
    // A final line feed leaves one more, empty line: "a\n" has two lines and "" has one.
    if (end == text.size()) return total;
    begin = end + 1;
  }
}
