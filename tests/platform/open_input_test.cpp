// The input a worker opens once: what it agrees to open, and that every later read and the
// replacement go to the file it opened, whatever another process puts under its name meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/deep_path.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::input_status;
using platform::write_status;
using test_support::bytes;
using test_support::read_file;
using test_support::temp_folder;
using test_support::write_file;

constexpr uid_t nobody = 65534;

const std::string old_text = "the picture as the engine read it";
const std::string new_text = "smaller";

bool is_root() { return geteuid() == 0; }

std::string text_of(const std::string& path) {
    const bytes data = read_file(path);
    return std::string(data.begin(), data.end());
}

// A path to open, and how it was reached when it was named or found.
struct target {
    std::string path;
    platform::input_origin origin;
};

// Below `folder`, as a folder walk of `folder`, named now, finds it.
target walked(const std::string& folder, const std::string& below) {
    return {folder + "/" + below, platform::examine_named_path(folder.c_str()).origin};
}
target walked(const temp_folder& folder, const std::string& below) { return walked(folder.path(), below); }
// Named whole now, as the command line names a file.
target named_whole(const std::string& path) { return {path, platform::examine_named_path(path.c_str()).origin}; }

// Puts a link to `to` in the place of `path`, as another process would: made aside, renamed over.
void swap_for_link(const std::string& to, const std::string& path) {
    const std::string aside = path + ".swap";
    EXPECT_EQ(symlink(to.c_str(), aside.c_str()), 0) << aside;
    EXPECT_EQ(rename(aside.c_str(), path.c_str()), 0) << path;
}
// Moves the folder `path` aside and puts a link to the folder `to` in its place.
void swap_folder_for_link(const std::string& to, const std::string& path) {
    EXPECT_EQ(rename(path.c_str(), (path + ".old").c_str()), 0) << path;
    EXPECT_EQ(symlink(to.c_str(), path.c_str()), 0) << path;
}

void give_to(const std::string& path, uid_t uid) { EXPECT_EQ(lchown(path.c_str(), uid, uid), 0) << path; }

// A folder of another user (`nobody`), in which that user may put links, beside a root-only
// file and a root-only folder.
void shared_scene(const temp_folder& f) {
    EXPECT_EQ(mkdir((f / "shared").c_str(), 0755), 0);
    give_to(f / "shared", nobody);
    write_file(f / "root-only.png", old_text);
    EXPECT_EQ(chmod((f / "root-only.png").c_str(), 0600), 0);
    EXPECT_EQ(mkdir((f / "root-only").c_str(), 0700), 0);
    write_file(f / "root-only/secret.png", old_text);
}
// A link of `nobody` at `path` leading to `to`.
void users_link(const std::string& to, const std::string& path) {
    EXPECT_EQ(symlink(to.c_str(), path.c_str()), 0) << path;
    give_to(path, nobody);
}
// A file of `nobody`.
std::string users_file(const std::string& path) {
    write_file(path, old_text);
    give_to(path, nobody);
    return path;
}
// A row run as root in the shared scene, where `make` lays its links and names its target.
std::function<std::optional<target>(const temp_folder&)> in_shared_scene(
    std::function<target(const temp_folder&)> make) {
    return [make](const temp_folder& f) -> std::optional<target> {
        if (!is_root()) return std::nullopt;
        shared_scene(f);
        return make(f);
    };
}

struct open_row {
    const char* name;
    std::function<std::optional<target>(const temp_folder&)> prepare;  // empty: row skipped
    input_status status;
};
void PrintTo(const open_row& row, std::ostream* out) { *out << row.name; }

