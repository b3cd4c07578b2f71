#include "total.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
// file; where the limit is known, the line is refused whole instead, with the
// error the write would have met.
bool fits_below_file_size_limit(off_t at, std::size_t bytes) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return static_cast<std::uint64_t>(at) + bytes <= limit.rlim_cur;
}

// 0, or the error that fallocate met.
int reserve(int fd, off_t at, std::size_t bytes) {
  while (::fallocate(fd, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(bytes)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Index blocks a file system that cannot reserve may want beside the line's
// own: a block-mapped file's indirect blocks, up to the triple one.
constexpr std::uint64_t kIndexBlocks = 3;

std::uint64_t page_bytes() { return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)); }

// In a regular file the room is reserved where the file system can reserve
// it. A refusal is trusted only where the write could fail part-way: a line
// within one page goes out whole or fails whole by itself, whatever the
// blocks (XFS refuses reservations even over blocks the file has). Where the
// file system cannot reserve, every block the line touches is counted as new
// against those free to this user: a hole may lie anywhere in the file, and
// index blocks may be wanted besides. That refuses a line a nearly full file
// system could still have taken, rather than leave part of one.
void refuse_line_without_room_in_file(int fd, off_t at, std::size_t bytes) {
  if (!fits_below_file_size_limit(at, bytes)) fail_printing(EFBIG);
  const int error = reserve(fd, at, bytes);
  if (error == 0) return;
  // Another error (a file not open for writing, an immutable one) is the
  // write's to report.
  const bool unsupported = error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
  if (!unsupported && error != ENOSPC && error != EDQUOT) return;
  const auto from = static_cast<std::uint64_t>(at);
  if (within_one_page(from, bytes, page_bytes())) return;
  if (!unsupported) fail_printing(error);
  struct statvfs system {};
  if (::fstatvfs(fd, &system) != 0 || system.f_blocks == 0 || system.f_frsize == 0) return;
  // Quotas are not seen here at all; the write tells of them.
  if (blocks_touched(from, bytes, system.f_frsize) + kIndexBlocks > system.f_bavail) {
    fail_printing(ENOSPC);
  }
}

// A line that runs out of room part-way leaves its first bytes behind, and
// they cannot be taken back: in a file opened for appending, or one another
// process writes too, the bytes past where the line began may be another
// writer's by the time the line fails. So the room is made sure of before
// anything is written, wherever it can be: reserved in the file or counted in
// its file system's free blocks, or measured on a device. True when `fd` is a
// regular file opened for appending.
bool refuse_line_without_room(int fd, std::size_t bytes) {
  struct stat status {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &status) != 0 || flags == -1) return false;
  if (S_ISREG(status.st_mode)) {
    const bool appends = (flags & O_APPEND) != 0;
    // With O_APPEND the line goes at the end, wherever the offset is.
    const off_t at = appends ? status.st_size : ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0) refuse_line_without_room_in_file(fd, at, bytes);
    return appends;
  }
  if (S_ISBLK(status.st_mode)) {
    // A write stops at the device's end with what fitted written; one opened
    // for appending starts at that end and writes nothing by itself.
    std::uint64_t size = 0;
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) return false;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && static_cast<std::uint64_t>(at) + bytes > size) fail_printing(ENOSPC);
  }
  return false;
}

}  // namespace

std::uint32_t checked_total(std::uint64_t sum) {
  // Every value is at least 0, so the running 32-bit sum overflows exactly
  // when the whole sum passes 4294967295.
  if (sum > std::numeric_limits<std::uint32_t>::max()) fail("attempt to add with overflow");
  return static_cast<std::uint32_t>(sum);
}

bool within_one_page(std::uint64_t at, std::uint64_t bytes, std::uint64_t page) {
  return bytes == 0 || at / page == (at + bytes - 1) / page;
}

std::uint64_t blocks_touched(std::uint64_t at, std::uint64_t bytes, std::uint64_t block) {
  return bytes == 0 ? 0 : (at + bytes - 1) / block - at / block + 1;
}

std::string total_line(std::uint32_t total) {
  return "## TOTAL: " + std::to_string(total) + " ##\n";
}

void write_total_line(std::uint32_t total) {
  const std::string line = total_line(total);
  const bool appends = refuse_line_without_room(STDOUT_FILENO, line.size());
  // A part of the line that went out stays where the room still ran out
  // (another appender or a quota took it): the file is never cut back, as
  // the bytes past the line's start may be another writer's by then.
  std::string_view left = line;
  while (!left.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, left.data(), left.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail_printing(errno);
    }
    // Nothing taken and no error: trying again would spin for ever.
    if (written == 0) fail("failed printing to stdout: the output accepted no bytes");
    // The rest of a line cut short in a file opened for appending would go
    // wherever its end is by then, after another writer's bytes if room came
    // back meanwhile: a line in two parts that would pass for a total. A
    // regular file's write stops short only where the room ran out.
    if (appends && static_cast<std::size_t>(written) < left.size()) fail_printing(ENOSPC);
    left.remove_prefix(static_cast<std::size_t>(written));
  }
  // Some files report a failed write only when they are closed (NFS, FUSE).
  // Linux releases the descriptor even when close is interrupted, so EINTR
  // leaves nothing to retry and is not a failure of the write.
  if (::close(STDOUT_FILENO) != 0 && errno != EINTR) fail_printing(errno);
}
