// What a replacement keeps of the file it replaces: owner and group, permission bits, extended
// attributes and ACLs, its other names, and the user's own newer contents. One tiny file per
// row; every row also checks that no temporary file is left beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::write_status;
using test_support::temp_folder;

constexpr uid_t other_user = 4321;
constexpr gid_t other_group = 4322;
constexpr uid_t nobody = 65534;

const std::string old_text = "old contents of the picture";
const std::string new_text = "new";

std::string text_of(const std::string& path) {
    auto data = test_support::read_file(path);
    return std::string(data.begin(), data.end());
}

std::map<std::string, std::string> attributes_of(const std::string& path) {
    std::map<std::string, std::string> out;
    char names[4096];
    ssize_t n = listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < n;) {
        std::string name(names + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        char value[1024];
        ssize_t v = getxattr(path.c_str(), name.c_str(), value, sizeof value);
        out[name] = v < 0 ? std::string("?") : std::string(value, static_cast<std::size_t>(v));
    }
    return out;
}

// An access ACL in the kernel's xattr form: owner rw, user 4321 r, group r, mask r, other -.
std::string access_acl() {
    struct entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    const entry entries[] = {{0x01, 6, 0xFFFFFFFF}, {0x02, 4, other_user}, {0x04, 4, 0xFFFFFFFF},
                             {0x10, 4, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};
    std::string acl(4, '\0');
    acl[0] = 2;  // version
    for (const entry& e : entries) acl.append(reinterpret_cast<const char*>(&e), sizeof e);
    return acl;
}

struct snapshot {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    std::map<std::string, std::string> attributes;
    std::string text;
};

snapshot snapshot_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return snapshot {st.st_uid, st.st_gid, st.st_mode & 07777, st.st_nlink, attributes_of(path), text_of(path)};
}

bool leftover_temporaries(const std::string& folder) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.path().filename().string().rfind(".dravo-", 0) == 0) return true;
    }
    return false;
}

// Runs the replacement in a child process as `uid`, so that rows can be refused what root may do.
write_status replace_as(uid_t uid, const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(uid) != 0 || setuid(uid) != 0) _exit(100);
        _exit(static_cast<int>(platform::replace_file(path.c_str(), new_text.data(), new_text.size())));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) < 100 ? static_cast<write_status>(WEXITSTATUS(status))
                                                          : write_status::open_failed;
}

write_status replace(const std::string& path, const platform::file_identity* expected = nullptr) {
    return platform::replace_file(path.c_str(), new_text.data(), new_text.size(), expected);
}

// One row: `prepare` makes the file (and returns the path to replace and the snapshot's path),
// `run` replaces it; the row says what the replacement returns and whether the bytes change.
struct prepared {
    std::string path;            // what replace_file is given
    std::string file;            // where the bytes live
    std::string user_text;       // the contents the user left (old_text unless changed)
    std::optional<platform::file_identity> read_identity;
    std::function<void()> undo;  // e.g. unmount
};

struct replace_row {
    const char* name;
    std::function<std::optional<prepared>(const temp_folder&)> prepare;  // empty: row skipped
    std::function<write_status(const prepared&)> run;
    write_status status;
    bool replaced;
};

bool is_root() { return geteuid() == 0; }

prepared plain_file(const temp_folder& folder, const std::string& name = "a.png") {
    prepared p;
    p.path = p.file = folder / name;
    p.user_text = old_text;
    test_support::write_file(p.path, old_text);
    EXPECT_EQ(chmod(p.path.c_str(), 0640), 0);
    return p;
}