std::vector<open_row> open_rows() {
    auto file_in = [](const temp_folder& f, const std::string& name) {
        write_file(f / name, old_text);
        return f / name;
    };
    return {
        {"file_found_by_a_walk", [=](const temp_folder& f) { file_in(f, "a.png"); return std::optional(walked(f, "a.png")); },
         input_status::ok},
        {"file_named_whole", [=](const temp_folder& f) { return std::optional(named_whole(file_in(f, "a.png"))); },
         input_status::ok},
        // Refused: opened for reading with no writer, a pipe would block the worker for ever.
        {"pipe",
         [](const temp_folder& f) {
             EXPECT_EQ(mkfifo((f / "p.png").c_str(), 0600), 0);
             return std::optional(walked(f, "p.png"));
         },
         input_status::not_regular},
        {"pipe_named_whole",
         [](const temp_folder& f) {
             EXPECT_EQ(mkfifo((f / "p.png").c_str(), 0600), 0);
             return std::optional(named_whole(f / "p.png"));
         },
         input_status::not_regular},
        {"folder",
         [](const temp_folder& f) {
             EXPECT_EQ(mkdir((f / "d.png").c_str(), 0755), 0);
             return std::optional(walked(f, "d.png"));
         },
         input_status::not_regular},
        {"device_named_whole", [](const temp_folder&) { return std::optional(named_whole("/dev/null")); },
         input_status::not_regular},
        // Not followed: a walk would rewrite a file outside the walked folder.
        {"link_found_by_a_walk",
         [=](const temp_folder& f) {
             file_in(f, "outside.png");
             EXPECT_EQ(mkdir((f / "walked").c_str(), 0755), 0);
             EXPECT_EQ(symlink("../outside.png", (f / "walked/link.png").c_str()), 0);
             return std::optional(walked(f / "walked", "link.png"));
         },
         input_status::link},
        {"link_named_whole_opens_its_target",
         [=](const temp_folder& f) {
             file_in(f, "real.png");
             EXPECT_EQ(symlink("real.png", (f / "link.png").c_str()), 0);
             return std::optional(named_whole(f / "link.png"));
         },
         input_status::ok},
        {"folder_below_the_walk_swapped_for_a_link",
         [=](const temp_folder& f) {
             EXPECT_EQ(mkdir((f / "elsewhere").c_str(), 0755), 0);
             file_in(f, "elsewhere/a.png");
             EXPECT_EQ(mkdir((f / "walked").c_str(), 0755), 0);
             EXPECT_EQ(symlink("../elsewhere", (f / "walked/sub").c_str()), 0);
             return std::optional(walked(f / "walked", "sub/a.png"));
         },
         input_status::link},
        {"climbing_out_of_the_walk",
         [=](const temp_folder& f) {
             file_in(f, "a.png");
             EXPECT_EQ(mkdir((f / "walked").c_str(), 0755), 0);
             return std::optional(walked(f / "walked", "../a.png"));
         },
         input_status::not_regular},
        // Not followed when its turn comes: a file another user puts a link in the place of, after
        // it was named, would be rewritten through it (a root-only file included).
        {"file_named_whole_swapped_for_a_link_after_it_was_named",
         [=](const temp_folder& f) {
             const target t = named_whole(file_in(f, "a.png"));
             swap_for_link(file_in(f, "other.png"), t.path);
             return std::optional(t);
         },
         input_status::changed},
        {"folder_of_a_file_named_whole_swapped_for_a_link_after_it_was_named",
         [=](const temp_folder& f) {
             EXPECT_EQ(mkdir((f / "d").c_str(), 0755), 0);
             EXPECT_EQ(mkdir((f / "elsewhere").c_str(), 0755), 0);
             file_in(f, "elsewhere/a.png");
             const target t = named_whole(file_in(f, "d/a.png"));
             swap_folder_for_link(f / "elsewhere", f / "d");
             return std::optional(t);
         },
         input_status::changed},
        {"walked_folder_swapped_for_a_link_after_the_walk",
         [=](const temp_folder& f) {
             EXPECT_EQ(mkdir((f / "d").c_str(), 0755), 0);
             EXPECT_EQ(mkdir((f / "elsewhere").c_str(), 0755), 0);
             file_in(f, "d/a.png");
             file_in(f, "elsewhere/a.png");
             const target t = walked(f / "d", "a.png");
             swap_folder_for_link(f / "elsewhere", f / "d");
             return std::optional(t);
         },
         input_status::changed},
        {"link_named_whole_whose_folder_was_swapped_after_it_was_named",
         [=](const temp_folder& f) {
             EXPECT_EQ(mkdir((f / "d").c_str(), 0755), 0);
             EXPECT_EQ(mkdir((f / "elsewhere").c_str(), 0755), 0);
             file_in(f, "real.png");
             file_in(f, "other.png");
             EXPECT_EQ(symlink("../real.png", (f / "d/link.png").c_str()), 0);
             EXPECT_EQ(symlink("../other.png", (f / "elsewhere/link.png").c_str()), 0);
             const target t = named_whole(f / "d/link.png");
             swap_folder_for_link(f / "elsewhere", f / "d");
             return std::optional(t);
         },
         input_status::changed},
        // A link named whole leads at its turn to the file it led to when it was named, or the file
        // fails. Followed as it is at its turn, a link pointed meanwhile at a root-only file would
        // have that file rewritten.
        {"link_named_whole_pointed_elsewhere_after_it_was_named",
         [=](const temp_folder& f) {
             file_in(f, "real.png");
             EXPECT_EQ(symlink("real.png", (f / "link.png").c_str()), 0);
             const target t = named_whole(f / "link.png");
             swap_for_link(file_in(f, "other.png"), t.path);
             return std::optional(t);
         },
         input_status::changed},
        // The target itself is not pinned, its folder and name are: the file saved over under its
        // name (as a run that also names it directly does first) is the one the link names.
        {"link_named_whole_whose_target_was_saved_over_under_its_name",
         [=](const temp_folder& f) {
             file_in(f, "real.png");
             EXPECT_EQ(symlink("real.png", (f / "link.png").c_str()), 0);
             const target t = named_whole(f / "link.png");
             write_file(f / "real.png.new", old_text);
             EXPECT_EQ(rename((f / "real.png.new").c_str(), (f / "real.png").c_str()), 0);
             return std::optional(t);
         },
         input_status::ok},
        {"link_named_whole_whose_target_was_swapped_for_a_link",
         [=](const temp_folder& f) {
             file_in(f, "real.png");
             EXPECT_EQ(symlink("real.png", (f / "link.png").c_str()), 0);
             const target t = named_whole(f / "link.png");
             swap_for_link(file_in(f, "other.png"), f / "real.png");
             return std::optional(t);
         },
         input_status::changed},
        {"link_named_whole_whose_target_folder_was_swapped_for_a_link",
         [=](const temp_folder& f) {
             EXPECT_EQ(mkdir((f / "real").c_str(), 0755), 0);
             EXPECT_EQ(mkdir((f / "elsewhere").c_str(), 0755), 0);
             file_in(f, "real/b.png");
             file_in(f, "elsewhere/b.png");
             EXPECT_EQ(symlink("real/b.png", (f / "link.png").c_str()), 0);
             const target t = named_whole(f / "link.png");
             swap_folder_for_link(f / "elsewhere", f / "real");
             return std::optional(t);
         },
         input_status::changed},
        {"link_named_whole_whose_target_folder_was_replaced",
         [=](const temp_folder& f) {
             EXPECT_EQ(mkdir((f / "real").c_str(), 0755), 0);
             file_in(f, "real/b.png");
             EXPECT_EQ(symlink("real/b.png", (f / "link.png").c_str()), 0);
             const target t = named_whole(f / "link.png");
             EXPECT_EQ(rename((f / "real").c_str(), (f / "real.old").c_str()), 0);
             EXPECT_EQ(mkdir((f / "real").c_str(), 0755), 0);
             file_in(f, "real/b.png");
             return std::optional(t);
         },
         input_status::changed},
        // A folder named through a link is walked as the folder the link led to.
        {"file_found_by_a_walk_of_a_folder_named_through_a_link",
         [=](const temp_folder& f) {
             EXPECT_EQ(mkdir((f / "real").c_str(), 0755), 0);
             file_in(f, "real/a.png");
             EXPECT_EQ(symlink("real", (f / "via").c_str()), 0);
             return std::optional(walked(f / "via", "a.png"));
         },
         input_status::ok},
        {"walk_of_a_folder_named_through_a_link_pointed_elsewhere_after_it_was_named",
         [=](const temp_folder& f) {
             EXPECT_EQ(mkdir((f / "real").c_str(), 0755), 0);
             EXPECT_EQ(mkdir((f / "elsewhere").c_str(), 0755), 0);
             file_in(f, "real/a.png");
             file_in(f, "elsewhere/a.png");
             EXPECT_EQ(symlink("real", (f / "via").c_str()), 0);
             const target t = walked(f / "via", "a.png");
             swap_for_link(f / "elsewhere", f / "via");
             return std::optional(t);
         },
         input_status::changed},
        // The folders of a named path are the user's: a link among them is followed.
        {"file_named_whole_through_a_linked_folder",
         [=](const temp_folder& f) {
             EXPECT_EQ(mkdir((f / "real").c_str(), 0755), 0);
             file_in(f, "real/a.png");
             EXPECT_EQ(symlink("real", (f / "via").c_str()), 0);
             return std::optional(named_whole(f / "via/a.png"));
         },
         input_status::ok},
        // A link owned by neither root nor the runner is followed only to a file of its owner's:
        // root never rewrites a root-only file another user's link leads to.
        {"another_users_link_to_a_root_only_file",
         in_shared_scene([](const temp_folder& f) {
             users_link(f / "root-only.png", f / "shared/l.png");
             return named_whole(f / "shared/l.png");
         }),
         input_status::foreign_link},
        {"another_users_link_to_their_own_file",
         in_shared_scene([](const temp_folder& f) {
             users_link("own.png", f / "shared/l.png");
             users_file(f / "shared/own.png");
             return named_whole(f / "shared/l.png");
         }),
         input_status::ok},
        // Every link on the way counts, not only the one named.
        {"own_link_through_another_users_link_to_a_root_only_file",
         in_shared_scene([](const temp_folder& f) {
             users_link(f / "root-only.png", f / "shared/l.png");
             EXPECT_EQ(symlink("shared/l.png", (f / "mine.png").c_str()), 0);
             return named_whole(f / "mine.png");
         }),
         input_status::foreign_link},
        {"file_named_through_another_users_link_to_a_root_only_folder",
         in_shared_scene([](const temp_folder& f) {
             users_link(f / "root-only", f / "shared/d");
             return named_whole(f / "shared/d/secret.png");
         }),
         input_status::foreign_link},
        {"walk_of_another_users_link_to_a_root_only_folder",
         in_shared_scene([](const temp_folder& f) {
             users_link(f / "root-only", f / "shared/d");
             return walked(f / "shared/d", "secret.png");
         }),
         input_status::foreign_link},
        // Through another user's link to their own folder: only that user's files.
        {"walk_of_another_users_link_to_their_folder_meets_a_root_only_file",
         in_shared_scene([](const temp_folder& f) {
             EXPECT_EQ(mkdir((f / "shared/pics").c_str(), 0755), 0);
             give_to(f / "shared/pics", nobody);
             users_file(f / "shared/pics/a.png");
             write_file(f / "shared/pics/root.png", old_text);
             users_link("pics", f / "shared/d");
             EXPECT_EQ(walked(f / "shared/d", "a.png").origin.links, input_status::ok);
             return walked(f / "shared/d", "root.png");
         }),
         input_status::foreign_link},
        // Judged again at the turn: the file saved under the target's name since must be the
        // link owner's as well.
        {"another_users_link_whose_target_became_a_root_file_after_it_was_named",
         in_shared_scene([](const temp_folder& f) {
             users_link("own.png", f / "shared/l.png");
             users_file(f / "shared/own.png");
             const target t = named_whole(f / "shared/l.png");
             write_file(f / "shared/root.png", old_text);
             EXPECT_EQ(rename((f / "shared/root.png").c_str(), (f / "shared/own.png").c_str()), 0);
             return t;
         }),
         input_status::foreign_link},
        {"another_users_link_pointed_at_a_root_only_file_after_it_was_named",
         in_shared_scene([](const temp_folder& f) {
             users_link("own.png", f / "shared/l.png");
             users_file(f / "shared/own.png");
             const target t = named_whole(f / "shared/l.png");
             users_link(f / "root-only.png", f / "shared/l.swap");
             EXPECT_EQ(rename((f / "shared/l.swap").c_str(), t.path.c_str()), 0);
             return t;
         }),
         input_status::changed},
        {"missing", [](const temp_folder& f) { return std::optional(walked(f, "none.png")); }, input_status::missing},
        {"dangling_link_named_whole",
         [](const temp_folder& f) {
             EXPECT_EQ(symlink("none.png", (f / "link.png").c_str()), 0);
             return std::optional(named_whole(f / "link.png"));
         },
         input_status::missing},
        // A path the system cannot take whole is still opened, one folder after the other.
        {"path_over_4096_bytes_found_by_a_walk",
         [](const temp_folder& f) {
             const std::string below = test_support::make_deep_folder(f.path(), 4095) + "/a.png";
             test_support::write_deep(f.path(), below, bytes(old_text.begin(), old_text.end()));
             return std::optional(walked(f, below));
         },
         input_status::ok},
    };
}

