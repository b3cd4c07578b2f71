// Preloaded into the program under test: the machine's free memory is a
// sixteenth of its whole, as on a busy machine whose page cache fills the
// rest, which sysinfo does not count as free.

#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

extern "C" int sysinfo(struct sysinfo* info) {
  const auto status = static_cast<int>(::syscall(SYS_sysinfo, info));
  if (status == 0) {
    info->freeram = info->totalram / 16;
    info->bufferram = 0;
  }
  return status;
}
