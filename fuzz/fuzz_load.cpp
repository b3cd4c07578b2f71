// The whole path from the file's raw bytes to the total: loading, splitting,
// line values and their sum, or the failure, against a model assembled from
// the reference pieces.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data_file.hpp"
#include "digits.hpp"
#include "fuzz_check.hpp"
#include "fuzz_failure.hpp"
#include "line_pass.hpp"
#include "line_pass_testing.hpp"
#include "reference_search.hpp"
#include "reference_utf8.hpp"

namespace {

std::vector<std::string_view> model_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  lines.push_back(text.substr(begin));
  return lines;
}

// An in-memory file, rewritten for every input and opened by name through
// /proc, the way the program opens data.txt.
struct MemoryFile {
  int fd;
  std::string path;
};

const MemoryFile& data_file() {
  static const MemoryFile file = [] {
    const int fd = ::memfd_create("data.txt", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    return MemoryFile{fd, "/proc/self/fd/" + std::to_string(fd)};
  }();
  return file;
}

void write_data_file(std::string_view bytes) {
  FUZZ_CHECK(::ftruncate(data_file().fd, 0) == 0);
  FUZZ_CHECK(::pwrite(data_file().fd, bytes.data(), bytes.size(), 0) ==
             static_cast<ssize_t>(bytes.size()));
}

}  // namespace

// The work cut as finely as a few bytes, so that cuts fall in and beside every
// kind of byte, and as the load chooses it; the mapped file read through its
// mapping or with reads, as the pass chooses, with reads whatever it holds,
// and both in turns.
constexpr Sharing kSlicings[] = {{0, 0},
                                 {1, 3},
                                 {2, 2},
                                 {3, 4},
                                 {7, 2},
                                 {65, 2},
                                 {0, 0, nullptr, MappedReads::with_reads},
                                 {1, 3, nullptr, MappedReads::with_reads},
                                 {7, 2, nullptr, MappedReads::with_reads},
                                 {1, 3, nullptr, MappedReads::both_timed},
                                 {7, 2, nullptr, MappedReads::both_timed}};
const std::vector<std::string> kOtherTable = {"x", "nine", "4"};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> table = digit_word_table();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  write_data_file(text);
  const bool valid = reference_is_valid_utf8(text);
  const std::vector<std::string_view> lines = model_lines(text);
  const std::uint64_t model_total = reference_text_sum(table, text).sum;
  const std::uint64_t other_total = reference_text_sum(kOtherTable, text).sum;
  for (const Sharing& slicing : kSlicings) {
    try {
      const DataFile loaded = get_data(data_file().path);
      std::size_t index = 0;
      for_each_line(loaded.text, [&](std::string_view line) {
        FUZZ_CHECK(index < lines.size() && line == lines[index]);
        ++index;
      });
      FUZZ_CHECK(index == lines.size());
      FUZZ_CHECK(sum_of_line_values(table, loaded, slicing) == model_total);
      FUZZ_CHECK(valid);
      FUZZ_CHECK(sum_of_line_values(kOtherTable, loaded, slicing) == other_total);
    } catch (const FailureStop& stop) {
      FUZZ_CHECK(!valid);
      FUZZ_CHECK(stop.message == "failed to parse file");
    }
  }
  return 0;
}
