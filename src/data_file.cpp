#include "data_file.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "data_file_testing.hpp"
#include "failure.hpp"
#include "file_mapping.hpp"
#include "mapped_array.hpp"
#include "memory_cap.hpp"
#include "utf8.hpp"

namespace {

constexpr std::string_view kParseFailure = "failed to parse file";

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A file that is read arrives a megabyte at a time; each piece is validated
// right after it is read, while it is still in the cache, so that an invalid
// byte ends the run before the rest is read.
constexpr std::size_t kReadPiece = kMiB;

// Used when the size the system reports cannot be trusted: pipes and /proc
// files say 0 or less than they hold.
constexpr std::size_t kUnknownSizeCapacity = std::size_t{64} << 10;

FileState state_of(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool operator==(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_state(const FileState& a, const FileState& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified == b.modified && a.changed == b.changed;
}

// The data file stays open only while it is loaded, or its mapping lives,
// however the load ends: a failure found part-way must not leave it open
// where failing does not end the process.
struct OpenFile {
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  /// Leaves the descriptor open, to whatever now holds it.
  void hand_over() { fd = -1; }
  int fd;
};

ssize_t read_retrying(int fd, char* into, std::size_t room) {
  for (;;) {
    const ssize_t got = ::read(fd, into, room);
    if (got >= 0 || errno != EINTR) return got;
  }
}

struct ReadBytes {
  MappedArray<char> bytes;
  std::size_t size = 0;
};

// How much a read buffer may grow by. The room is measured again at each
// growth, for other runs may have taken some since, and only a part of it is
// taken at a time: what they have reserved but not yet read into shows in no
// figure, and neither does what this run reserves.
struct ReadRoom {
  std::size_t fixed_cap = 0;  ///< a bound on the bytes held, given by the caller
  MemoryCgroups cgroups;      ///< where the room is measured, without one
};

ReadRoom read_room(const LoadLimits& limits) {
  if (limits.memory_cap != 0) return {limits.memory_cap, {}};
  return {0, own_memory_cgroups()};
}

// The bytes a buffer full at `size` may grow by when it wants `wanted` more;
// zero leaves it at the cap.
std::size_t growth(const ReadRoom& room, std::size_t size, std::size_t wanted) {
  if (room.fixed_cap != 0) return std::min(wanted, room.fixed_cap - std::min(size, room.fixed_cap));
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(read_growth(wanted, current_memory_cap(room.cgroups, size)),
                              std::numeric_limits<std::size_t>::max()));
}

// Reads to the end of `fd`, validating each piece as it arrives. A piece may
// end inside a character; those bytes wait for the next piece only if some
// bytes could still complete them, so an invalid byte fails at once even when
// the writer then stalls.
ReadBytes read_all(int fd, std::size_t initial_capacity, const LoadLimits& limits) {
  const ReadRoom room_left = read_room(limits);
  ReadBytes read;
  std::size_t validated = 0;  // bytes before this offset are whole, valid sequences
  bool at_cap = false;
  for (;;) {
    if (read.size == read.bytes.capacity() && !at_cap) {
      // The size a regular file had, then doubling for a file that says
      // nothing of its size or has grown.
      const std::size_t wanted =
          read.size < initial_capacity ? initial_capacity - read.size : read.size;
      const std::size_t extra = growth(room_left, read.size, wanted);
      at_cap = extra == 0;
      if (!at_cap) read.bytes.reserve(read.size + extra, read.size + extra);
    }
    const std::size_t room = std::min(read.bytes.capacity() - read.size, kReadPiece);
    if (room == 0) {
      // At the cap: only the end of the file may follow.
      char more = 0;
      if (read_retrying(fd, &more, 1) != 0) fail(kParseFailure);
      break;
    }
    const ssize_t got = read_retrying(fd, read.bytes.data() + read.size, room);
    if (got == 0) break;
    if (got < 0) fail(kParseFailure);
    read.size += static_cast<std::size_t>(got);
    const std::string_view unchecked(read.bytes.data() + validated, read.size - validated);
    const std::size_t whole = unchecked.size() - open_sequence_length(unchecked);
    if (!is_valid_utf8(unchecked.substr(0, whole))) fail(kParseFailure);
    validated += whole;
  }
  // A sequence still open at the end of the file is cut short.
  if (validated != read.size) fail(kParseFailure);
  // The room beyond the bytes is address space the rest of the run may need.
  read.bytes.shrink_to(std::max<std::size_t>(read.size, 1));
  return read;
}

}  // namespace

DataFile get_data(const std::string& file_name) { return load_data(file_name, {}); }

DataFile load_data(const std::string& file_name, const LoadLimits& limits,
                   const LoadPauses& pauses) {
  // A name with a NUL byte would silently name a shorter path.
  if (file_name.find('\0') != std::string::npos) {
    fail("failed to read the data file: " + describe_os_error(EINVAL));
  }
  OpenFile file{::open(file_name.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) fail("failed to read the data file: " + describe_os_error(errno));
  const int fd = file.fd;  // still open once a mapping holds it
  if (pauses.opened) pauses.opened();
  // The first look: the state every byte read must still be in at the last.
  // A write that the kernel has begun by now has already moved the times
  // this takes, so a write still copying its bytes while they are read shows
  // at neither look; one begun after it shows at the last.
  struct stat status {};
  if (::fstat(fd, &status) != 0) fail(kParseFailure);
  const bool regular = S_ISREG(status.st_mode);
  const FileState opened = state_of(status);
  if (pauses.looked) pauses.looked();

  DataFile data;
  if (regular && status.st_size > 0) {
    data.layout = layout_of(fd, status);
    data.mapping = map_file(fd, static_cast<std::size_t>(status.st_size));
    data.text = data.mapping.bytes();
    // The mapping holds the descriptor now, for the check after the pass.
    if (!data.text.empty()) file.hand_over();
  }
  const bool mapped = !data.text.empty();
  if (!mapped) {
    // One byte beyond a regular file's size lets the read that finds its end
    // happen without growing first.
    const std::size_t initial_capacity = regular && status.st_size > 0
                                             ? static_cast<std::size_t>(status.st_size) + 1
                                             : kUnknownSizeCapacity;
    ReadBytes read = read_all(fd, initial_capacity, limits);
    data.copy = std::move(read.bytes);
    data.text = {data.copy.data(), read.size};
  }
  data.validated = !mapped;

  // A file written while it was read would give the total of a mix of its
  // states, which it never held; other kinds of file change as they are read.
  if (regular) {
    struct stat after {};
    if (::fstat(fd, &after) != 0 || !same_state(opened, state_of(after))) {
      fail(kParseFailure);
    }
  }
  if (mapped) data.mapped_from = MappedFrom{file_name, opened};
  return data;
}

void confirm_unchanged(const DataFile& data) {
  if (!data.mapped_from) return;
  const MappedFrom& from = *data.mapped_from;
  struct stat status {};
  // The mapped file itself, wherever its name now leads: a writer that has
  // renamed it away or unlinked it, and holds it open, still changes the
  // bytes being read. Its change time is left out here, for renaming or
  // unlinking a file moves it, and a file that was only renamed away or
  // unlinked still holds the state that was read.
  if (::fstat(data.mapping.descriptor(), &status) != 0) fail(kParseFailure);
  const FileState held = state_of(status);
  if (held.size != from.state.size || !(held.modified == from.state.modified)) {
    fail(kParseFailure);
  }
  // The name may now lead elsewhere (another file renamed over it, or none):
  // the mapped file is then no longer the data file, and its total stands.
  if (::stat(from.path.c_str(), &status) != 0) return;
  const FileState now = state_of(status);
  if (now.device != from.state.device || now.inode != from.state.inode) return;
  if (!same_state(now, from.state)) fail(kParseFailure);
}
