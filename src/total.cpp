#include "total.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string_view>

#include "failure.hpp"

namespace {

[[noreturn]] void fail_printing(int error_number) {
  fail("failed printing to stdout: " + describe_os_error(error_number));
}

// A write that the file-size limit cuts short leaves part of the line in the
// file; where the limit and the place of the write are known, the line is
// refused whole instead, with the error the write would have met.
bool fits_below_file_size_limit(int fd, std::size_t bytes) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return true;
  const int flags = ::fcntl(fd, F_GETFL);
  const off_t at =
      flags != -1 && (flags & O_APPEND) != 0 ? status.st_size : ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return true;
  return static_cast<std::uint64_t>(at) + bytes <= limit.rlim_cur;
}

// Where standard output is a regular file and the line goes at or past its
// end, a failure part-way through the line can be taken back by cutting the
// file back to the size it had. In the middle of a file the line overwrites
// bytes that are gone once written, and a pipe or a terminal keeps nothing.
struct LineStart {
  bool undoable = false;
  off_t at = 0;         ///< where the line's first byte goes
  off_t old_size = 0;   ///< the file's size before the line
  bool append = false;  ///< O_APPEND: the offset is the end, whatever it was
};

LineStart line_start(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) return {};
  if ((flags & O_APPEND) != 0) return {true, status.st_size, status.st_size, true};
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < status.st_size) return {};
  return {true, at, status.st_size, false};
}

// Takes back the `written` bytes of the line that did fit, so that a failed
// run leaves no part of a total; only where the file's size shows that
// nothing else has written to it since, for those bytes are not ours.
void take_back(int fd, const LineStart& start, std::size_t written) {
  if (!start.undoable || written == 0) return;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size != start.at + static_cast<off_t>(written)) {
    return;
  }
  if (::ftruncate(fd, start.old_size) != 0) return;
  // A shell that shares the descriptor would write its next bytes where the
  // line ended, past the end; with O_APPEND the offset does not matter.
  if (!start.append) ::lseek(fd, start.at, SEEK_SET);
}

}  // namespace

std::uint32_t checked_total(std::uint64_t sum) {
  // Every value is at least 0, so the running 32-bit sum overflows exactly
  // when the whole sum passes 4294967295.
  if (sum > std::numeric_limits<std::uint32_t>::max()) fail("attempt to add with overflow");
  return static_cast<std::uint32_t>(sum);
}

std::string total_line(std::uint32_t total) {
  return "## TOTAL: " + std::to_string(total) + " ##\n";
}

void write_total_line(std::uint32_t total) {
  const std::string line = total_line(total);
  if (!fits_below_file_size_limit(STDOUT_FILENO, line.size())) fail_printing(EFBIG);
  const LineStart start = line_start(STDOUT_FILENO);
  std::string_view left = line;
  while (!left.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, left.data(), left.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      take_back(STDOUT_FILENO, start, line.size() - left.size());
      fail_printing(error);
    }
    // Nothing taken and no error: trying again would spin for ever.
    if (written == 0) {
      take_back(STDOUT_FILENO, start, line.size() - left.size());
      fail("failed printing to stdout: the output accepted no bytes");
    }
    left.remove_prefix(static_cast<std::size_t>(written));
  }
  // Some files report a failed write only when they are closed (NFS, FUSE).
  // Linux releases the descriptor even when close is interrupted, so EINTR
  // leaves nothing to retry and is not a failure of the write.
  if (::close(STDOUT_FILENO) != 0 && errno != EINTR) fail_printing(errno);
}
