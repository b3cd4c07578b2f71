#include "file_mapping.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "failure.hpp"
#include "workers.hpp"

namespace {

// The address ranges of the live mappings, for the handler to tell a fault in
// one of them from anyone else's. Few mappings live at once; with every slot
// taken, a file is read instead of mapped.
struct LiveRange {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
};
std::array<LiveRange, 16> live_ranges;

bool register_range(const char* data, std::size_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  for (LiveRange& range : live_ranges) {
    std::uintptr_t free = 0;
    // The end is stored before the begin that makes the slot count.
    if (range.end.compare_exchange_strong(free, begin + size)) {
      range.begin.store(begin);
      return true;
    }
  }
  return false;
}

void unregister_range(const char* data) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  for (LiveRange& range : live_ranges) {
    if (range.begin.load() == begin) {
      range.begin.store(0);
      range.end.store(0);
      return;
    }
  }
}

bool in_live_range(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  return std::any_of(live_ranges.begin(), live_ranges.end(), [at](const LiveRange& range) {
    const std::uintptr_t begin = range.begin.load();
    return begin != 0 && at >= begin && at < range.end.load();
  });
}

// Faults the kernel raises for a page of a mapping that cannot be had: past the
// end of a file that shrank, a page that could not be read in, or memory found
// broken. A SIGBUS sent by a process carries no address.
bool is_mapping_fault(int code) {
  return code == BUS_ADRERR || code == BUS_OBJERR || code == BUS_MCEERR_AR || code == BUS_MCEERR_AO;
}

// A signal handler, so only async-signal-safe work: `fail` writes with one
// system call and ends the process with _exit, and lets only one thread do so.
void on_bus_error(int signal, siginfo_t* info, void* /*context*/) {
  if (is_mapping_fault(info->si_code) && in_live_range(info->si_addr)) {
    fail("failed to parse file");
  }
  // Someone else's fault: die of it as if no handler had been there.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  if (::sigaction(signal, &fallback, nullptr) != 0 || std::raise(signal) != 0) {
    ::_exit(128 + signal);
  }
}

bool handle_bus_errors() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  return installed;
}

// Tearing down the page tables of a large mapping is one thread's work when it
// is unmapped, or at exit; dropping them first, a piece per worker, spreads
// that work. A hole was never faulted in: a file of terabytes of holes
// would cost a call per piece of them for nothing.
void drop_page_tables(const char* data, std::size_t size, int fd) {
  static constexpr std::size_t kPiece = std::size_t{8} << 20;  // a multiple of any page size
  if (size < 4 * kPiece) return;
  char* const base = const_cast<char*>(data);
  const std::vector<std::size_t> pieces = pieces_with_data(fd, size, kPiece);
  const auto drop = [base, size, &pieces](std::size_t task) {
    const std::size_t begin = pieces[task] * kPiece;
    ::madvise(base + begin, std::min(kPiece, size - begin), MADV_DONTNEED);
  };
  run_tasks(pieces.size(), available_processors(), drop);
}

}  // namespace

FileMapping::~FileMapping() {
  if (data_ == nullptr) return;
  drop_page_tables(data_, size_, fd_);
  unregister_range(data_);
  ::munmap(const_cast<char*>(data_), size_);
  ::close(fd_);
}

std::vector<std::size_t> pieces_with_data(int fd, std::size_t size, std::size_t piece) {
  std::vector<std::size_t> pieces;
  for (std::size_t at = 0; at < size;) {
    std::size_t begin = at;
    std::size_t end = size;
    const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    // Past the last data there is only a hole; a system that will not say
    // has data everywhere.
    if (data < 0 && errno == ENXIO) break;
    if (data >= 0) {
      begin = std::min(static_cast<std::size_t>(data), size);
      const off_t hole = ::lseek(fd, data, SEEK_HOLE);
      if (hole > data) end = std::min(static_cast<std::size_t>(hole), size);
    }
    if (begin >= end) break;
    // A piece that the data before ended in is not counted twice.
    std::size_t first = begin / piece;
    if (!pieces.empty()) first = std::max(first, pieces.back() + 1);
    for (std::size_t index = first; index * piece < end; ++index) pieces.push_back(index);
    at = end;
  }
  return pieces;
}

FileMapping map_file(int fd, std::size_t size) {
  FileMapping mapping;
  // Without the handler a shrinking file would kill the run: read it instead.
  if (!handle_bus_errors()) return mapping;
  // Each worker faults in the pages of its own piece: populating the whole
  // mapping here would do that work on one thread before any other starts.
  void* const block = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (block == MAP_FAILED) return mapping;
  if (!register_range(static_cast<const char*>(block), size)) {
    ::munmap(block, size);
    return mapping;
  }
  mapping.data_ = static_cast<const char*>(block);
  mapping.size_ = size;
  mapping.fd_ = fd;
  return mapping;
}
