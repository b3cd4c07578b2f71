#include "data_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "failure.hpp"
#include "line_feeds.hpp"
#include "memory.hpp"
#include "utf8.hpp"

namespace {

constexpr std::string_view kParseFailure = "failed to parse file";

// Each piece is validated and split right after it is read, while it is still
// in the cache, and an invalid byte ends the run before the rest is read.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// Used when the size the system reports cannot be trusted: pipes and /proc
// files say 0 or less than they hold.
constexpr std::size_t kUnknownSizeCapacity = std::size_t{64} << 10;

constexpr std::uint64_t kNarrowLimit = std::numeric_limits<std::uint32_t>::max();

std::size_t initial_capacity(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    // One byte beyond the reported size lets the read that finds the end of
    // the file happen without growing first.
    return static_cast<std::size_t>(status.st_size) + 1;
  }
  return kUnknownSizeCapacity;
}

// The ends list grows by remapping, without a copy, so it needs no count of
// the lines beforehand: room for every byte of a piece to be a line feed.
template <typename Offset>
void add_line_feeds(MappedArray<Offset>& ends, std::size_t& lines, std::string_view piece,
                    std::uint64_t base) {
  ends.reserve(lines + piece.size() + 1);
  lines = static_cast<std::size_t>(find_line_feeds(piece, base, ends.data() + lines) - ends.data());
}

// Four-byte ends halve the memory the list takes; a file that passes 4 GiB
// switches to eight-byte ones once, for the rest of the run.
void add_line_ends(DataFile& data, std::string_view piece, std::uint64_t base) {
  if (data.wide_ends.data() == nullptr && base + piece.size() > kNarrowLimit) {
    data.wide_ends.reserve(data.lines + piece.size() + 1);
    std::copy(data.narrow_ends.data(), data.narrow_ends.data() + data.lines, data.wide_ends.data());
    data.narrow_ends = MappedArray<std::uint32_t>();
  }
  if (data.wide_ends.data() != nullptr) {
    add_line_feeds(data.wide_ends, data.lines, piece, base);
  } else {
    add_line_feeds(data.narrow_ends, data.lines, piece, base);
  }
}

// How much of `bytes` ends on a whole UTF-8 sequence: all of it, unless its
// last bytes are the start of a sequence that the next piece completes.
std::size_t whole_sequences(std::string_view bytes) {
  const auto continuation = [](unsigned char byte) { return (byte & 0xC0U) == 0x80U; };
  const auto length = [](unsigned char lead) -> std::size_t {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
  };
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if (continuation(byte)) continue;
    return length(byte) > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

// The data file stays open only while it is read, however the read ends: a
// failure found part-way must not leave it open where failing does not end
// the process.
struct OpenFile {
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

DataFile read_lines(int fd) {
  DataFile data;
  data.bytes.reserve(initial_capacity(fd));
  std::size_t validated = 0;  // bytes before this offset are whole, valid sequences
  for (;;) {
    if (data.size == data.bytes.capacity()) data.bytes.reserve(data.size + 1);
    const std::size_t room = std::min(data.bytes.capacity() - data.size, kPiece);
    const ssize_t got = ::read(fd, data.bytes.data() + data.size, room);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(kParseFailure);
    }
    const std::string_view piece(data.bytes.data() + data.size, static_cast<std::size_t>(got));
    add_line_ends(data, piece, data.size);
    data.size += piece.size();
    const std::string_view unchecked(data.bytes.data() + validated, data.size - validated);
    const std::size_t whole = whole_sequences(unchecked);
    if (!is_valid_utf8(unchecked.substr(0, whole))) fail(kParseFailure);
    validated += whole;
  }
  // A sequence still open at the end of the file is cut short.
  if (validated != data.size) fail(kParseFailure);
  add_line_ends(data, {}, data.size);
  if (data.wide_ends.data() != nullptr) {
    data.wide_ends[data.lines++] = data.size;
  } else {
    data.narrow_ends[data.lines++] = static_cast<std::uint32_t>(data.size);
  }
  return data;
}

}  // namespace

DataFile get_data(const std::string& file_name) {
  // A name with a NUL byte would silently name a shorter path.
  if (file_name.find('\0') != std::string::npos) {
    fail("failed to read the data file: " + describe_os_error(EINVAL));
  }
  const OpenFile file{::open(file_name.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) fail("failed to read the data file: " + describe_os_error(errno));
  return read_lines(file.fd);
}
