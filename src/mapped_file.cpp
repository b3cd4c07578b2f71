#include "mapped_file.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>

#include "failure.hpp"
#include "workers.hpp"

namespace {

// How many mappings live; a bus error while there are none is not ours.
std::atomic<int> live_mappings{0};

// A signal handler, so only async-signal-safe work: `fail` writes with one
// system call and ends the process with _exit, and lets only one thread do so.
void on_bus_error(int signal, siginfo_t* info, void* /*context*/) {
  if (info->si_code == BUS_ADRERR && live_mappings.load() > 0) fail("failed to parse file");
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
// is unmapped, or at exit (some 15 ms for 256 MiB on a machine where the whole
// run takes 65); dropping them first, a piece per worker, spreads that work.
void drop_page_tables(const char* data, std::size_t size) {
  static constexpr std::size_t kPiece = std::size_t{8} << 20;  // a multiple of any page size
  if (size < 4 * kPiece) return;
  char* const base = const_cast<char*>(data);
  const auto drop = [base, size](std::size_t index) {
    const std::size_t begin = index * kPiece;
    ::madvise(base + begin, std::min(kPiece, size - begin), MADV_DONTNEED);
  };
  run_tasks((size + kPiece - 1) / kPiece, available_processors(), drop);
}

}  // namespace

FileMapping::~FileMapping() {
  if (data_ == nullptr) return;
  drop_page_tables(data_, size_);
  ::munmap(const_cast<char*>(data_), size_);
  live_mappings.fetch_sub(1);
}

FileMapping map_file(int fd, std::size_t size) {
  FileMapping mapping;
  // Without the handler a shrinking file would kill the run: read it instead.
  if (!handle_bus_errors()) return mapping;
  // Each worker faults in the pages of its own piece: populating the whole
  // mapping here would do that work on one thread before any other starts.
  void* const block = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (block == MAP_FAILED) return mapping;
  live_mappings.fetch_add(1);
  mapping.data_ = static_cast<const char*>(block);
  mapping.size_ = size;
  return mapping;
}
