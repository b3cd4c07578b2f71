// How much more memory this run can really have, so that a file too big for
// it fails cleanly instead of being killed by the kernel part-way.
#pragma once

#include <cstdint>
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

/// What bounds the memory of this process; a figure left empty bounds nothing.
struct MemoryFigures {
  std::optional<std::uint64_t> available;  ///< the machine's memory available now
  std::optional<std::uint64_t> total;      ///< the machine's memory
  std::vector<CgroupMemory> cgroups;       ///< the process's memory cgroup and its ancestors
  std::optional<std::uint64_t> address_space_limit;  ///< RLIMIT_AS
  std::uint64_t address_space_used = 0;
  std::optional<std::uint64_t> data_limit;  ///< RLIMIT_DATA
  std::uint64_t data_used = 0;
};

/// A directory of a memory cgroup, in the layout of cgroup version 1 or 2.
struct CgroupDir {
  std::string path;
  bool version2 = true;
};

/// The most bytes the process may still take under `figures`: the lowest of
/// the available memory less an eighth of the machine's (of the available
/// memory, when the total is not known), of each cgroup's limit less an eighth
/// less what cannot be reclaimed, and of what the address-space and data
/// limits leave. The eighths are of fixed figures, so that the cap measured
/// again as memory fills stops where it did, an eighth short.
std::uint64_t memory_cap(const MemoryFigures& figures);

/// The memory cgroups of this process, each with its ancestors, where the
/// mounts of /proc/self/mountinfo show them; found once for the many readings
/// of `current_memory_cap` in a run.
std::vector<CgroupDir> own_memory_cgroups();

/// `memory_cap` of this process's figures now, from /proc, its cgroups at
/// `cgroups` and its resource limits.
std::uint64_t current_memory_cap(const std::vector<CgroupDir>& cgroups);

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

/// The memory cgroups named by `proc_self_cgroup` (the text of
/// /proc/self/cgroup), each with its ancestors up to the root of the mount that
/// shows it, found among the cgroup mounts of `mountinfo` (the text of
/// /proc/self/mountinfo): version 2's, and version 1's with the memory
/// controller.
std::vector<CgroupDir> memory_cgroup_dirs(std::string_view proc_self_cgroup,
                                          std::string_view mountinfo);
