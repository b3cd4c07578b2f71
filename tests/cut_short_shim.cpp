// Preloaded into the program under test: standard output takes the first 6
// bytes of the program's first write to it, as a file system that runs out
// of room part-way would, and fails every later write with ENOSPC. Another
// appender's line lands just before any truncation of the file, as it would
// in the moment between a check of the file's size and the truncation. Built
// with DIGIT_TOTAL_ROOM_COMES_BACK, the room comes back after the first write
// instead, and another appender's line lands before the next one goes out.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "other_appender.hpp"

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  static std::atomic<bool> cut{false};
  if (fd != STDOUT_FILENO) return ::syscall(SYS_write, fd, bytes, count);
  if (cut.exchange(true)) {
#ifdef DIGIT_TOTAL_ROOM_COMES_BACK
    append_as_another_writer(fd);
    return ::syscall(SYS_write, fd, bytes, count);
#else
    errno = ENOSPC;
    return -1;
#endif
  }
  return ::syscall(SYS_write, fd, bytes, std::min<size_t>(count, 6));
}

extern "C" int ftruncate(int fd, off_t length) {
  if (fd == STDOUT_FILENO) append_as_another_writer(fd);
  return static_cast<int>(::syscall(SYS_ftruncate, fd, length));
}

extern "C" int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }
