// Preloaded into the program under test: fallocate fails with
// DIGIT_TOTAL_FALLOCATE_ERROR, as on a file system that cannot reserve room
// ahead (EOPNOTSUPP), where only its count of free blocks tells whether a
// write fits, or for a user over a quota (EDQUOT) that the count cannot see.

#include <sys/types.h>

#include <cerrno>

extern "C" int fallocate(int /*fd*/, int /*mode*/, off_t /*offset*/, off_t /*length*/) {
  errno = DIGIT_TOTAL_FALLOCATE_ERROR;
  return -1;
}

extern "C" int fallocate64(int fd, int mode, off_t offset, off_t length) {
  return fallocate(fd, mode, offset, length);
}
