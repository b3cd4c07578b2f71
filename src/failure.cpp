#include "failure.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>

namespace {

// Best effort: if standard error itself is gone there is nobody left to tell,
// and the exit status still carries the failure. No allocation here, because
// running out of memory is one of the failures being reported.
void write_line_to_stderr(std::string_view message) {
  static constexpr char kLineFeed = '\n';
  std::array<iovec, 2> parts{{
      {const_cast<char*>(message.data()), message.size()},
      {const_cast<char*>(&kLineFeed), 1},
  }};
  std::size_t first = 0;
  while (first < parts.size()) {
    const ssize_t written =
        ::writev(STDERR_FILENO, &parts[first], static_cast<int>(parts.size() - first));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    auto left = static_cast<std::size_t>(written);
    while (first < parts.size() && left >= parts[first].iov_len) {
      left -= parts[first].iov_len;
      ++first;
    }
    if (first < parts.size()) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
}

}  // namespace

void fail(std::string_view message) {
  // Workers may fail at the same moment (a bus error on two mapped pages):
  // the first reports and ends the process, the others wait for that end, so
  // that one message is written and nothing runs on after it.
  static std::atomic<bool> failing{false};
  if (failing.exchange(true)) {
    for (;;) ::pause();
  }
  write_line_to_stderr(message);
  // _exit, not exit: no static destructor or stdio buffer may run after a
  // failure and leave anything on standard output.
  ::_exit(kFailureStatus);
}

std::string describe_os_error(int error_number) {
  return std::system_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}
