#include "other_appender.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

bool append_as_another_writer(int fd) {
  // A new description of the same file, not a copy of `fd`'s.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int other = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (other < 0) return false;
  const long written =
      ::syscall(SYS_write, other, kOtherAppendersLine.data(), kOtherAppendersLine.size());
  ::close(other);
  return written == static_cast<long>(kOtherAppendersLine.size());
}
