#include "memory_cap.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>

namespace {

constexpr std::uint64_t kNoBound = std::numeric_limits<std::uint64_t>::max();

// The files read here are a few kilobytes at most; a missing or unreadable
// one bounds nothing.
std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::optional<std::uint64_t> number_at_start(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  return value;
}

template <typename Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    visit(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

// The rest of the line that starts with `key`.
std::optional<std::string_view> after_key(std::string_view text, std::string_view key) {
  std::optional<std::string_view> rest;
  for_each_line(text, [&](std::string_view line) {
    if (!rest && line.starts_with(key)) rest = line.substr(key.size());
  });
  return rest;
}

// Whether a version 1 line's comma-separated controllers include memory.
bool names_memory(std::string_view controllers) {
  for (std::size_t at = 0; at <= controllers.size();) {
    const std::size_t comma = std::min(controllers.find(',', at), controllers.size());
    if (controllers.substr(at, comma - at) == "memory") return true;
    at = comma + 1;
  }
  return false;
}

// A group's own limit binds, and so does each ancestor's.
void add_with_ancestors(std::vector<CgroupDir>& dirs, const std::string& root,
                        std::string_view path, bool version2) {
  if (!path.starts_with('/')) return;
  for (;;) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    dirs.push_back({root + std::string(path == "/" ? "" : path), version2});
    if (path == "/") return;
    path = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
  }
}

std::optional<std::uint64_t> file_number(const std::string& path) {
  const std::optional<std::string> text = read_small_file(path);
  return text ? number_at_start(*text) : std::nullopt;
}

// A cgroup without a limit of its own ("max", or version 1's huge number)
// bounds nothing; neither does one whose files cannot be read.
std::optional<CgroupMemory> read_cgroup(const CgroupDir& dir) {
  const std::string limit_file = dir.version2 ? "/memory.max" : "/memory.limit_in_bytes";
  const std::string usage_file = dir.version2 ? "/memory.current" : "/memory.usage_in_bytes";
  const std::optional<std::uint64_t> limit = file_number(dir.path + limit_file);
  if (!limit) return std::nullopt;
  const std::optional<std::uint64_t> usage = file_number(dir.path + usage_file);
  const std::optional<std::string> stat = read_small_file(dir.path + "/memory.stat");
  const std::optional<std::uint64_t> reclaimable =
      stat ? stat_field(*stat, dir.version2 ? "inactive_file" : "total_inactive_file")
           : std::nullopt;
  return CgroupMemory{*limit, usage.value_or(0), reclaimable.value_or(0)};
}

std::optional<std::uint64_t> soft_limit(int resource) {
  struct rlimit limit {};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return limit.rlim_cur;
}

std::uint64_t less_an_eighth(std::uint64_t bytes) { return bytes - bytes / 8; }

std::uint64_t room_under(const std::optional<std::uint64_t>& limit, std::uint64_t used) {
  if (!limit) return kNoBound;
  return *limit > used ? *limit - used : 0;
}

}  // namespace

std::uint64_t memory_cap(const MemoryFigures& figures) {
  std::uint64_t cap = kNoBound;
  if (figures.available) cap = less_an_eighth(*figures.available);
  for (const CgroupMemory& group : figures.cgroups) {
    const std::uint64_t held = group.usage - std::min(group.reclaimable, group.usage);
    cap = std::min(cap, less_an_eighth(room_under(group.limit, held)));
  }
  cap = std::min(cap, room_under(figures.address_space_limit, figures.address_space_used));
  return std::min(cap, room_under(figures.data_limit, figures.data_used));
}

std::uint64_t current_memory_cap() {
  MemoryFigures figures;
  if (const std::optional<std::string> meminfo = read_small_file("/proc/meminfo")) {
    figures.available = kib_field(*meminfo, "MemAvailable");
  }
  if (const std::optional<std::string> groups = read_small_file("/proc/self/cgroup")) {
    const std::vector<CgroupDir> dirs = memory_cgroup_dirs(
        *groups, {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}, "/sys/fs/cgroup/memory");
    for (const CgroupDir& dir : dirs) {
      if (const std::optional<CgroupMemory> group = read_cgroup(dir)) {
        figures.cgroups.push_back(*group);
      }
    }
  }
  figures.address_space_limit = soft_limit(RLIMIT_AS);
  figures.data_limit = soft_limit(RLIMIT_DATA);
  if (figures.address_space_limit || figures.data_limit) {
    if (const std::optional<std::string> status = read_small_file("/proc/self/status")) {
      figures.address_space_used = kib_field(*status, "VmSize").value_or(0);
      figures.data_used = kib_field(*status, "VmData").value_or(0);
    }
  }
  return memory_cap(figures);
}

std::optional<std::uint64_t> kib_field(std::string_view text, std::string_view key) {
  const std::optional<std::string_view> rest = after_key(text, std::string(key) + ':');
  if (!rest) return std::nullopt;
  const std::optional<std::uint64_t> kib = number_at_start(*rest);
  if (!kib || *kib > kNoBound / 1024) return std::nullopt;
  return *kib * 1024;
}

std::optional<std::uint64_t> stat_field(std::string_view text, std::string_view key) {
  const std::optional<std::string_view> rest = after_key(text, std::string(key) + ' ');
  return rest ? number_at_start(*rest) : std::nullopt;
}

std::vector<CgroupDir> memory_cgroup_dirs(std::string_view proc_self_cgroup,
                                          const std::vector<std::string>& v2_roots,
                                          const std::string& v1_root) {
  std::vector<CgroupDir> dirs;
  for_each_line(proc_self_cgroup, [&](std::string_view line) {
    // hierarchy-ID:controller-list:cgroup-path
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) return;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (line.substr(0, first) == "0" && controllers.empty()) {
      for (const std::string& root : v2_roots) add_with_ancestors(dirs, root, path, true);
    } else if (names_memory(controllers)) {
      add_with_ancestors(dirs, v1_root, path, false);
    }
  });
  return dirs;
}
