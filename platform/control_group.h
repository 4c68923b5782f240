// The memory that a process's control groups leave it: the limits of its own group and of every
// group above it, in the memory controller's hierarchy of cgroup v1 or in the unified one of
// cgroup v2, whichever the system mounts (both when it mounts both). Reads the group files only;
// never prints, throws or changes a group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The bytes the tightest limit on the way up leaves: per group, its limit (v2: memory.max and
// memory.high; v1: memory.limit_in_bytes) less what it holds (memory.current or
// memory.usage_in_bytes) that cannot be reclaimed at once (the inactive file cache of
// memory.stat is). `proc_cgroup` and `mountinfo` are the texts of /proc/self/cgroup and
// /proc/self/mountinfo; every group file is read under `root` (empty on a running system).
// Empty when no group on the way has a limit.
[[nodiscard]] std::optional<std::uint64_t> control_group_room(const std::string& proc_cgroup,
                                                              const std::string& mountinfo,
                                                              const std::string& root = {});

// The same for the calling process; empty when it has no limit or nothing can be read.
[[nodiscard]] std::optional<std::uint64_t> own_control_group_room();

}  // namespace platform
