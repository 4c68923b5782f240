#include "platform/control_group.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// cgroup v1 writes "no limit" as the largest page count it can hold, in bytes
// (9223372036854771712 with 4 KiB pages); any limit this large is none.
constexpr std::uint64_t v1_unlimited_from = std::uint64_t {1} << 62;

enum class hierarchy_kind { v1_memory, v2 };

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string_view> split_on(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// A decimal number filling the whole (trimmed) text; empty for "max", blank or anything else.
std::optional<std::uint64_t> number_in(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::strtoull(std::string(text).c_str(), nullptr, 10);
}

std::optional<std::uint64_t> number_file(const std::string& path) { return number_in(read_text(path)); }

// The value of `key` in a memory.stat file; 0 when it is not there.
std::uint64_t stat_value(const std::string& path, std::string_view key) {
    const std::string text = read_text(path);
    for (std::string_view line : split_on(text, '\n')) {
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos && line.substr(0, space) == key) {
            return number_in(line.substr(space + 1)).value_or(0);
        }
    }
    return 0;
}

// Mount points and roots in mountinfo write a blank, tab, newline and backslash as \ooo.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>(std::strtol(std::string(digits).c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The folder of the process's group in one hierarchy: the mount point of that hierarchy joined
// with the group's path below the mount's own root. Empty when the hierarchy is not mounted
// where the group lies.
std::string group_folder(const std::string& mountinfo, hierarchy_kind kind, const std::string& group_path,
                         std::string& mount_point) {
    for (std::string_view line : split_on(mountinfo, '\n')) {
        const std::vector<std::string_view> fields = split_on(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
        const std::string_view type = dash[1];
        const std::vector<std::string_view> options = split_on(dash[3], ',');
        const bool wanted = kind == hierarchy_kind::v2
                                ? type == "cgroup2"
                                : type == "cgroup" && std::find(options.begin(), options.end(), "memory") != options.end();
        if (!wanted) continue;
        const std::string root = unescape(fields[3]);
        std::string below;
        if (root == "/") {
            below = group_path;
        } else if (group_path == root || group_path.rfind(root + "/", 0) == 0) {
            below = group_path.substr(root.size());
        } else {
            continue;
        }
        mount_point = unescape(fields[4]);
        while (!below.empty() && below.back() == '/') below.pop_back();
        return mount_point + below;
    }
    return {};
}

// The limit one group sets, and what its members hold that cannot be reclaimed at once.
struct group_use {
    std::optional<std::uint64_t> limit;
    std::uint64_t held = 0;
};

group_use use_of(const std::string& folder, hierarchy_kind kind) {
    const bool v2 = kind == hierarchy_kind::v2;
    group_use use;
    if (v2) {
        const std::optional<std::uint64_t> max = number_file(folder + "/memory.max");
        const std::optional<std::uint64_t> high = number_file(folder + "/memory.high");
        use.limit = max && high ? std::min(*max, *high) : max ? max : high;
    } else {
        use.limit = number_file(folder + "/memory.limit_in_bytes");
        if (use.limit.value_or(0) >= v1_unlimited_from) use.limit.reset();
    }
    const std::uint64_t used = number_file(folder + (v2 ? "/memory.current" : "/memory.usage_in_bytes")).value_or(0);
    const std::uint64_t reclaimable = stat_value(folder + "/memory.stat", v2 ? "inactive_file" : "total_inactive_file");
    use.held = used > reclaimable ? used - reclaimable : 0;
    return use;
}

// The room one group leaves, or empty when it sets no limit.
std::optional<std::uint64_t> group_room(const std::string& folder, hierarchy_kind kind) {
    const group_use use = use_of(folder, kind);
    if (!use.limit) return std::nullopt;
    return *use.limit > use.held ? *use.limit - use.held : 0;
}

}  // namespace

std::optional<std::uint64_t> control_group_room(const std::string& proc_cgroup, const std::string& mountinfo,
                                                const std::string& root) {
    std::optional<std::uint64_t> room;
    for (std::string_view line : split_on(proc_cgroup, '\n')) {
        // "hierarchy-ID:controller-list:path"; the path itself may hold ':'.
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, first);
        const std::vector<std::string_view> controllers = split_on(line.substr(first + 1, second - first - 1), ',');
        const std::string group_path(line.substr(second + 1));
        hierarchy_kind kind;
        if (id == "0" && controllers.size() == 1 && controllers[0].empty()) {
            kind = hierarchy_kind::v2;
        } else if (std::find(controllers.begin(), controllers.end(), "memory") != controllers.end()) {
            kind = hierarchy_kind::v1_memory;
        } else {
            continue;
        }
        std::string mount_point;
        std::string folder = group_folder(mountinfo, kind, group_path, mount_point);
        if (folder.empty()) continue;
        // Every group up to the hierarchy's root limits what its members may use together.
        while (true) {
            if (auto level = group_room(root + folder, kind)) room = std::min(room.value_or(*level), *level);
            if (folder.size() <= mount_point.size()) break;
            folder.resize(std::max(folder.rfind('/'), mount_point.size()));
        }
    }
    return room;
}

std::optional<std::uint64_t> own_control_group_room() {
    return control_group_room(read_text("/proc/self/cgroup"), read_text("/proc/self/mountinfo"));
}

}  // namespace platform
