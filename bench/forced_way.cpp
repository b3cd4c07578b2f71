// The program with the way to the bytes of a mapped file forced: `mapping`,
// `reads` or `chosen` (the program's own choice), so that the benchmark can
// time each way on the same file in the same page-cache state; and, where a
// kernel is named, with that kernel's summaries in place of the one the
// program chooses, so that a kernel a faster one hides on this processor, or
// one the program no longer chooses, can be timed through the whole program.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "data_file.hpp"
#include "digits.hpp"
#include "kernels/choice.hpp"
#include "kernels/test_only.hpp"
#include "line_pass.hpp"
#include "line_pass_testing.hpp"
#include "total.hpp"

int main(int argc, char** argv) {
  const std::string_view way = argc >= 2 ? argv[1] : "";
  const std::string_view kernel_name = argc == 3 ? argv[2] : "";
  MappedReads reads = MappedReads::chosen;
  if (way == "mapping") {
    reads = MappedReads::through_mapping;
  } else if (way == "reads") {
    reads = MappedReads::with_reads;
  } else if (way != "chosen" || argc > 3) {
    std::fputs("usage: forced-way mapping|reads|chosen [KERNEL] (in the folder of data.txt)\n",
               stderr);
    return 2;
  }
  const DigitKernel* kernel = &chosen_digit_kernel();
  if (!kernel_name.empty()) {
    const auto kernels = every_digit_kernel();
    const auto named = std::find_if(kernels.begin(), kernels.end(),
                                    [&](const DigitKernel& k) { return k.name == kernel_name; });
    if (named == kernels.end() || !named->supported()) {
      std::fprintf(stderr, "forced-way: no kernel '%s' that this processor runs\n",
                   std::string(kernel_name).c_str());
      return 2;
    }
    kernel = &*named;
  }
  const std::vector<std::string> table = digit_word_table();
  const DataFile data = get_data("data.txt");
  Sharing sharing;
  sharing.reads = reads;
  const std::uint64_t sum = sum_of_line_values(table, data, sharing, *kernel);
  confirm_unchanged(data);
  write_total_line(checked_total(sum));
  return 0;
}
