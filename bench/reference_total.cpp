// The program with the literal model of the digit search in place of the fast
// one: the baseline that the benchmark measures the search against.

#include <cstdint>
#include <string>
#include <vector>

#include "data_file.hpp"
#include "digits.hpp"
#include "failure.hpp"
#include "line_pass.hpp"
#include "line_summary.hpp"
#include "reference_search.hpp"
#include "total.hpp"
#include "utf8.hpp"

int main() {
  const std::vector<std::string> table = digit_word_table();
  const DataFile data = get_data("data.txt");
  if (!data.validated && !is_valid_utf8(data.text)) fail("failed to parse file");
  std::uint64_t sum = 0;
  for_each_line(data.text, [&](std::string_view line) {
    sum += line_value({reference_first_digit(table, line), reference_last_digit(table, line)});
  });
  write_total_line(checked_total(sum));
  return 0;
}
