// The memory a process's control groups leave it, read from fake group trees of cgroup v1 and
// v2 laid out in a temporary folder as the kernel shows them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/control_group.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

// What the kernel writes for "no limit" in cgroup v1 (the largest page count, 4 KiB pages).
const std::string v1_unlimited = "9223372036854771712\n";

// Mount table text with a tmpfs at /sys/fs/cgroup, a v1 cpu hierarchy and a v1 memory hierarchy;
// after " - " each line gives the filesystem type, then its options, where "memory" marks the
// memory controller. The no_memory_controller row cuts this text before "35 31", keeping only the
// tmpfs and cpu lines.
const std::string v1_mounts =
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
// One unified (cgroup2) hierarchy whose mount root is "/", so a group path from the cgroup text is
// appended to /sys/fs/cgroup as it stands.
const std::string v2_mounts = "25 22 0:23 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";

// One case: the process's cgroup text, the mount table, the files of the fake tree and the room
// expected, with nullopt where no limit applies.
struct group_row {
    const char* name;
    // Text as /proc/self/cgroup gives it: "id:controllers:path" per line, with "0::" for the
    // unified hierarchy.
    std::string proc_cgroup;
    std::string mountinfo;
    // Keys are absolute paths as the kernel shows them; the test writes each one below its
    // temporary root.
    std::map<std::string, std::string> files;  // below the fake root
    std::optional<std::uint64_t> room;
};

// Expected room is limit minus usage, taken at the group and each ancestor, keeping the smallest.
// Only total_inactive_file (v1) or inactive_file (v2) is taken off usage, not "cache": 1000 - (300
// - 100) = 800. For v1_parent_tighter the child gives 1000 - 300 = 700 and the parent 600 - 500 =
// 100, so 100. In v2, memory.high below memory.max is the limit: 1500 - (500 - 200) = 1200. Usage
// above the limit gives 0. The mount rooted at /machine/box maps /machine/box/app to
// /sys/fs/cgroup/app, and its parent's 3000 - 1000 = 2000 is the room.
std::vector<group_row> rows() {
    // The memory hierarchy's mount point in v1_mounts.
    const std::string v1 = "/sys/fs/cgroup/memory";
    // The unified hierarchy's mount point in v2_mounts.
    const std::string v2 = "/sys/fs/cgroup";
    return {
        // Found, though reading the unified root's memory.max alone would miss it.
        {"v1_own_group",
         "4:memory:/jobs/one\n1:cpu:/\n0::/\n",
         v1_mounts,
         {{v1 + "/jobs/one/memory.limit_in_bytes", "1000\n"},
          {v1 + "/jobs/one/memory.usage_in_bytes", "300\n"},
          {v1 + "/jobs/one/memory.stat", "cache 200\ntotal_inactive_file 100\n"},
          {v1 + "/jobs/memory.limit_in_bytes", v1_unlimited},
          {v1 + "/memory.limit_in_bytes", v1_unlimited}},
         1000 - (300 - 100)},
        {"v1_parent_tighter",
         "4:memory:/jobs/one\n",
         v1_mounts,
         {{v1 + "/jobs/one/memory.limit_in_bytes", "1000\n"},
          {v1 + "/jobs/one/memory.usage_in_bytes", "300\n"},
          {v1 + "/jobs/memory.limit_in_bytes", "600\n"},
          {v1 + "/jobs/memory.usage_in_bytes", "500\n"}},
         100},
        {"v1_no_limit_anywhere",
         "4:memory:/jobs/one\n",
         v1_mounts,
         {{v1 + "/jobs/one/memory.limit_in_bytes", v1_unlimited},
          {v1 + "/jobs/one/memory.usage_in_bytes", "300\n"},
          {v1 + "/memory.limit_in_bytes", v1_unlimited}},
         std::nullopt},
        {"v1_memory_sharing_a_hierarchy",
         "3:cpu,memory:/x\n",
         "40 31 0:40 / /sys/fs/cgroup/cpu,memory rw - cgroup cgroup rw,cpu,memory\n",
         {{"/sys/fs/cgroup/cpu,memory/x/memory.limit_in_bytes", "5000\n"},
          {"/sys/fs/cgroup/cpu,memory/x/memory.usage_in_bytes", "1000\n"}},
         4000},
        {"v2_high_below_max",
         "0::/user/session\n",
         v2_mounts,
         {{v2 + "/user/session/memory.max", "2000\n"},
          {v2 + "/user/session/memory.high", "1500\n"},
          {v2 + "/user/session/memory.current", "500\n"},
          {v2 + "/user/session/memory.stat", "anon 300\ninactive_file 200\nactive_file 0\n"},
          {v2 + "/user/memory.max", "max\n"},
          {v2 + "/user/memory.high", "max\n"}},
         1500 - 300},
        {"v2_limit_on_a_parent",
         "0::/user/session\n",
         v2_mounts,
         {{v2 + "/user/session/memory.max", "max\n"},
          {v2 + "/user/session/memory.current", "100\n"},
          {v2 + "/user/memory.max", "900\n"},
          {v2 + "/user/memory.current", "400\n"}},
         500},
        {"v2_used_beyond_its_limit",
         "0::/a\n",
         v2_mounts,
         {{v2 + "/a/memory.max", "100\n"}, {v2 + "/a/memory.current", "150\n"}},
         0},
        // A container's own group is the root of what it sees.
        {"v2_mount_rooted_at_the_container",
         "0::/machine/box/app\n",
         "30 22 0:26 /machine/box /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
         {{v2 + "/app/memory.max", "max\n"}, {v2 + "/memory.max", "3000\n"}, {v2 + "/memory.current", "1000\n"}},
         2000},
        {"mount_point_with_a_blank",
         "0::/a\n",
         "25 22 0:23 / /sys/fs/my\\040groups rw - cgroup2 cgroup2 rw\n",
         {{"/sys/fs/my groups/a/memory.max", "800\n"}, {"/sys/fs/my groups/a/memory.current", "0\n"}},
         800},
        {"both_hierarchies_take_the_lower",
         "4:memory:/v1group\n0::/v2group\n",
         v1_mounts + "41 31 0:38 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
         {{v1 + "/v1group/memory.limit_in_bytes", "7000\n"},
          {v1 + "/v1group/memory.usage_in_bytes", "0\n"},
          {"/sys/fs/cgroup/unified/v2group/memory.max", "6000\n"},
          {"/sys/fs/cgroup/unified/v2group/memory.current", "0\n"}},
         6000},
        {"no_memory_controller",
         "1:cpu:/\n0::/\n",
         v1_mounts.substr(0, v1_mounts.find("35 31")),
         {},
         std::nullopt},
    };
}

TEST(control_group_room, takes_the_tightest_limit_up_the_hierarchy) {
    for (const group_row& row : rows()) {
        // Labels any failure below with the row's name, since all rows run in this one test.
        SCOPED_TRACE(row.name);
        // A fresh folder per row, so one row's files are never seen by the next.
        test_support::temp_folder root;
        for (const auto& [path, text] : row.files) {
            // Paths are several folders deep, and writing needs each parent folder to exist first.
            std::filesystem::create_directories(std::filesystem::path(root.path() + path).parent_path());
            test_support::write_file(root.path() + path, text);
        }
        // The temporary root is handed over as the prefix for every path read, so the kernel-style
        // paths in the mount table resolve into the fake tree. The optionals must match exactly: a
        // row expecting nullopt fails on any number.
        EXPECT_EQ(platform::control_group_room(row.proc_cgroup, row.mountinfo, root.path()), row.room);
    }
}

}  // namespace
