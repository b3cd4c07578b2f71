// The program with the way to the bytes of a mapped file forced: `mapping`,
// `reads` or `chosen` (the program's own choice), so that the benchmark can
// time each way on the same file in the same page-cache state.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "data_file.hpp"
#include "digits.hpp"
#include "line_pass.hpp"
#include "line_pass_testing.hpp"
#include "total.hpp"

int main(int argc, char** argv) {
  const std::string_view way = argc == 2 ? argv[1] : "";
  MappedReads reads = MappedReads::chosen;
  if (way == "mapping") {
    reads = MappedReads::through_mapping;
  } else if (way == "reads") {
    reads = MappedReads::with_reads;
  } else if (way != "chosen") {
    std::fputs("usage: forced-way mapping|reads|chosen (in the folder of data.txt)\n", stderr);
    return 2;
  }
  const std::vector<std::string> table = digit_word_table();
  const DataFile data = get_data("data.txt");
  Sharing sharing;
  sharing.reads = reads;
  const std::uint64_t sum = sum_of_line_values(table, data, sharing);
  confirm_unchanged(data);
  write_total_line(checked_total(sum));
  return 0;
}
