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
  LineValues values;
  values.reserve(line_count(data));
  for_each_line(data, [&](std::string_view line) {
    values.push_back(static_cast<std::uint8_t>(
        line_value(reference_first_digit(table, line), reference_last_digit(table, line))));
  });
  write_total_line(sum_line_values(values));
  return 0;
}
