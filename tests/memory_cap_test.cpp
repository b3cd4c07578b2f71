#include "memory_cap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kNoBound = std::numeric_limits<std::uint64_t>::max();

struct CapCase {
  const char* name;
  MemoryFigures figures;
  std::uint64_t cap;
};

class MemoryCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(MemoryCap, IsTheLowestRoomLeft) {
  EXPECT_EQ(memory_cap(GetParam().figures), GetParam().cap);
}

MemoryFigures available(std::uint64_t bytes) {
  MemoryFigures figures;
  figures.available = bytes;
  return figures;
}

MemoryFigures in_cgroups(std::vector<CgroupMemory> groups) {
  MemoryFigures figures = available(1024 * kMiB);
  figures.cgroups = std::move(groups);
  return figures;
}

MemoryFigures address_space(std::uint64_t limit, std::uint64_t used) {
  MemoryFigures figures;
  figures.address_space_limit = limit;
  figures.address_space_used = used;
  return figures;
}

MemoryFigures data(std::uint64_t limit, std::uint64_t used) {
  MemoryFigures figures = address_space(900 * kMiB, 0);
  figures.data_limit = limit;
  figures.data_used = used;
  return figures;
}

// Available memory and cgroup room keep an eighth back; a limit on the
// process's own address space or data is taken as it is, less what it holds.
INSTANTIATE_TEST_SUITE_P(
    Figures, MemoryCap,
    ::testing::Values(
        CapCase{"NothingKnown", {}, kNoBound},
        CapCase{"AvailableLessAnEighth", available(800 * kMiB), 700 * kMiB},
        CapCase{"NothingAvailable", available(0), 0},
        CapCase{"CgroupRoomLessAnEighth", in_cgroups({{512 * kMiB, 0, 0}}), 448 * kMiB},
        CapCase{"CgroupFileCacheCanBeReclaimed", in_cgroups({{512 * kMiB, 400 * kMiB, 300 * kMiB}}),
                360 * kMiB + kMiB / 2},
        CapCase{"CgroupFull", in_cgroups({{512 * kMiB, 600 * kMiB, 0}}), 0},
        CapCase{"TightestAncestor", in_cgroups({{kNoBound, 0, 0}, {256 * kMiB, 0, 0}}), 224 * kMiB},
        CapCase{"CgroupLooserThanTheMachine", in_cgroups({{4096 * kMiB, 0, 0}}), 896 * kMiB},
        CapCase{"AddressSpaceLeft", address_space(1024 * kMiB, 24 * kMiB), 1000 * kMiB},
        CapCase{"AddressSpaceUsedUp", address_space(8 * kMiB, 9 * kMiB), 0},
        CapCase{"DataLeft", data(256 * kMiB, kMiB), 255 * kMiB}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(MemoryCapOfThisProcess, IsBelowWhatTheMachineHasAvailable) {
  std::ifstream in("/proc/meminfo");
  const std::string meminfo{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::optional<std::uint64_t> available = kib_field(meminfo, "MemAvailable");
  ASSERT_TRUE(available.has_value());
  const std::uint64_t cap = current_memory_cap();
  EXPECT_GT(cap, 0U);
  // Read a moment later, the figure may have moved a little either way.
  EXPECT_LE(cap, *available - *available / 16);
}

constexpr std::string_view kMeminfo =
    "MemTotal:       24568264 kB\n"
    "MemFree:        23712440 kB\n"
    "MemAvailable:   24214156 kB\n"
    "Buffers:           12345 kB\n";

TEST(KibField, ReadsTheLineOfItsKeyOnly) {
  EXPECT_EQ(kib_field(kMeminfo, "MemAvailable"), std::uint64_t{24214156} * 1024);
  EXPECT_EQ(kib_field(kMeminfo, "MemTotal"), std::uint64_t{24568264} * 1024);
  EXPECT_EQ(kib_field(kMeminfo, "Buffers"), std::uint64_t{12345} * 1024);
  EXPECT_EQ(kib_field(kMeminfo, "Mem"), std::nullopt);
  EXPECT_EQ(kib_field(kMeminfo, "SwapTotal"), std::nullopt);
  EXPECT_EQ(kib_field("VmSize:\tnone kB\n", "VmSize"), std::nullopt);
  EXPECT_EQ(kib_field("VmSize:\t    3760 kB\nVmData:\t     292 kB", "VmData"),
            std::uint64_t{292} * 1024);
}

TEST(StatField, ReadsTheNumberAfterTheWholeKey) {
  constexpr std::string_view kStat = "active_file 7\ninactive_file 555339776\nfile 9\n";
  EXPECT_EQ(stat_field(kStat, "inactive_file"), 555339776U);
  EXPECT_EQ(stat_field(kStat, "file"), 9U);
  EXPECT_EQ(stat_field(kStat, "total_inactive_file"), std::nullopt);
}

struct CgroupCase {
  const char* name;
  std::string_view proc_self_cgroup;
  std::vector<std::string> dirs;  // "2:" or "1:" and the directory
};

class MemoryCgroupDirs : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(MemoryCgroupDirs, NameTheOwnGroupAndEveryAncestor) {
  std::vector<std::string> found;
  for (const CgroupDir& dir :
       memory_cgroup_dirs(GetParam().proc_self_cgroup, {"/v2", "/v2/unified"}, "/v1")) {
    found.push_back((dir.version2 ? "2:" : "1:") + dir.path);
  }
  EXPECT_EQ(found, GetParam().dirs);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MemoryCgroupDirs,
    ::testing::Values(
        CgroupCase{"Version2",
                   "0::/user.slice/session-1.scope\n",
                   {"2:/v2/user.slice/session-1.scope", "2:/v2/user.slice", "2:/v2",
                    "2:/v2/unified/user.slice/session-1.scope", "2:/v2/unified/user.slice",
                    "2:/v2/unified"}},
        CgroupCase{"Version2AtTheRoot", "0::/\n", {"2:/v2", "2:/v2/unified"}},
        CgroupCase{"Version1",
                   "9:name=systemd:/\n4:memory:/process_api/c98\n3:cpuset:/\n",
                   {"1:/v1/process_api/c98", "1:/v1/process_api", "1:/v1"}},
        CgroupCase{"Version1MemoryAmongOthers", "5:cpu,memory,pids:/a/\n", {"1:/v1/a", "1:/v1"}},
        CgroupCase{"MemoryPrefixIsNotMemory", "5:memory_other:/a\n", {}},
        CgroupCase{"NoLineFeedAtTheEnd", "4:memory:/a", {"1:/v1/a", "1:/v1"}},
        CgroupCase{"Garbage", "nonsense\n::\n0::relative\n", {}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
