#include "total.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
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

// In a regular file the room is reserved where the file system can reserve
// it; where it cannot, the blocks the line needs beyond the slack of the
// file's last block are counted against the free ones, which is certain only
// as a refusal: a quota, or another writer, may still take the room.
void refuse_line_without_room_in_file(int fd, const struct stat& status, off_t at,
                                      std::size_t bytes) {
  if (!fits_below_file_size_limit(at, bytes)) fail_printing(EFBIG);
  const int error = reserve(fd, at, bytes);
  if (error == 0) return;
  // Another error (a file not open for writing, an immutable one) is the
  // write's to report.
  const bool unsupported = error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
  if (!unsupported && error != ENOSPC && error != EDQUOT) return;
  struct statvfs system {};
  if (::fstatvfs(fd, &system) != 0 || system.f_blocks == 0 || system.f_frsize == 0) {
    if (!unsupported) fail_printing(error);
    return;
  }
  const std::uint64_t block = system.f_frsize;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t added =
      blocks_added_by_write(size, static_cast<std::uint64_t>(at), bytes, block);
  // A file system may want room even for blocks the file has (XFS reserves
  // its transaction's blocks ahead); a line that needs no block of its own
  // still goes out.
  if (!unsupported) {
    if (added > 0) fail_printing(error);
    return;
  }
  // Blocks beyond those the size covers may lie past the end, where the line
  // would take them. Root may use the blocks kept back from others, which
  // f_bavail leaves out; quotas are not seen here at all.
  const auto allocated = static_cast<std::uint64_t>(status.st_blocks) * 512;
  if (allocated > (size + block - 1) / block * block) return;
  if (added > system.f_bfree) fail_printing(ENOSPC);
}

// A line that runs out of room part-way leaves its first bytes behind, and
// they cannot be taken back: in a file opened for appending, or one another
// process writes too, the bytes past where the line began may be another
// writer's by the time the line fails. So the room is made sure of before
// anything is written, wherever it can be: reserved in the file or counted in
// its file system's free blocks, or measured on a device. Nothing here refuses
// a line that its write would have taken: where the room is not known for
// certain, the write is left to tell.
void refuse_line_without_room(int fd, std::size_t bytes) {
  struct stat status {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &status) != 0 || flags == -1) return;
  if (S_ISREG(status.st_mode)) {
    // With O_APPEND the line goes at the end, wherever the offset is.
    const off_t at = (flags & O_APPEND) != 0 ? status.st_size : ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0) refuse_line_without_room_in_file(fd, status, at, bytes);
    return;
  }
  if (S_ISBLK(status.st_mode)) {
    // A write stops at the device's end with what fitted written; one opened
    // for appending starts at that end and writes nothing by itself.
    std::uint64_t size = 0;
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) return;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && static_cast<std::uint64_t>(at) + bytes > size) fail_printing(ENOSPC);
  }
}

}  // namespace

std::uint32_t checked_total(std::uint64_t sum) {
  // Every value is at least 0, so the running 32-bit sum overflows exactly
  // when the whole sum passes 4294967295.
  if (sum > std::numeric_limits<std::uint32_t>::max()) fail("attempt to add with overflow");
  return static_cast<std::uint32_t>(sum);
}

std::uint64_t blocks_added_by_write(std::uint64_t size, std::uint64_t at, std::uint64_t bytes,
                                    std::uint64_t block) {
  // The blocks up to the one that holds the file's last byte are there; the
  // write's own blocks from the one after it on are new. Blocks between the
  // end and the write stay holes.
  const std::uint64_t held = (size + block - 1) / block;
  const std::uint64_t first = std::max(at / block, held);
  const std::uint64_t past_last = (at + bytes + block - 1) / block;
  return past_last > first ? past_last - first : 0;
}

std::string total_line(std::uint32_t total) {
  return "## TOTAL: " + std::to_string(total) + " ##\n";
}

void write_total_line(std::uint32_t total) {
  const std::string line = total_line(total);
  refuse_line_without_room(STDOUT_FILENO, line.size());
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
    left.remove_prefix(static_cast<std::size_t>(written));
  }
  // Some files report a failed write only when they are closed (NFS, FUSE).
  // Linux releases the descriptor even when close is interrupted, so EINTR
  // leaves nothing to retry and is not a failure of the write.
  if (::close(STDOUT_FILENO) != 0 && errno != EINTR) fail_printing(errno);
}
