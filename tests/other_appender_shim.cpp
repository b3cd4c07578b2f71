// Preloaded into the program under test: another appender shares standard
// output's file, and its line lands at the file's end just before the
// program's first write to it, after whatever the program checked or
// reserved for its own line.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "other_appender.hpp"

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  static std::atomic<bool> landed{false};
  if (fd == STDOUT_FILENO && !landed.exchange(true)) append_as_another_writer(fd);
  return ::syscall(SYS_write, fd, bytes, count);
}
