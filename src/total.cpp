#include "total.hpp"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "digits.hpp"
#include "failure.hpp"

namespace {

[[noreturn]] void fail_printing(int error_number) {
  fail("failed printing to stdout: " + describe_os_error(error_number));
}

}  // namespace

std::uint32_t line_value(char first, char last) {
  return static_cast<std::uint32_t>(first - '0') * 10 + static_cast<std::uint32_t>(last - '0');
}

LineValues line_values(const std::vector<std::string>& table, const DataFile& data) {
  LineValues values(line_count(data));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string_view line = line_at(data, i);
    // Named, so that the first digit is searched before the last.
    const char first = get_first_digit(table, line);
    const char last = get_last_digit(table, line);
    values[i] = line_value(first, last);
  }
  return values;
}

std::uint32_t sum_line_values(const LineValues& values) {
  std::uint32_t total = 0;
  for (const std::uint32_t value : values) {
    if (__builtin_add_overflow(total, value, &total)) fail("attempt to add with overflow");
  }
  return total;
}

std::string total_line(std::uint32_t total) {
  return "## TOTAL: " + std::to_string(total) + " ##\n";
}

void write_total_line(std::uint32_t total) {
  const std::string line = total_line(total);
  std::string_view left = line;
  while (!left.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, left.data(), left.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail_printing(errno);
    }
    // Nothing taken and no error: trying again would spin for ever.
    if (written == 0) fail("failed printing to stdout: the output accepted no bytes");
    left.remove_prefix(static_cast<std::size_t>(written));
  }
  // Some files report a failed write only when they are closed (NFS, FUSE).
  // Linux releases the descriptor even when close is interrupted, so EINTR
  // leaves nothing to retry and is not a failure of the write.
  if (::close(STDOUT_FILENO) != 0 && errno != EINTR) fail_printing(errno);
}