std::vector<replace_row> replace_rows() {
    auto plain_run = [](const prepared& p) { return replace(p.path); };
    return {
        {"plain_file", [](const temp_folder& f) { return plain_file(f); }, plain_run, write_status::ok, true},
        // Keeps its owner, also when run as root.
        {"another_owner",
         [](const temp_folder& f) -> std::optional<prepared> {
             if (!is_root()) return std::nullopt;
             prepared p = plain_file(f);
             EXPECT_EQ(chown(p.path.c_str(), other_user, other_group), 0);
             return p;
         },
         plain_run, write_status::ok, true},
        // The extended attribute is kept.
        {"extended_attribute",
         [](const temp_folder& f) -> std::optional<prepared> {
             prepared p = plain_file(f);
             if (setxattr(p.path.c_str(), "user.comment", "kept", 4, 0) != 0) return std::nullopt;
             return p;
         },
         plain_run, write_status::ok, true},
        {"access_acl",
         [](const temp_folder& f) -> std::optional<prepared> {
             prepared p = plain_file(f);
             const std::string acl = access_acl();
             if (setxattr(p.path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
                 return std::nullopt;
             }
             return p;
         },
         plain_run, write_status::ok, true},
        // Both names get the new bytes: never the given one the new and the other the old.
        {"two_hard_links",
         [](const temp_folder& f) -> std::optional<prepared> {
             prepared p = plain_file(f);
             EXPECT_EQ(link(p.path.c_str(), (f / "other-name.png").c_str()), 0);
             return p;
         },
         plain_run, write_status::linked, false},
        {"link_to_a_file",
         [](const temp_folder& f) -> std::optional<prepared> {
             EXPECT_EQ(mkdir((f / "real").c_str(), 0755), 0);
             prepared p = plain_file(f, "real/b.png");
             EXPECT_EQ(setxattr(p.file.c_str(), "user.comment", "kept", 4, 0) == 0 || errno == ENOTSUP, true);
             p.path = f / "link.png";
             EXPECT_EQ(symlink("real/b.png", p.path.c_str()), 0);
             return p;
         },
         plain_run, write_status::ok, true},
        {"read_only_folder",
         [](const temp_folder& f) -> std::optional<prepared> {
             if (!is_root()) return std::nullopt;
             EXPECT_EQ(mkdir((f / "ro").c_str(), 0755), 0);
             prepared p = plain_file(f, "ro/c.png");
             EXPECT_EQ(chown(p.path.c_str(), nobody, nobody), 0);
             EXPECT_EQ(chmod(p.path.c_str(), 0644), 0);
             EXPECT_EQ(chmod((f / "ro").c_str(), 0555), 0);
             EXPECT_EQ(chmod(f.path().c_str(), 0755), 0);
             return p;
         },
         [](const prepared& p) { return replace_as(nobody, p.path); }, write_status::open_failed, false},
        {"full_file_system",
         [](const temp_folder& f) -> std::optional<prepared> {
             if (!is_root()) return std::nullopt;
             const std::string mount_point = f / "small";
             EXPECT_EQ(mkdir(mount_point.c_str(), 0755), 0);
             if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) return std::nullopt;
             prepared p = plain_file(f, "small/d.png");
             p.undo = [mount_point] { (void)umount2(mount_point.c_str(), MNT_DETACH); };
             // Fill what is left, so that not one more block can be had.
             int fd = open((mount_point + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
             std::vector<char> block(4096, 'x');
             while (write(fd, block.data(), block.size()) > 0) {
             }
             close(fd);
             return p;
         },
         [](const prepared& p) {
             const std::string big(8192, 'n');
             return platform::replace_file(p.path.c_str(), big.data(), big.size());
         },
         write_status::write_failed, false},
        // The user's newer picture stays: the old one is never written over it with success
        // reported.
        {"changed_in_place_after_reading",
         [](const temp_folder& f) -> std::optional<prepared> {
             prepared p = plain_file(f);
             p.read_identity = platform::identity_of(p.path.c_str());
             p.user_text = "the user's newer contents, saved in place";
             test_support::write_file(p.path, p.user_text);
             return p;
         },
         [](const prepared& p) { return replace(p.path, &*p.read_identity); }, write_status::changed, false},
        {"renamed_over_after_reading",
         [](const temp_folder& f) -> std::optional<prepared> {
             prepared p = plain_file(f);
             p.read_identity = platform::identity_of(p.path.c_str());
             // Same size and time: only the inode tells the new file from the old.
             const std::string fresh = f / "saved.tmp";
             p.user_text = std::string(old_text.size(), 'u');
             test_support::write_file(fresh, p.user_text);
             EXPECT_EQ(chmod(fresh.c_str(), 0640), 0);
             timespec times[2] = {{0, UTIME_OMIT},
                                  {p.read_identity->mtime.seconds, static_cast<long>(p.read_identity->mtime.nanoseconds)}};
             EXPECT_EQ(utimensat(AT_FDCWD, fresh.c_str(), times, 0), 0);
             EXPECT_EQ(rename(fresh.c_str(), p.path.c_str()), 0);
             return p;
         },
         [](const prepared& p) { return replace(p.path, &*p.read_identity); }, write_status::changed, false},
        // The dispatcher's guard does the same for writers that are not handed the identity.
        {"changed_under_a_guard",
         [](const temp_folder& f) -> std::optional<prepared> {
             prepared p = plain_file(f);
             p.read_identity = platform::identity_of(p.path.c_str());
             p.user_text = "saved meanwhile";
             test_support::write_file(p.path, p.user_text);
             return p;
         },
         [](const prepared& p) {
             platform::replacement_guard guard(p.path.c_str(), *p.read_identity);
             return replace(p.path);
         },
         write_status::changed, false},
        // A road that writes a better result after a first one finds its own file, not a change.
        {"replaced_twice_under_a_guard",
         [](const temp_folder& f) -> std::optional<prepared> {
             prepared p = plain_file(f);
             p.read_identity = platform::identity_of(p.path.c_str());
             return p;
         },
         [](const prepared& p) {
             platform::replacement_guard guard(p.path.c_str(), *p.read_identity);
             const std::string first = "first result, longer";
             if (platform::replace_file(p.path.c_str(), first.data(), first.size()) != write_status::ok) {
                 return write_status::rename_failed;
             }
             return replace(p.path);
         },
         write_status::ok, true},
        {"unchanged_under_a_guard",
         [](const temp_folder& f) -> std::optional<prepared> {
             prepared p = plain_file(f);
             p.read_identity = platform::identity_of(p.path.c_str());
             return p;
         },
         [](const prepared& p) {
             platform::replacement_guard guard(p.path.c_str(), *p.read_identity);
             return replace(p.path);
         },
         write_status::ok, true},
    };
}

class replace_file_identity : public ::testing::TestWithParam<replace_row> {};

TEST_P(replace_file_identity, keeps_what_the_file_was) {
    const replace_row& row = GetParam();
    temp_folder folder;
    std::optional<prepared> p = row.prepare(folder);
    if (!p) GTEST_SKIP() << "needs root, or a file system with extended attributes";
    const snapshot before = snapshot_of(p->file);

    EXPECT_EQ(row.run(*p), row.status);

    const snapshot after = snapshot_of(p->file);
    EXPECT_EQ(after.text, row.replaced ? new_text : p->user_text);
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_EQ(after.group, before.group);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.links, before.links);
    EXPECT_EQ(after.attributes, before.attributes);
    struct stat link_status {};
    ASSERT_EQ(lstat(p->path.c_str(), &link_status), 0);
    EXPECT_EQ(S_ISLNK(link_status.st_mode), p->path != p->file) << "a link stays a link";
    EXPECT_FALSE(leftover_temporaries(folder.path()));
    if (p->undo) p->undo();
    (void)chmod((folder / "ro").c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(platform, replace_file_identity, ::testing::ValuesIn(replace_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
