// The program with the literal model of the digit search in place of the fast
// one: the baseline that the benchmark measures the search against.

#include <cstdint>
#include <string>
#include <vector>

#include "data_file.hpp"
#include "digits.hpp"
#include "reference_search.hpp"
#include "total.hpp"

int main() {
  const std::vector<std::string> table = digit_word_table();
  const DataFile data = get_data("data.txt");
  std::uint64_t sum = 0;
  for_each_line(data, [&](std::string_view line) {
    sum += line_value(reference_first_digit(table, line), reference_last_digit(table, line));
  });
  write_total_line(checked_total(sum));
  return 0;
}
