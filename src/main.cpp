// digit-total: sums the two-digit values formed by the first and last digit of
// every line of ./data.txt and prints "## TOTAL: <sum> ##".

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "data_file.hpp"
#include "digits.hpp"
#include "failure.hpp"
#include "line_pass.hpp"
#include "total.hpp"

namespace {

// A standard descriptor that starts closed would be handed to the next open:
// the data file could then become standard output. Park /dev/null there.
void ensure_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (::open("/dev/null", O_RDWR) != fd) std::abort();
  }
}

// Every large block belongs to the file's contents. Ending the run here, where
// the allocation failed, rather than by throwing: when memory is that short the
// runtime may be unable to throw at all and would abort instead.
void out_of_memory() { fail("failed to parse file"); }

}  // namespace

int main() {
  ensure_standard_descriptors();
  // A reader that has gone away, or a file that has reached the size limit,
  // must show as a failed write, reported with status 101, not as death by
  // signal.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) std::abort();
  if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) std::abort();
  std::set_new_handler(out_of_memory);
  const std::vector<std::string> table = digit_word_table();
  const DataFile data = get_data("data.txt");
  const std::uint64_t sum = sum_of_line_values(table, data);
  // A mapped file's bytes are read in the line pass; a file that changed
  // meanwhile is a failure to read it, whatever its sum.
  confirm_unchanged(data);
  const std::uint32_t total = checked_total(sum);
  write_total_line(total);
  return EXIT_SUCCESS;
}