class open_input_rows : public ::testing::TestWithParam<open_row> {};

TEST_P(open_input_rows, opens_only_a_regular_file_reached_as_allowed) {
    const open_row& row = GetParam();
    temp_folder folder;
    const std::optional<target> t = row.prepare(folder);
    if (!t) GTEST_SKIP() << "needs root";
    {
        const platform::open_input input(t->path.c_str(), t->origin);
        EXPECT_EQ(input.status(), row.status);
        if (row.status == input_status::ok) {
            std::vector<unsigned char> data;
            ASSERT_EQ(platform::read_whole_file(t->path.c_str(), data), platform::read_status::ok);
            EXPECT_EQ(std::string(data.begin(), data.end()), old_text);
            EXPECT_EQ(input.identity().size, static_cast<std::int64_t>(old_text.size()));
        }
    }
    test_support::remove_below(folder.path());
}

INSTANTIATE_TEST_SUITE_P(platform, open_input_rows, ::testing::ValuesIn(open_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(open_input, an_unreadable_file_is_refused) {
    if (!is_root()) GTEST_SKIP() << "needs root to run as another user";
    temp_folder folder;
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    write_file(folder / "secret.png", old_text);
    ASSERT_EQ(chmod((folder / "secret.png").c_str(), 0600), 0);
    const target secret = walked(folder, "secret.png");
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(100);
        const platform::open_input input(secret.path.c_str(), secret.origin);
        _exit(static_cast<int>(input.status()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(input_status::unreadable));
}

// Two paths to one file opened at once, on two threads: the second finds it in hand, whatever
// path it takes, until the first is done with it; another file of the folder is anyone's.
TEST(open_input, an_entry_another_thread_has_open_is_in_use) {
    temp_folder folder;
    write_file(folder / "a.png", old_text);
    write_file(folder / "b.png", old_text);
    ASSERT_EQ(symlink("a.png", (folder / "l.png").c_str()), 0);
    const std::vector<target> others = {named_whole(folder / "a.png"), named_whole(folder.path() + "/./a.png"),
                                        named_whole(folder / "l.png"), walked(folder, "a.png")};
    const auto status_on_another_thread = [](const target& t) {
        input_status status = input_status::missing;
        std::thread([&] { status = platform::open_input(t.path.c_str(), t.origin).status(); }).join();
        return status;
    };
    {
        const platform::open_input first(others[0].path.c_str(), others[0].origin);
        ASSERT_EQ(first.status(), input_status::ok);
        for (const target& t : others) EXPECT_EQ(status_on_another_thread(t), input_status::in_use) << t.path;
        EXPECT_EQ(status_on_another_thread(named_whole(folder / "b.png")), input_status::ok);
    }
    EXPECT_EQ(status_on_another_thread(others[1]), input_status::ok);
}

// What another process puts under the name after the engine opened the file, and what must
// still be there after the engine tried to replace it.
struct swap_row {
    const char* name;
    std::function<void(const temp_folder&, const std::string& path)> swap;
    bool same_object;  // the swap wrote into the file opened: reads see its new bytes
    write_status status;
    std::function<void(const temp_folder&, const std::string& path)> check;
};
void PrintTo(const swap_row& row, std::ostream* out) { *out << row.name; }

void expect_kind(const std::string& path, mode_t kind) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & S_IFMT, kind) << path;
}

std::vector<swap_row> swap_rows() {
    return {
        {"nothing", [](const temp_folder&, const std::string&) {}, false, write_status::ok,
         [](const temp_folder&, const std::string& path) { EXPECT_EQ(text_of(path), new_text); }},
        // The engine's bytes never go into the file the link points to.
        {"link_to_a_file_of_someone_else",
         [](const temp_folder& f, const std::string& path) {
             write_file(f / "secret.png", std::string("root's own"));
             EXPECT_EQ(chmod((f / "secret.png").c_str(), 0600), 0);
             EXPECT_EQ(symlink((f / "secret.png").c_str(), (f / "swap").c_str()), 0);
             EXPECT_EQ(rename((f / "swap").c_str(), path.c_str()), 0);
         },
         false, write_status::changed,
         [](const temp_folder& f, const std::string& path) {
             expect_kind(path, S_IFLNK);
             EXPECT_EQ(text_of(f / "secret.png"), "root's own");
         }},
        {"pipe",
         [](const temp_folder& f, const std::string& path) {
             EXPECT_EQ(mkfifo((f / "swap").c_str(), 0600), 0);
             EXPECT_EQ(rename((f / "swap").c_str(), path.c_str()), 0);
         },
         false, write_status::changed, [](const temp_folder&, const std::string& path) { expect_kind(path, S_IFIFO); }},
        {"folder",
         [](const temp_folder&, const std::string& path) {
             EXPECT_EQ(unlink(path.c_str()), 0);
             EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
         },
         false, write_status::changed, [](const temp_folder&, const std::string& path) { expect_kind(path, S_IFDIR); }},
        {"another_file_renamed_over",
         [](const temp_folder& f, const std::string& path) {
             write_file(f / "swap", std::string("saved by the user"));
             EXPECT_EQ(rename((f / "swap").c_str(), path.c_str()), 0);
         },
         false, write_status::changed,
         [](const temp_folder&, const std::string& path) { EXPECT_EQ(text_of(path), "saved by the user"); }},
        // The user's save stays, though size, inode and modification time are all as read.
        {"same_size_saved_in_place_with_its_time_put_back",
         [](const temp_folder&, const std::string& path) {
             struct stat st {};
             EXPECT_EQ(stat(path.c_str(), &st), 0);
             const int fd = open(path.c_str(), O_WRONLY);
             const std::string same_size(old_text.size(), 'u');
             EXPECT_EQ(pwrite(fd, same_size.data(), same_size.size(), 0), static_cast<ssize_t>(same_size.size()));
             const timespec times[2] = {st.st_atim, st.st_mtim};
             EXPECT_EQ(futimens(fd, times), 0);
             close(fd);
         },
         true, write_status::changed,
         [](const temp_folder&, const std::string& path) { EXPECT_EQ(text_of(path), std::string(old_text.size(), 'u')); }},
        {"removed", [](const temp_folder&, const std::string& path) { EXPECT_EQ(unlink(path.c_str()), 0); },
         false, write_status::changed,
         [](const temp_folder&, const std::string& path) { EXPECT_NE(access(path.c_str(), F_OK), 0); }},
    };
}

class open_input_swaps : public ::testing::TestWithParam<swap_row> {};

TEST_P(open_input_swaps, reads_the_file_it_opened_and_replaces_only_that_file) {
    const swap_row& row = GetParam();
    temp_folder folder;
    const std::string path = folder / "a.png";
    write_file(path, old_text);
    const platform::open_input input(path.c_str(), walked(folder, "a.png").origin);
    ASSERT_EQ(input.status(), input_status::ok);

    row.swap(folder, path);

    // From the descriptor, not the name: what was opened, or what was written into it.
    const std::string seen = row.same_object ? std::string(old_text.size(), 'u') : old_text;
    std::vector<unsigned char> data;
    ASSERT_EQ(platform::read_whole_file(path.c_str(), data), platform::read_status::ok);
    EXPECT_EQ(std::string(data.begin(), data.end()), seen);
    unsigned char head[4] = {};
    EXPECT_EQ(platform::read_file_head(path.c_str(), head, sizeof head), 4);
    EXPECT_EQ(std::memcmp(head, seen.data(), sizeof head), 0);
    EXPECT_EQ(platform::replace_file(path.c_str(), new_text.data(), new_text.size()), row.status);
    row.check(folder, path);
}

INSTANTIATE_TEST_SUITE_P(platform, open_input_swaps, ::testing::ValuesIn(swap_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// A road may replace its file twice (a better result after a first one) and read it between.
TEST(open_input, the_file_written_becomes_the_input) {
    temp_folder folder;
    const std::string path = folder / "a.png";
    write_file(path, old_text);
    const platform::open_input input(path.c_str(), walked(folder, "a.png").origin);
    ASSERT_EQ(input.status(), input_status::ok);
    const std::string first = "a first, longer result";
    ASSERT_EQ(platform::replace_file(path.c_str(), first.data(), first.size()), write_status::ok);

    std::vector<unsigned char> data;
    ASSERT_EQ(platform::read_whole_file(path.c_str(), data), platform::read_status::ok);
    EXPECT_EQ(std::string(data.begin(), data.end()), first);
    EXPECT_EQ(input.current_size(), static_cast<std::int64_t>(first.size()));
    EXPECT_EQ(input.identity(), platform::identity_of(path.c_str()));
    ASSERT_EQ(platform::replace_file(path.c_str(), new_text.data(), new_text.size()), write_status::ok);
    EXPECT_EQ(text_of(path), new_text);

    // The time is set on the file written last, through its descriptor.
    const platform::file_time old_time {1'500'000'000, 123'456'789};
    ASSERT_TRUE(input.restore_mtime(old_time));
    EXPECT_EQ(platform::file_mtime(path.c_str()), old_time);

    // Saved over by the user after that: the next replacement leaves it.
    write_file(path, std::string("the user's"));
    EXPECT_EQ(platform::replace_file(path.c_str(), first.data(), first.size()), write_status::changed);
    EXPECT_EQ(text_of(path), "the user's");
}

// The user's own choice: the file the link leads to is optimised, in its own folder, and the
// link stays a link, even when the link is later pointed elsewhere.
TEST(open_input, a_link_named_whole_has_its_target_replaced) {
    temp_folder folder;
    ASSERT_EQ(mkdir((folder / "real").c_str(), 0755), 0);
    write_file(folder / "real/b.png", old_text);
    write_file(folder / "other.png", std::string("another file"));
    const std::string link = folder / "link.png";
    ASSERT_EQ(symlink("real/b.png", link.c_str()), 0);
    {
        const platform::open_input input(link.c_str(), named_whole(link).origin);
        ASSERT_EQ(input.status(), input_status::ok);
        ASSERT_EQ(platform::replace_file(link.c_str(), new_text.data(), new_text.size()), write_status::ok);
        expect_kind(link, S_IFLNK);
        EXPECT_EQ(text_of(folder / "real/b.png"), new_text);

        ASSERT_EQ(unlink(link.c_str()), 0);
        ASSERT_EQ(symlink("other.png", link.c_str()), 0);
        const std::string again = "x";
        ASSERT_EQ(platform::replace_file(link.c_str(), again.data(), again.size()), write_status::ok);
        EXPECT_EQ(text_of(folder / "real/b.png"), again) << "the file opened, not the new target";
        EXPECT_EQ(text_of(folder / "other.png"), "another file");
    }
    // Pointed elsewhere before it is opened: the target now is what is opened.
    const platform::open_input later(link.c_str(), named_whole(link).origin);
    ASSERT_EQ(later.status(), input_status::ok);
    EXPECT_EQ(later.identity(), platform::identity_of((folder / "other.png").c_str()));
}

}  // namespace
