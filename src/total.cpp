#include "total.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <numeric>
#include <string_view>

#include "digit_kernels.hpp"
#include "digits.hpp"
#include "failure.hpp"
#include "workers.hpp"

namespace {

[[noreturn]] void fail_printing(int error_number) {
  fail("failed printing to stdout: " + describe_os_error(error_number));
}

// A write that the file-size limit cuts short leaves part of the line in the
// file; where the limit and the place of the write are known, the line is
// refused whole instead, with the error the write would have met.
bool fits_below_file_size_limit(int fd, std::size_t bytes) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return true;
  const int flags = ::fcntl(fd, F_GETFL);
  const off_t at =
      flags != -1 && (flags & O_APPEND) != 0 ? status.st_size : ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return true;
  return static_cast<std::uint64_t>(at) + bytes <= limit.rlim_cur;
}

}  // namespace

std::uint32_t line_value(char first, char last) {
  return static_cast<std::uint32_t>(first - '0') * 10 + static_cast<std::uint32_t>(last - '0');
}

LineValues line_values(const std::vector<std::string>& table, const DataFile& data) {
  LineValues values(line_count(data));
  // A mapped file may gain or lose line feeds after the load counted them: a
  // run then finds another number of lines than it was given room for. It
  // writes only into its own stretch, and the run ends as for any file that
  // changed while it was read.
  std::atomic<bool> changed{false};
  // Nothing can change the table during the loop, so it is checked once: the
  // ten digit words go to the run kernel, which finds every line's digits in
  // one pass over the run; any other table is searched line by line.
  const bool digit_words = digits_detail::is_digit_word_table(table);
  const auto run_kernel = chosen_digit_kernel().run;
  // Each run fills its own stretch of the list, in file order; the searches
  // are pure, so which thread makes them changes nothing.
  const auto fill_run = [&](std::size_t index) {
    const LineRun& run = data.runs[index];
    std::uint8_t* const stretch = values.data() + run.first_line;
    std::size_t lines = 0;
    if (digit_words) {
      lines = run_kernel(run_text(data, run), stretch, run.lines);
    } else {
      for_each_line(run_text(data, run), [&](std::string_view line) {
        // Named, so that the first digit is searched before the last.
        const char first = get_first_digit(table, line);
        const char last = get_last_digit(table, line);
        if (lines < run.lines) stretch[lines] = static_cast<std::uint8_t>(line_value(first, last));
        ++lines;
      });
    }
    if (lines != run.lines) changed.store(true, std::memory_order_relaxed);
  };
  run_tasks(data.runs.size(), data.threads, fill_run);
  if (changed.load()) fail("failed to parse file");
  return values;
}

std::uint32_t sum_line_values(const LineValues& values) {
  // Every value is at least 0, so the running 32-bit sum overflows exactly
  // when the whole sum passes 4294967295: adding blocks apart in 64 bits and
  // checking once gives the same total and the same failure.
  constexpr std::size_t kBlock = std::size_t{1} << 22;
  const std::size_t blocks = (values.size() + kBlock - 1) / kBlock;
  std::vector<std::uint64_t> sums(blocks);
  const auto sum_block = [&](std::size_t index) {
    const std::size_t begin = index * kBlock;
    const std::size_t end = std::min(values.size(), begin + kBlock);
    // Each block's sum fits in 32 bits (99 * 2^22 < 2^32), which lets the
    // compiler add many bytes per instruction.
    std::uint32_t sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += values[i];
    sums[index] = sum;
  };
  run_tasks(blocks, available_processors(), sum_block);
  const std::uint64_t total = std::accumulate(sums.begin(), sums.end(), std::uint64_t{0});
  if (total > std::numeric_limits<std::uint32_t>::max()) fail("attempt to add with overflow");
  return static_cast<std::uint32_t>(total);
}

std::string total_line(std::uint32_t total) {
  return "## TOTAL: " + std::to_string(total) + " ##\n";
}

void write_total_line(std::uint32_t total) {
  const std::string line = total_line(total);
  if (!fits_below_file_size_limit(STDOUT_FILENO, line.size())) fail_printing(EFBIG);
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
