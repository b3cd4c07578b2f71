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

}  // namespace

int main() {
  ensure_standard_descriptors();
  // A reader that has gone away must show as a failed write, reported with
  // status 101, not as death by signal.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) std::abort();
  try {
    const std::vector<std::string> table = digit_word_table();
    const DataFile data = get_data("data.txt");
    const std::uint32_t total = sum_line_values(line_values(table, data));
    write_total_line(total);
  } catch (const std::bad_alloc&) {
    // Every large block belongs to the file's contents.
    fail("failed to parse file");
  }
  return EXIT_SUCCESS;
}
