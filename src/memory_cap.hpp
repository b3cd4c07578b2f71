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
/// the available memory and each cgroup's room (limit less what cannot be
/// reclaimed), each less an eighth so that reaching it leaves the machine some
/// room, and of what the address-space and data limits leave.
std::uint64_t memory_cap(const MemoryFigures& figures);

/// `memory_cap` of this process's figures now, from /proc, /sys and its
/// resource limits.
std::uint64_t current_memory_cap();

/// The bytes of the line "`key`: N kB" of a /proc/meminfo or /proc/PID/status
/// text.
std::optional<std::uint64_t> kib_field(std::string_view text, std::string_view key);

/// The number on the line "`key` N" of a cgroup's memory.stat text.
std::optional<std::uint64_t> stat_field(std::string_view text, std::string_view key);

/// The memory cgroups named by `proc_self_cgroup` (the text of
/// /proc/self/cgroup), each with its ancestors up to the root of its
/// hierarchy: version 2's below each of `v2_roots`, version 1's below `v1_root`.
std::vector<CgroupDir> memory_cgroup_dirs(std::string_view proc_self_cgroup,
                                          const std::vector<std::string>& v2_roots,
                                          const std::string& v1_root);
