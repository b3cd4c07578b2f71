// The line digit search against the literal model of its algorithm, on the
// standard table (through the searches and through every kernel this processor
// runs, line by line and as a whole text cut in two) and on a table the input spells out.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "digits.hpp"
#include "fuzz_check.hpp"
#include "kernels/choice.hpp"
#include "kernels/test_only.hpp"
#include "reference_search.hpp"

namespace {

// The searches against the model, and with the standard table (which the
// kernels know) the head of every kernel's summary as well.
void check(const std::vector<std::string>& table, std::string_view line, bool every_kernel) {
  const char first = reference_first_digit(table, line);
  const char last = reference_last_digit(table, line);
  FUZZ_CHECK(get_first_digit(table, line) == first);
  FUZZ_CHECK(get_last_digit(table, line) == last);
  if (!every_kernel) return;
  // A line ends at a line feed: the head of a summary is the part before it.
  const std::string_view head = line.substr(0, line.find('\n'));
  const char head_first = reference_first_digit(table, head);
  const char head_last = reference_last_digit(table, head);
  for (const DigitKernel& kernel : every_digit_kernel()) {
    if (!kernel.supported()) continue;
    const EndDigits digits = kernel.summary(line, line.size()).head;
    FUZZ_CHECK((digits.first != 0 ? digits.first : '0') == head_first);
    FUZZ_CHECK((digits.last != 0 ? digits.last : '0') == head_last);
  }
}

bool is_ascii(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char byte) { return (static_cast<unsigned char>(byte) & 0x80) != 0; });
}

// The input as a whole text, and cut in two where its first byte says: every
// kernel's summaries give the sum of the lines' values as the model gives it,
// count every line, tell exactly whether their own stretch is ASCII, and give
// ends with both digits or neither.
void check_summaries(std::string_view text) {
  static const std::vector<std::string> standard = digit_word_table();
  const TextSum expected = reference_text_sum(standard, text);
  const std::size_t cut =
      text.empty() ? 0 : static_cast<unsigned char>(text[0]) % (text.size() + 1);
  for (const DigitKernel& kernel : every_digit_kernel()) {
    if (!kernel.supported()) continue;
    const LineSummary whole = kernel.summary(text, text.size());
    FUZZ_CHECK(whole.line_feeds + 1 == expected.lines);
    FUZZ_CHECK(sum_of_lines(whole) == expected.sum);
    const LineSummary before = kernel.summary(text, cut);
    const LineSummary after = kernel.summary(text.substr(cut), text.size() - cut);
    for (const LineSummary& made : {whole, before, after}) {
      FUZZ_CHECK((made.head.first == 0) == (made.head.last == 0));
      FUZZ_CHECK((made.tail.first == 0) == (made.tail.last == 0));
    }
    FUZZ_CHECK(before.ascii == is_ascii(text.substr(0, cut)));
    FUZZ_CHECK(sum_of_lines(joined(before, after)) == expected.sum);
  }
}

// "w1,w2,...\nline": a table of any words, empty ones included, then a line.
std::vector<std::string> table_from(std::string_view listing) {
  std::vector<std::string> table;
  for (std::size_t comma = listing.find(','); comma != std::string_view::npos;
       comma = listing.find(',')) {
    table.emplace_back(listing.substr(0, comma));
    listing.remove_prefix(comma + 1);
  }
  table.emplace_back(listing);
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> standard = digit_word_table();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(standard, input, true);
  check_summaries(input);
  const std::size_t split = input.find('\n');
  if (split != std::string_view::npos) {
    check(table_from(input.substr(0, split)), input.substr(split + 1), false);
  }
  return 0;
}
