// How much more memory this run can really have, so that a file too big for
// it fails cleanly instead of being killed by the kernel part-way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// One memory cgroup's figures, in bytes.
struct CgroupMemory {
  std::uint64_t limit = 0;
  std::uint64_t usage = 0;
  std::uint64_t reclaimable = 0;  ///< file cache in `usage` the kernel drops rather than fail
};

/// The most bytes the process holds where the limit of its memory cgroup
/// cannot be read.
// Nothing else tells that limit: the machine's figures, from /proc/meminfo or
// sysinfo, are the host's, a container's too. 64 MiB leaves room for
// whatever else runs in the 128 MiB and 256 MiB groups small containers are
// often given, while a pipe still brings in tens of megabytes of text.
inline constexpr std::uint64_t kUnreadLimitBudget = std::uint64_t{64} << 20;

/// What bounds the memory of this process; a figure left empty bounds nothing.
struct MemoryFigures {
  std::optional<std::uint64_t> available;  ///< the machine's memory available now
  std::optional<std::uint64_t> total;      ///< the machine's memory
  std::vector<CgroupMemory> cgroups;       ///< the process's memory cgroup and its ancestors
  std::optional<std::uint64_t> address_space_limit;  ///< RLIMIT_AS
  std::uint64_t address_space_used = 0;
  std::optional<std::uint64_t> data_limit;  ///< RLIMIT_DATA
  std::uint64_t data_used = 0;
  /// The limit of the process's memory cgroup could not be read, and may be
  /// as small as any: the process holds at most `kUnreadLimitBudget`.
  bool cgroup_limit_unread = false;
  /// The bytes the caller's buffers hold, which the budget and, where
  /// /proc/self/status cannot be read, the address-space and data limits are
  /// charged with.
  std::uint64_t held = 0;
};

/// A directory of a memory cgroup, in the layout of cgroup version 1 or 2.
struct CgroupDir {
  std::string path;
  bool version2 = true;
};

/// The process's memory cgroup as one mount shows it: the group's directory,
/// then each ancestor's that the mount shows, up to the mount's root.
using CgroupChain = std::vector<CgroupDir>;

/// Where the limits on this process's memory cgroup are.
struct MemoryCgroups {
  /// False when /proc/self/cgroup or /proc/self/mountinfo cannot be read, or
  /// no mount shows the group of the hierarchy with the memory controller:
  /// its limit cannot be read.
  bool found = false;
  /// Each mount that shows the group, the one showing most ancestors first;
  /// none, though found, where no hierarchy has the memory controller.
  std::vector<CgroupChain> chains;
};

/// What reading one file of a cgroup's directory gave.
struct CgroupFileRead {
  std::optional<std::string> text;  ///< the whole file, or none when it was not read
  /// With no text: the directory is a cgroup's but has no such file, which
  /// is no failure (the version 2 root has no memory.max, nor has a group
  /// whose parent does not give it the memory controller).
  bool absent = false;
};

/// Reads the file `name` (as "memory.max") of the cgroup directory `dir`.
using CgroupFileReader = std::function<CgroupFileRead(const CgroupDir& dir, std::string_view name)>;

/// The most bytes the process may still take under `figures`: the lowest of
/// the available memory less an eighth of the machine's (of the available
/// memory, when the total is not known), of each cgroup's limit less an eighth
/// less what cannot be reclaimed, of what the address-space and data limits
/// leave, and, when the cgroup's limit could not be read, of what
/// `kUnreadLimitBudget` leaves beyond what the process holds. The eighths are
/// of fixed figures, so that the cap measured again as memory fills stops
/// where it did, an eighth short.
std::uint64_t memory_cap(const MemoryFigures& figures);

/// The memory cgroups of this process, each with its ancestors, where the
/// mounts of /proc/self/mountinfo show them; found once for the many readings
/// of `current_memory_cap` in a run.
MemoryCgroups own_memory_cgroups();

/// The figures of each group of `cgroups` with a limit of its own, read
/// through `read`; none when the limit cannot be read: the groups were not
/// found, or on no mount could each group's limit and usage be read.
std::optional<std::vector<CgroupMemory>> cgroup_figures(const MemoryCgroups& cgroups,
                                                        const CgroupFileReader& read);

/// Reads the file `name` of `dir` on this system; a file missing from a
/// directory on a cgroup file system of `dir`'s version is absent.
CgroupFileRead read_cgroup_file(const CgroupDir& dir, std::string_view name);

/// `memory_cap` of this process's figures now, the caller's buffers holding
/// `held` bytes: the machine's from /proc/meminfo (from sysinfo when that
/// cannot be read or lacks them), its cgroups' at `cgroups`, and its resource
/// limits.
std::uint64_t current_memory_cap(const MemoryCgroups& cgroups, std::uint64_t held);

/// The bytes a full read buffer may grow by when it wants `wanted` more and
/// `room` more can be had now: all of `wanted` if it is within a sixty-fourth
/// of `room`, else that part, else (a part below 64 KiB) none, which leaves
/// the buffer at the cap.
std::uint64_t read_growth(std::uint64_t wanted, std::uint64_t room);

/// The bytes of the line "`key`: N kB" of a /proc/meminfo or /proc/PID/status
/// text.
std::optional<std::uint64_t> kib_field(std::string_view text, std::string_view key);

/// The number on the line "`key` N" of a cgroup's memory.stat text.
std::optional<std::uint64_t> stat_field(std::string_view text, std::string_view key);

/// The memory cgroup named by `proc_self_cgroup` (the text of
/// /proc/self/cgroup), with its ancestors up to the root of each mount that
/// shows it, found among the cgroup mounts of `mountinfo` (the text of
/// /proc/self/mountinfo): version 1's hierarchy with the memory controller
/// where there is one, else version 2's.
MemoryCgroups memory_cgroup_dirs(std::string_view proc_self_cgroup, std::string_view mountinfo);
