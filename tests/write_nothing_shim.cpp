// Preloaded into the program under test: standard output accepts no bytes,
// as a device or a file system that takes nothing would, without an error.

#include <sys/syscall.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  if (fd == STDOUT_FILENO) return 0;
  return ::syscall(SYS_write, fd, bytes, count);
}
