#include "memory_cap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

MemoryFigures of_the_machine(std::uint64_t bytes, std::uint64_t total) {
  MemoryFigures figures = available(bytes);
  figures.total = total;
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

// `figures` of a process holding `held` bytes whose cgroup's limit could
// not be read.
MemoryFigures limit_unread(MemoryFigures figures, std::uint64_t held) {
  figures.cgroup_limit_unread = true;
  figures.held = held;
  return figures;
}

MemoryFigures holding(MemoryFigures figures, std::uint64_t held) {
  figures.held = held;
  return figures;
}

// An eighth of the machine's memory and of each cgroup's limit is kept back,
// however much is held already, so the cap measured again as memory fills
// stops where it did; a limit on the process's own address space or data is
// taken as it is, less what it holds.
INSTANTIATE_TEST_SUITE_P(
    Figures, MemoryCap,
    ::testing::Values(
        CapCase{"NothingKnown", {}, kNoBound},
        CapCase{"AvailableLessAnEighth", available(800 * kMiB), 700 * kMiB},
        CapCase{"AvailableLessAnEighthOfTheMachine", of_the_machine(800 * kMiB, 1600 * kMiB),
                600 * kMiB},
        CapCase{"AvailableBelowAnEighthOfTheMachine", of_the_machine(100 * kMiB, 1600 * kMiB), 0},
        CapCase{"NothingAvailable", available(0), 0},
        CapCase{"CgroupRoomLessAnEighth", in_cgroups({{512 * kMiB, 0, 0}}), 448 * kMiB},
        CapCase{"CgroupHalfFull", in_cgroups({{512 * kMiB, 256 * kMiB, 0}}), 192 * kMiB},
        CapCase{"CgroupFileCacheCanBeReclaimed", in_cgroups({{512 * kMiB, 400 * kMiB, 300 * kMiB}}),
                348 * kMiB},
        CapCase{"CgroupWithinItsEighth", in_cgroups({{512 * kMiB, 460 * kMiB, 0}}), 0},
        CapCase{"CgroupFull", in_cgroups({{512 * kMiB, 600 * kMiB, 0}}), 0},
        CapCase{"TightestAncestor", in_cgroups({{kNoBound, 0, 0}, {256 * kMiB, 0, 0}}), 224 * kMiB},
        CapCase{"CgroupLooserThanTheMachine", in_cgroups({{4096 * kMiB, 0, 0}}), 896 * kMiB},
        CapCase{"AddressSpaceLeft", address_space(1024 * kMiB, 24 * kMiB), 1000 * kMiB},
        CapCase{"AddressSpaceUsedUp", address_space(8 * kMiB, 9 * kMiB), 0},
        CapCase{"DataLeft", data(256 * kMiB, kMiB), 255 * kMiB},
        // Where the cgroup's limit cannot be read, the budget, less what the
        // process holds, bounds it beside every figure that was read.
        CapCase{"UnreadLimitLeavesTheBudget", limit_unread({}, 4 * kMiB),
                kUnreadLimitBudget - 4 * kMiB},
        CapCase{"UnreadLimitUnderMuchAvailable", limit_unread(available(24 * 1024 * kMiB), 0),
                kUnreadLimitBudget},
        CapCase{"UnreadLimitBudgetHeld", limit_unread(available(1024 * kMiB), 70 * kMiB), 0},
        CapCase{"UnreadLimitUnderLessAvailable",
                limit_unread(of_the_machine(40 * kMiB, 64 * kMiB), 4 * kMiB), 32 * kMiB},
        CapCase{"UnreadLimitUnderAnAddressSpaceLimit",
                limit_unread(address_space(32 * kMiB, 8 * kMiB), 4 * kMiB), 24 * kMiB},
        CapCase{"UnreadLimitUnderADataLimit", limit_unread(data(40 * kMiB, 20 * kMiB), 4 * kMiB),
                20 * kMiB},
        CapCase{"ReadLimitTakesNoBudget", holding(in_cgroups({{512 * kMiB, 0, 0}}), 100 * kMiB),
                448 * kMiB},
        CapCase{"NoLimitTakesNoBudget", holding(available(800 * kMiB), 100 * kMiB), 700 * kMiB}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(MemoryCapOfThisProcess, IsBelowWhatTheMachineHasAvailable) {
  std::ifstream in("/proc/meminfo");
  const std::string meminfo{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::optional<std::uint64_t> available = kib_field(meminfo, "MemAvailable");
  ASSERT_TRUE(available.has_value());
  const std::uint64_t cap = current_memory_cap(own_memory_cgroups(), 0);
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

// What a chain of cgroup directories names, each "2:" or "1:" and its path.
using NamedChain = std::vector<std::string>;

std::vector<NamedChain> names_of(const std::vector<CgroupChain>& chains) {
  std::vector<NamedChain> names;
  for (const CgroupChain& chain : chains) {
    names.emplace_back();
    for (const CgroupDir& dir : chain)
      names.back().push_back((dir.version2 ? "2:" : "1:") + dir.path);
  }
  return names;
}

struct CgroupCase {
  const char* name;
  std::string_view proc_self_cgroup;
  std::string_view mountinfo;
  std::vector<NamedChain> chains;  // one for each mount that shows the group
  bool found = true;               // false: the group's limit cannot be read
};

class MemoryCgroupDirs : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(MemoryCgroupDirs, NameTheOwnGroupAndEveryAncestorTheMountShows) {
  const MemoryCgroups groups =
      memory_cgroup_dirs(GetParam().proc_self_cgroup, GetParam().mountinfo);
  EXPECT_EQ(names_of(groups.chains), GetParam().chains);
  EXPECT_EQ(groups.found, GetParam().found);
}

// A host with version 1's hierarchies, the memory controller's among them,
// and version 2's beside them without it.
constexpr std::string_view kHybridHost =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup cgroup rw,memory\n"
    "45 36 0:41 / /sys/fs/cgroup/systemd rw,relatime - cgroup cgroup rw,xattr,name=systemd\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime shared:5 master:1 - cgroup2 cgroup2 rw\n";

// The same host with version 1's hierarchies alone: version 2 was never
// mounted, and the kernel prints no "0::" line; or it was, once, and the
// kernel prints one, whose hierarchy no mount shows.
constexpr std::string_view kVersion1Host =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup cgroup rw,memory\n";

// A host whose kernel has no memory controller, or one turned off at boot.
constexpr std::string_view kNoMemoryHost =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n";

constexpr std::string_view kVersion2Host =
    "24 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate,memory_recursiveprot\n";

INSTANTIATE_TEST_SUITE_P(
    Files, MemoryCgroupDirs,
    ::testing::Values(
        CgroupCase{"Version2",
                   "0::/user.slice/session-1.scope\n",
                   kVersion2Host,
                   {{"2:/sys/fs/cgroup/user.slice/session-1.scope", "2:/sys/fs/cgroup/user.slice",
                     "2:/sys/fs/cgroup"}}},
        CgroupCase{"Version2AtTheRoot", "0::/\n", kVersion2Host, {{"2:/sys/fs/cgroup"}}},
        // Version 2's hierarchy cannot have the memory controller where
        // version 1's has it, and whether its group shows does not count.
        CgroupCase{"Version1BesideAVersion2WithoutMemory",
                   "9:name=systemd:/\n4:memory:/process_api/c98\n1:cpu:/\n0::/\n",
                   kHybridHost,
                   {{"1:/sys/fs/cgroup/memory/process_api/c98",
                     "1:/sys/fs/cgroup/memory/process_api", "1:/sys/fs/cgroup/memory"}}},
        CgroupCase{"Version1BesideAVersion2LineOfNoMount",
                   "4:memory:/a\n0::/a\n",
                   kVersion1Host,
                   {{"1:/sys/fs/cgroup/memory/a", "1:/sys/fs/cgroup/memory"}}},
        CgroupCase{"Version1Alone",
                   "4:memory:/a\n1:cpu:/\n",
                   kVersion1Host,
                   {{"1:/sys/fs/cgroup/memory/a", "1:/sys/fs/cgroup/memory"}}},
        CgroupCase{"Version1MemoryNotMounted", "4:memory:/a\n0::/a\n", kVersion2Host, {}, false},
        CgroupCase{"Version2NotMounted", "0::/a\n", kVersion1Host, {}, false},
        // A kernel with no memory controller (or one turned off at boot):
        // no group limits memory.
        CgroupCase{"NoHierarchyHasMemory", "3:cpuset:/\n1:cpu:/a\n", kNoMemoryHost, {}},
        // The kernel names the group in every hierarchy that is mounted: a
        // file without the mounted one's line was put over the kernel's.
        CgroupCase{"CgroupFileEmptied", "", kVersion2Host, {}, false},
        CgroupCase{"CgroupFileWithoutTheMemoryLine", "0::/\n", kHybridHost, {}, false},
        CgroupCase{"Version1MemoryAmongOthers",
                   "5:cpu,memory,pids:/a/\n",
                   "50 36 0:36 / /cg rw - cgroup none rw,cpu,memory,pids\n",
                   {{"1:/cg/a", "1:/cg"}}},
        // A container with a cgroup namespace of its own mounts the hierarchy
        // from the namespace's root, where its limit is.
        CgroupCase{"NamespaceRoot",
                   "0::/\n",
                   "900 890 0:26 / /sys/fs/cgroup ro,nosuid - cgroup2 cgroup rw\n",
                   {{"2:/sys/fs/cgroup"}}},
        // Without a namespace a container sees its own group bound over the
        // usual place, and nothing above it.
        CgroupCase{"SubtreeBoundOverTheUsualPlace",
                   "4:memory:/docker/4f1a/worker\n",
                   "910 900 0:36 /docker/4f1a /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
                   {{"1:/sys/fs/cgroup/memory/worker", "1:/sys/fs/cgroup/memory"}}},
        CgroupCase{"MountedElsewhere",
                   "4:memory:/jobs/7\n",
                   "70 24 0:36 / /run/cg/mem rw - cgroup cgroup rw,memory\n",
                   {{"1:/run/cg/mem/jobs/7", "1:/run/cg/mem/jobs", "1:/run/cg/mem"}}},
        // Each mount that shows the group, the one showing more ancestors
        // first: where it is covered, the other still leads to the files.
        CgroupCase{"EveryMountShowingItMoreAncestorsFirst",
                   "4:memory:/a/b\n",
                   "71 24 0:36 /a /x rw - cgroup cgroup rw,memory\n"
                   "72 24 0:36 / /y rw - cgroup cgroup rw,memory\n",
                   {{"1:/y/a/b", "1:/y/a", "1:/y"}, {"1:/x/b", "1:/x"}}},
        CgroupCase{"EscapedSpaceTabAndBackslash",
                   "0::/a b\n",
                   "73 24 0:26 / /mnt/my\\040cgroups\\011and\\134more rw - cgroup2 cgroup2 rw\n",
                   {{"2:/mnt/my cgroups\tand\\more/a b", "2:/mnt/my cgroups\tand\\more"}}},
        CgroupCase{"EscapedRoot",
                   "0::/a b/c\n",
                   "74 24 0:26 /a\\040b /cg rw - cgroup2 cgroup2 rw\n",
                   {{"2:/cg/c", "2:/cg"}}},
        CgroupCase{"RootIsNotAPrefixOfTheName",
                   "4:memory:/ab\n",
                   "75 24 0:36 /a /cg rw - cgroup cgroup rw,memory\n",
                   {},
                   false},
        // Joined to a namespace after the hierarchy was mounted, the process
        // sees the mount's root above its namespace's, without names.
        CgroupCase{"RootOutsideTheNamespace",
                   "4:memory:/\n",
                   "40 36 0:36 /../.. /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
                   {},
                   false},
        CgroupCase{"GroupOutsideTheNamespace", "0::/../other\n", kVersion2Host, {}, false},
        CgroupCase{"NoMemoryController",
                   "4:memory:/a\n1:cpu:/a\n",
                   "37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
                   "38 36 0:34 / /sys/fs/cgroup/mem rw - cgroup cgroup rw,memory_other\n",
                   {},
                   false},
        CgroupCase{"MemoryPrefixIsNotMemory", "5:memory_other:/a\n", kNoMemoryHost, {}},
        CgroupCase{"NoLineFeedAtTheEnd",
                   "4:memory:/a",
                   "40 36 0:36 / /m rw - cgroup cgroup rw,memory",
                   {{"1:/m/a", "1:/m"}}},
        CgroupCase{"Garbage",
                   "nonsense\n::\n0::relative\n4:memory:/a\n",
                   "garbage\n40 36 0:36 / /m rw cgroup cgroup rw,memory\n41 36 0:36 / /n rw -\n",
                   {},
                   false}),
    [](const auto& test) { return std::string(test.param.name); });

// A cgroup file system as `CgroupFileReader` sees it. Any file not listed
// fails to be read, as every file does once descriptors run out.
struct FakeFile {
  std::string path;
  std::optional<std::string> text;  // none: absent from the group's directory
};

struct FiguresCase {
  const char* name;
  MemoryCgroups cgroups;
  std::vector<FakeFile> files;
  std::optional<std::vector<CgroupMemory>> figures;  // none: the limit cannot be read
};

class CgroupFigures : public ::testing::TestWithParam<FiguresCase> {};

using Figures = std::vector<std::array<std::uint64_t, 3>>;

std::optional<Figures> as_numbers(const std::optional<std::vector<CgroupMemory>>& groups) {
  if (!groups) return std::nullopt;
  Figures numbers;
  for (const CgroupMemory& group : *groups) {
    numbers.push_back({group.limit, group.usage, group.reclaimable});
  }
  return numbers;
}

TEST_P(CgroupFigures, AreReadOrUnread) {
  std::vector<std::string> asked;
  const CgroupFileReader read = [&](const CgroupDir& dir, std::string_view name) {
    const std::string path = dir.path + "/" + std::string(name);
    asked.push_back(path);
    const std::vector<FakeFile>& files = GetParam().files;
    const auto file = std::find_if(files.begin(), files.end(),
                                   [&](const FakeFile& listed) { return listed.path == path; });
    if (file == files.end()) return CgroupFileRead{std::nullopt, false};
    return CgroupFileRead{file->text, !file->text};
  };
  EXPECT_EQ(as_numbers(cgroup_figures(GetParam().cgroups, read)), as_numbers(GetParam().figures))
      << ::testing::PrintToString(asked);
}

MemoryCgroups version2_chains(std::vector<std::vector<std::string>> chains) {
  MemoryCgroups groups{true, {}};
  for (const std::vector<std::string>& paths : chains) {
    groups.chains.emplace_back();
    for (const std::string& path : paths) groups.chains.back().push_back({path, true});
  }
  return groups;
}

const MemoryCgroups kGroupAndRoot = version2_chains({{"/cg/a", "/cg"}});

INSTANTIATE_TEST_SUITE_P(
    Files, CgroupFigures,
    ::testing::Values(
        FiguresCase{"GroupNotFound", {false, {}}, {}, std::nullopt},
        FiguresCase{"NoHierarchyHasMemory", {true, {}}, {}, std::vector<CgroupMemory>{}},
        FiguresCase{"Version2RootHasNoLimit",
                    version2_chains({{"/cg"}}),
                    {{"/cg/memory.max", std::nullopt}},
                    std::vector<CgroupMemory>{}},
        FiguresCase{"LimitAndUsage",
                    kGroupAndRoot,
                    {{"/cg/a/memory.max", "268435456\n"},
                     {"/cg/a/memory.current", "1048576\n"},
                     {"/cg/a/memory.stat", "anon 7\ninactive_file 4096\n"},
                     {"/cg/memory.max", std::nullopt}},
                    std::vector<CgroupMemory>{{268435456, 1048576, 4096}}},
        FiguresCase{"MaxIsNoLimit",
                    kGroupAndRoot,
                    {{"/cg/a/memory.max", "max\n"}, {"/cg/memory.max", std::nullopt}},
                    std::vector<CgroupMemory>{}},
        // A group whose parent does not give it the memory controller has no
        // memory.max; its ancestor's limit binds it.
        FiguresCase{"WithoutTheControllerUnderAnAncestorsLimit",
                    version2_chains({{"/cg/a/b", "/cg/a", "/cg"}}),
                    {{"/cg/a/b/memory.max", std::nullopt},
                     {"/cg/a/memory.max", "1000\n"},
                     {"/cg/a/memory.current", "10\n"},
                     {"/cg/a/memory.stat", "inactive_file 3\n"},
                     {"/cg/memory.max", std::nullopt}},
                    std::vector<CgroupMemory>{{1000, 10, 3}}},
        FiguresCase{
            "LimitUnreadable", kGroupAndRoot, {{"/cg/memory.max", std::nullopt}}, std::nullopt},
        FiguresCase{"LimitNotANumber",
                    kGroupAndRoot,
                    {{"/cg/a/memory.max", "lots\n"}, {"/cg/memory.max", std::nullopt}},
                    std::nullopt},
        // Descriptors that run out after the limit was read: the usage is
        // not known, and the room under the limit is not either.
        FiguresCase{"UsageUnreadable",
                    kGroupAndRoot,
                    {{"/cg/a/memory.max", "1000\n"}, {"/cg/memory.max", std::nullopt}},
                    std::nullopt},
        FiguresCase{"AncestorUnreadable",
                    version2_chains({{"/cg/a/b", "/cg/a", "/cg"}}),
                    {{"/cg/a/b/memory.max", "1000\n"},
                     {"/cg/a/b/memory.current", "10\n"},
                     {"/cg/a/b/memory.stat", "inactive_file 3\n"},
                     {"/cg/memory.max", std::nullopt}},
                    std::nullopt},
        FiguresCase{"StatUnreadableCountsAllTheUsage",
                    kGroupAndRoot,
                    {{"/cg/a/memory.max", "1000\n"},
                     {"/cg/a/memory.current", "10\n"},
                     {"/cg/memory.max", std::nullopt}},
                    std::vector<CgroupMemory>{{1000, 10, 0}}},
        FiguresCase{"Version1Files",
                    {true, {{{"/m/a", false}, {"/m", false}}}},
                    {{"/m/a/memory.limit_in_bytes", "2000\n"},
                     {"/m/a/memory.usage_in_bytes", "20\n"},
                     {"/m/a/memory.stat", "inactive_file 1\ntotal_inactive_file 5\n"},
                     {"/m/memory.limit_in_bytes", "9223372036854771712\n"},
                     {"/m/memory.usage_in_bytes", "30\n"},
                     {"/m/memory.stat", "total_inactive_file 6\n"}},
                    std::vector<CgroupMemory>{{2000, 20, 5}, {9223372036854771712U, 30, 6}}},
        // A version 1 group whose ancestor's limit no mount shows: the
        // kernel's hierarchical limit counts it.
        FiguresCase{"Version1LimitOfAnAncestorNotShown",
                    {true, {{{"/m", false}}}},
                    {{"/m/memory.limit_in_bytes", "9223372036854771712\n"},
                     {"/m/memory.usage_in_bytes", "20\n"},
                     {"/m/memory.stat",
                      "hierarchical_memory_limit 268435456\n"
                      "total_inactive_file 5\n"}},
                    std::vector<CgroupMemory>{{268435456, 20, 5}}},
        // The first mount is covered, its directory gone; the second still
        // shows the group.
        FiguresCase{"CoveredMountGivesWayToTheNext",
                    version2_chains({{"/x/a/b", "/x/a", "/x"}, {"/y/b", "/y"}}),
                    {{"/y/b/memory.max", "1000\n"},
                     {"/y/b/memory.current", "10\n"},
                     {"/y/b/memory.stat", "inactive_file 3\n"},
                     {"/y/memory.max", "5000\n"},
                     {"/y/memory.current", "50\n"},
                     {"/y/memory.stat", "inactive_file 0\n"}},
                    std::vector<CgroupMemory>{{1000, 10, 3}, {5000, 50, 0}}},
        FiguresCase{"NoMountReadable",
                    version2_chains({{"/x/a"}, {"/y/a"}}),
                    {{"/y/a/memory.max", "1000\n"}},
                    std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

// cgroup.procs is in every cgroup's directory, of either version.
TEST(ReadCgroupFile, TellsAFileTheGroupLacksFromOneOutOfReach) {
  const MemoryCgroups own = own_memory_cgroups();
  if (!own.found || own.chains.empty()) GTEST_SKIP() << "no memory cgroup is mounted here";
  const CgroupDir& group = own.chains.front().front();
  const CgroupFileRead procs = read_cgroup_file(group, "cgroup.procs");
  ASSERT_TRUE(procs.text.has_value()) << group.path;
  EXPECT_FALSE(procs.text->empty());
  const CgroupFileRead lacking = read_cgroup_file(group, "memory.no_such_file");
  EXPECT_FALSE(lacking.text.has_value());
  EXPECT_TRUE(lacking.absent);
  // Elsewhere the file may be hidden, not lacking: a directory that is gone,
  // one that is no cgroup's, or a cgroup's of the other version.
  for (const CgroupDir& elsewhere :
       {CgroupDir{group.path + "/no_such_group", group.version2},
        CgroupDir{::testing::TempDir(), group.version2}, CgroupDir{group.path, !group.version2}}) {
    const CgroupFileRead hidden = read_cgroup_file(elsewhere, "memory.no_such_file");
    EXPECT_FALSE(hidden.text.has_value()) << elsewhere.path;
    EXPECT_FALSE(hidden.absent) << elsewhere.path;
  }
}

constexpr std::uint64_t kKiB = std::uint64_t{1} << 10;

struct GrowthCase {
  const char* name;
  std::uint64_t wanted;
  std::uint64_t room;
  std::uint64_t growth;
};

class ReadGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(ReadGrowth, TakesASixtyFourthOfTheRoomAtMost) {
  EXPECT_EQ(read_growth(GetParam().wanted, GetParam().room), GetParam().growth);
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, ReadGrowth,
    ::testing::Values(GrowthCase{"WantedWithinThePart", kMiB, 128 * kMiB, kMiB},
                      GrowthCase{"WantedIsExactlyThePart", 2 * kMiB, 128 * kMiB, 2 * kMiB},
                      GrowthCase{"ThePartWhenMoreIsWanted", 64 * kMiB, 128 * kMiB, 2 * kMiB},
                      GrowthCase{"LeastStep", kMiB, 4 * kMiB, 64 * kKiB},
                      GrowthCase{"BelowTheLeastStepIsTheCap", kMiB, 4 * kMiB - 1, 0},
                      GrowthCase{"SmallWantInSmallRoom", 4 * kKiB, 256 * kKiB, 4 * kKiB},
                      GrowthCase{"NoRoom", 1, 0, 0},
                      GrowthCase{"NoBound", 1024 * kMiB, kNoBound, 1024 * kMiB}),
    [](const auto& test) { return std::string(test.param.name); });

// Readers that share `room`, each doubling its buffer from 64 KiB, all
// measuring the room at the same moment and filling what they took before
// anyone measures again: the most the room must hold, and what each ends with.
struct SharedReads {
  std::uint64_t most_held = 0;
  std::vector<std::uint64_t> held;
  int rounds = 0;
};

SharedReads read_in_lockstep(int readers, std::uint64_t room) {
  SharedReads reads;
  reads.held.assign(static_cast<std::size_t>(readers), 0);
  for (bool grew = true; grew; ++reads.rounds) {
    std::uint64_t total = 0;
    for (const std::uint64_t held : reads.held) total += held;
    const std::uint64_t left = room > total ? room - total : 0;
    grew = false;
    for (std::uint64_t& held : reads.held) {
      const std::uint64_t growth = read_growth(std::max(held, 64 * kKiB), left);
      held += growth;
      total += growth;
      grew = grew || growth != 0;
    }
    reads.most_held = std::max(reads.most_held, total);
  }
  return reads;
}

// The steps near the cap are many but cheap, a measure and a remap each,
// taken only when a file all but fills the room.
TEST(ReadGrowthOverRounds, ALoneReaderReachesNearlyAllTheRoom) {
  for (const std::uint64_t room : {56 * kMiB, 7 * 1024 * kMiB, std::uint64_t{1} << 44}) {
    const SharedReads reads = read_in_lockstep(1, room);
    EXPECT_LE(reads.held[0], room);
    EXPECT_GE(reads.held[0], room - 4 * kMiB) << room;
    EXPECT_LT(reads.rounds, 1200) << room;
  }
}

TEST(ReadGrowthOverRounds, SixtyFourReadersMeasuringTogetherStayWithinTheRoom) {
  for (const std::uint64_t room : {56 * kMiB, 7 * 1024 * kMiB}) {
    const SharedReads reads = read_in_lockstep(64, room);
    EXPECT_LE(reads.most_held, room) << room;
    // Each gets a fair share, near enough: the room does not go to the first.
    for (const std::uint64_t held : reads.held) EXPECT_GE(held, room / 64 / 2) << room;
  }
}

}  // namespace
