#include "memory_cap.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <utility>

namespace {

constexpr std::uint64_t kNoBound = std::numeric_limits<std::uint64_t>::max();

// Runs that share a cgroup each measure the same room, and bytes reserved but
// not yet read into show in no figure: N runs that each took the whole room at
// once would take N times it. A part at a time, measured again, keeps as many
// runs as the part's denominator within it even when they all grow at the
// same moment. An eighth kept runs reading /dev/zero within the cap, but 16 to
// 40 runs fed FIFOs at one pace, or in step, in a 256 MiB group were killed;
// a sixty-fourth kept them within it.
constexpr std::uint64_t kGrowthShare = 64;

// Near the cap the parts shrink; below this a step would cost more in
// measuring than it brings, and a run alone stops at most 4 MiB short.
constexpr std::uint64_t kLeastGrowth = std::uint64_t{64} << 10;

struct SmallFile {
  std::optional<std::string> text;
  int error = 0;  // without a text
};

// The files read here are a few kilobytes (mountinfo on a host of many
// containers, a few hundred). A read that fails part-way gives no text: a
// figure cut short would be another figure. They are read straight into the
// string: a buffer on the stack took 4 KiB of the few that a small
// RLIMIT_STACK leaves the program.
SmallFile read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, errno};
  constexpr std::size_t kReadBytes = 4096;
  std::string text;
  std::size_t used = 0;
  int error = 0;
  for (;;) {
    if (text.size() - used < kReadBytes) text.resize(used + kReadBytes);
    const ssize_t got = ::read(fd, text.data() + used, text.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (error != 0) return {std::nullopt, error};
  text.resize(used);
  return {std::move(text), 0};
}

std::optional<std::uint64_t> number_at_start(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  return value;
}

// The lines of a file of the system's, each ended by a line feed: one after
// the last would be no line, unlike a line of the data file.
template <typename Visit>
void for_each_record(std::string_view text, Visit&& visit) {
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    visit(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

// The rest of the line that starts with `key`.
std::optional<std::string_view> after_key(std::string_view text, std::string_view key) {
  std::optional<std::string_view> rest;
  for_each_record(text, [&](std::string_view line) {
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

// A mount of a cgroup hierarchy: the hierarchy's directory `root` shows at
// `point`.
struct CgroupMount {
  std::string root;
  std::string point;
  bool version2 = true;
};

// mountinfo writes a space, tab, line feed or backslash in a path as a
// backslash and three octal digits.
std::string unescaped(std::string_view field) {
  const auto octal = [](char digit) { return digit >= '0' && digit <= '7'; };
  std::string path;
  for (std::size_t at = 0; at < field.size(); ++at) {
    if (field[at] == '\\' && at + 3 < field.size() && field[at + 1] <= '3' &&
        octal(field[at + 1]) && octal(field[at + 2]) && octal(field[at + 3])) {
      path += static_cast<char>((field[at + 1] - '0') * 64 + (field[at + 2] - '0') * 8 +
                                (field[at + 3] - '0'));
      at += 3;
    } else {
      path += field[at];
    }
  }
  return path;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t space = std::min(line.find(' ', at), line.size());
    if (space > at) fields.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  return fields;
}

// A line of mountinfo: ID, parent ID, device, root, mount point, options, any
// optional fields, "-", file system type, source, super options.
std::optional<CgroupMount> cgroup_mount(std::string_view line) {
  const std::vector<std::string_view> fields = fields_of(line);
  constexpr std::size_t kFixedFields = 6;
  if (fields.size() < kFixedFields) return std::nullopt;
  const auto dash = std::find(fields.begin() + kFixedFields, fields.end(), "-");
  if (fields.end() - dash < 4) return std::nullopt;
  const std::string_view type = dash[1];
  const bool version2 = type == "cgroup2";
  if (!version2 && !(type == "cgroup" && names_memory(dash[3]))) return std::nullopt;
  return CgroupMount{unescaped(fields[3]), unescaped(fields[4]), version2};
}

bool has_parent_step(std::string_view path) {
  return path == ".." || path.starts_with("../") || path.ends_with("/..") ||
         path.find("/../") != std::string_view::npos;
}

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

// The part of the cgroup `path` below the mount's `root` ("" for the root
// itself, else "/a/b"), or nothing when the mount does not show it. A root
// outside the process's cgroup namespace reads "/..": which of its
// descendants the namespace is, the names do not say.
std::optional<std::string_view> below_root(std::string_view path, std::string_view root) {
  path = without_trailing_slashes(path);
  root = without_trailing_slashes(root);
  if (!path.starts_with('/') || has_parent_step(path) || has_parent_step(root)) return std::nullopt;
  if (root == "/") return path == "/" ? std::string_view{} : path;
  if (path == root) return std::string_view{};
  if (path.starts_with(root) && path[root.size()] == '/') return path.substr(root.size());
  return std::nullopt;
}

// A group's own limit binds, and so does each ancestor's that the mount shows.
CgroupChain with_ancestors(const CgroupMount& mount, std::string_view below) {
  const std::string_view point =
      mount.point.ends_with('/') ? std::string_view(mount.point).substr(0, mount.point.size() - 1)
                                 : std::string_view(mount.point);
  CgroupChain chain;
  for (;;) {
    chain.push_back({below.empty() && point.empty() ? "/" : std::string(point) + std::string(below),
                     mount.version2});
    if (below.empty()) return chain;
    below = below.substr(0, below.rfind('/'));
  }
}

// Every mount of one hierarchy that shows `path`, the one whose root is
// highest first, for it shows the most ancestors. The others are kept: the
// first may be covered by another mount, its files out of reach, while a
// mount elsewhere still shows the group.
std::vector<CgroupChain> chains_from_mounts(const std::vector<CgroupMount>& mounts,
                                            std::string_view path, bool version2) {
  std::vector<std::pair<const CgroupMount*, std::string_view>> showing;
  for (const CgroupMount& mount : mounts) {
    if (mount.version2 != version2) continue;
    if (const std::optional<std::string_view> below = below_root(path, mount.root)) {
      showing.emplace_back(&mount, *below);
    }
  }
  std::stable_sort(showing.begin(), showing.end(),
                   [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
  std::vector<CgroupChain> chains;
  chains.reserve(showing.size());
  for (const auto& [mount, below] : showing) chains.push_back(with_ancestors(*mount, below));
  return chains;
}

bool says_max(std::string_view text) { return text == "max" || text == "max\n"; }

// What one group's files give: its figures, none where it has no limit of
// its own ("max", or no memory.max in a group the controller is not given
// to), or nothing to go by where one of them cannot be read.
struct GroupRead {
  bool unread = false;
  std::optional<CgroupMemory> figures;
};

GroupRead group_figures(const CgroupDir& dir, const CgroupFileReader& read) {
  const CgroupFileRead limit = read(dir, dir.version2 ? "memory.max" : "memory.limit_in_bytes");
  if (!limit.text) return {!limit.absent, std::nullopt};
  if (dir.version2 && says_max(*limit.text)) return {};
  const std::optional<std::uint64_t> bytes = number_at_start(*limit.text);
  const CgroupFileRead usage = read(dir, dir.version2 ? "memory.current" : "memory.usage_in_bytes");
  const std::optional<std::uint64_t> used =
      usage.text ? number_at_start(*usage.text) : std::nullopt;
  if (!bytes || !used) return {true, std::nullopt};
  // Without the file cache's figure all of the usage is taken as held,
  // which errs on the side of the cap.
  const CgroupFileRead stat = read(dir, "memory.stat");
  const std::string_view stat_text = stat.text ? std::string_view(*stat.text) : std::string_view{};
  const std::optional<std::uint64_t> reclaimable =
      stat_field(stat_text, dir.version2 ? "inactive_file" : "total_inactive_file");
  // Version 1 gives the lowest limit of the group and every ancestor, those
  // no mount shows included (a namespace or a bind mount of a container's
  // part of the tree); the group's own usage is what it is charged with.
  const std::optional<std::uint64_t> hierarchical =
      dir.version2 ? std::nullopt : stat_field(stat_text, "hierarchical_memory_limit");
  return {false, CgroupMemory{std::min(*bytes, hierarchical.value_or(*bytes)), *used,
                              reclaimable.value_or(0)}};
}

// The groups of `chain` with a limit of their own; none when one of their
// limits or usages cannot be read, for the limit of the group that binds may
// be any of them.
std::optional<std::vector<CgroupMemory>> chain_figures(const CgroupChain& chain,
                                                       const CgroupFileReader& read) {
  std::vector<CgroupMemory> groups;
  for (const CgroupDir& dir : chain) {
    const GroupRead group = group_figures(dir, read);
    if (group.unread) return std::nullopt;
    if (group.figures) groups.push_back(*group.figures);
  }
  return groups;
}

// The machine's free memory as sysinfo tells it, which counts no page cache
// as free, where MemAvailable counts what can be dropped: it errs low, and
// sees a cgroup's limit no better. No total goes with it: on a machine whose
// cache fills most of its memory, as any busy one's does, the free memory is
// less than an eighth of the whole, and a cap of the free memory less an
// eighth of the whole would refuse every pipe. The cache it leaves out is
// the room kept back, with an eighth of the free memory.
std::optional<std::uint64_t> free_memory_from_sysinfo() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return std::nullopt;
  const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
  return (std::uint64_t{info.freeram} + info.bufferram) * unit;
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
  if (figures.available) {
    const std::uint64_t whole = std::max(figures.total.value_or(0), *figures.available);
    cap = *figures.available - std::min(whole / 8, *figures.available);
  }
  for (const CgroupMemory& group : figures.cgroups) {
    const std::uint64_t held = group.usage - std::min(group.reclaimable, group.usage);
    cap = std::min(cap, room_under(less_an_eighth(group.limit), held));
  }
  cap = std::min(cap, room_under(figures.address_space_limit, figures.address_space_used));
  cap = std::min(cap, room_under(figures.data_limit, figures.data_used));
  if (figures.cgroup_limit_unread) {
    cap = std::min(cap, room_under(kUnreadLimitBudget, figures.held));
  }
  return cap;
}

MemoryCgroups own_memory_cgroups() {
  const SmallFile groups = read_small_file("/proc/self/cgroup");
  const SmallFile mounts = read_small_file("/proc/self/mountinfo");
  if (!groups.text || !mounts.text) return {};
  return memory_cgroup_dirs(*groups.text, *mounts.text);
}

std::optional<std::vector<CgroupMemory>> cgroup_figures(const MemoryCgroups& cgroups,
                                                        const CgroupFileReader& read) {
  if (!cgroups.found) return std::nullopt;
  if (cgroups.chains.empty()) return std::vector<CgroupMemory>{};
  // A later chain shows the same group and fewer of its ancestors: it counts
  // only where the ones before it cannot be read.
  for (const CgroupChain& chain : cgroups.chains) {
    // cppcheck-suppress useStlAlgorithm  ; the first chain's figures are the result
    if (std::optional<std::vector<CgroupMemory>> groups = chain_figures(chain, read)) {
      return groups;
    }
  }
  return std::nullopt;
}

// A cgroup's file that is missing says nothing of the group unless the
// directory is the group's: a directory that is gone, or a mount over the
// hierarchy's, hides its files instead.
CgroupFileRead read_cgroup_file(const CgroupDir& dir, std::string_view name) {
  SmallFile file = read_small_file(dir.path + "/" + std::string(name));
  if (file.text || file.error != ENOENT) return {std::move(file.text), false};
  struct statfs system {};
  if (::statfs(dir.path.c_str(), &system) != 0) return {std::nullopt, false};
  // Compared with each constant as it stands: the field's type is signed on
  // some processors and unsigned on others.
  const bool cgroup_system =
      dir.version2 ? system.f_type == CGROUP2_SUPER_MAGIC : system.f_type == CGROUP_SUPER_MAGIC;
  return {std::nullopt, cgroup_system};
}

std::uint64_t current_memory_cap(const MemoryCgroups& cgroups, std::uint64_t held) {
  MemoryFigures figures;
  if (const SmallFile meminfo = read_small_file("/proc/meminfo"); meminfo.text) {
    figures.available = kib_field(*meminfo.text, "MemAvailable");
    figures.total = kib_field(*meminfo.text, "MemTotal");
  }
  // A file put over /proc/meminfo, or a kernel before MemAvailable, would
  // otherwise leave the machine's memory bounding nothing.
  if (!figures.available || !figures.total) {
    figures.available = free_memory_from_sysinfo();
    figures.total = std::nullopt;
  }
  std::optional<std::vector<CgroupMemory>> groups = cgroup_figures(cgroups, read_cgroup_file);
  figures.cgroup_limit_unread = !groups;
  if (groups) figures.cgroups = std::move(*groups);
  figures.held = held;
  figures.address_space_limit = soft_limit(RLIMIT_AS);
  figures.data_limit = soft_limit(RLIMIT_DATA);
  if (figures.address_space_limit || figures.data_limit) {
    if (const SmallFile status = read_small_file("/proc/self/status"); status.text) {
      figures.address_space_used = kib_field(*status.text, "VmSize").value_or(0);
      figures.data_used = kib_field(*status.text, "VmData").value_or(0);
    } else {
      // The buffers are most of what the process maps; a limit that the
      // rest then passes fails the mapping, which ends the run cleanly.
      figures.address_space_used = held;
      figures.data_used = held;
    }
  }
  return memory_cap(figures);
}

std::uint64_t read_growth(std::uint64_t wanted, std::uint64_t room) {
  const std::uint64_t share = room / kGrowthShare;
  if (wanted <= share) return wanted;
  return share >= kLeastGrowth ? share : 0;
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

MemoryCgroups memory_cgroup_dirs(std::string_view proc_self_cgroup, std::string_view mountinfo) {
  std::vector<CgroupMount> mounts;
  for_each_record(mountinfo, [&](std::string_view line) {
    if (std::optional<CgroupMount> mount = cgroup_mount(line)) mounts.push_back(std::move(*mount));
  });
  std::optional<std::string_view> version1_path;
  std::optional<std::string_view> version2_path;
  for_each_record(proc_self_cgroup, [&](std::string_view line) {
    // hierarchy-ID:controller-list:cgroup-path
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) return;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (line.substr(0, first) == "0" && controllers.empty()) {
      version2_path = path;
    } else if (names_memory(controllers)) {
      version1_path = path;
    }
  });
  // The kernel names the process's group in every hierarchy that is
  // mounted: a mount of one without its line is a /proc/self/cgroup that is
  // not the kernel's (a file put over it), which tells nothing.
  const auto mounted = [&](bool version2) {
    return std::any_of(mounts.begin(), mounts.end(),
                       [&](const CgroupMount& mount) { return mount.version2 == version2; });
  };
  if ((mounted(false) && !version1_path) || (mounted(true) && !version2_path)) return {false, {}};
  // A controller belongs to one hierarchy at a time: where version 1's has
  // memory, version 2's line, which the kernel prints once version 2 has been
  // mounted anywhere, limits nothing. Without either no group limits memory.
  if (!version1_path && !version2_path) return {true, {}};
  const bool version2 = !version1_path;
  std::vector<CgroupChain> chains =
      chains_from_mounts(mounts, version2 ? *version2_path : *version1_path, version2);
  const bool found = !chains.empty();
  return {found, std::move(chains)};
}
