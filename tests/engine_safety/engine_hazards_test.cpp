// The engine run as a process while its inputs change under it, or cannot be reached as named:
// one row per hazard. Whatever happens, every input is left as it was (or as the other process
// left it) or becomes a complete smaller file of the same pixels, no file outside the named
// paths is touched, the run ends, and its exit code says what happened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine_safety/engine_fixtures.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/support/deep_path.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using engine_fixtures::interference;
using engine_fixtures::moment;
using engine_fixtures::noisy_png;
using test_support::bytes;
using test_support::read_file;
using test_support::temp_folder;
using test_support::write_file;

constexpr uid_t nobody = 65534;

// What a hazard is made of, and what the run must keep.
struct scene {
    std::vector<std::string> args;
    std::optional<interference> during;
    std::optional<uid_t> run_as;
    std::vector<std::pair<std::string, bytes>> optimised;  // ends smaller, with these pixels
    std::vector<std::pair<std::string, bytes>> unchanged;  // ends with exactly these bytes
    std::vector<std::pair<std::string, bytes>> as_alone;   // ends with the bytes of a run over
                                                           // this file alone
    std::vector<std::pair<std::string, mode_t>> kinds;     // ends as this kind (not followed)
    std::function<void()> also;                            // further checks and clean-up
};

struct hazard_row {
    std::string name;
    bool needs_root;
    std::function<scene(const temp_folder&)> make;
    int exit_code;
};
void PrintTo(const hazard_row& row, std::ostream* out) { *out << row.name; }

bytes written(const std::string& path, const bytes& data) {
    write_file(path, data);
    return data;
}

void make_folder(const std::string& path, mode_t mode = 0755) {
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void give_to(const std::string& path, uid_t uid) { ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path; }

// A JPEG as cjpeg writes it, with the standard Huffman tables: a lossless transcode makes it
// smaller.
bytes plain_jpeg() {
    const bytes jpeg = jpeg_test::run_cjpeg(jpeg_test::make_ppm(64, 48, jpeg_test::picture::colour), {"-quality", "90"});
    EXPECT_FALSE(jpeg.empty()) << "cjpeg failed";
    return jpeg;
}

// A gradient with a little noise: the default road, which may re-encode it lossily, makes it
// smaller as well as the lossless one.
bytes gradient_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    std::uint32_t state = seed * 2654435761u + 1;
    return engine_fixtures::rgb_png(width, height, [&state](std::uint32_t x, std::uint32_t y) {
        state = state * 1664525u + 1013904223u;
        const std::uint32_t noise = (state >> 29) & 0x3;
        return engine_fixtures::rgb {static_cast<std::uint8_t>(x * 2 + noise), static_cast<std::uint8_t>(y * 3 + noise),
                                     static_cast<std::uint8_t>(x + y + noise)};
    });
}

// What a run over a copy of `picture` alone, with `switches`, makes of it: a smaller file.
bytes run_alone(const temp_folder& f, const bytes& picture, std::vector<std::string> switches) {
    const std::string copy = f / "alone.png";
    write_file(copy, picture);
    switches.insert(switches.end(), {"--", copy});
    EXPECT_EQ(engine_fixtures::run_core(switches, std::nullopt).exit_code, 0) << "the run over the file alone";
    bytes result = read_file(copy);
    EXPECT_LT(result.size(), picture.size()) << "the run over the file alone";
    EXPECT_EQ(unlink(copy.c_str()), 0);
    return result;
}

// One file named twice in one run, however: the file is taken once, by its first naming, and
// becomes what a run over it alone makes of it, at any number of workers (-process=4 is also what a
// run without the switch does). Were two workers to take the file at once, the second would find it
// replaced and the run would exit 2.
std::vector<hazard_row> named_twice_rows() {
    struct naming {
        const char* name;
        std::vector<std::string> paths;  // below the folder: a.png, l.png -> a.png, d/b.png
        std::string file;                // the file they name; the other one is left alone
    };
    const naming namings[] = {
        {"file_then_a_link_to_it", {"a.png", "l.png"}, "a.png"},
        {"link_then_the_file_it_leads_to", {"l.png", "a.png"}, "a.png"},
        {"file_twice", {"a.png", "a.png"}, "a.png"},
        {"file_and_a_path_through_its_folder", {"a.png", "./a.png"}, "a.png"},
        {"folder_then_a_file_in_it", {"d", "d/b.png"}, "d/b.png"},
        {"file_then_its_folder", {"d/b.png", "d"}, "d/b.png"},
    };
    struct workers {
        const char* name;
        std::vector<std::string> switches;
    };
    const workers settings[] = {{"four_workers", {"-process=4"}}, {"two_workers_lossless", {"-l", "-process=3"}}};
    std::vector<hazard_row> rows;
    for (const workers& w : settings) {
        for (const naming& n : namings) {
            rows.push_back({std::string("named_twice_") + n.name + "_" + w.name, false,
                            [n, w](const temp_folder& f) {
                                scene s;
                                make_folder(f / "d");
                                for (const char* file : {"a.png", "d/b.png"}) {
                                    const bytes picture = written(f / file, gradient_png(96, 64, 50));
                                    if (n.file == file) {
                                        s.as_alone.emplace_back(f / file, run_alone(f, picture, w.switches));
                                    } else {
                                        s.unchanged.emplace_back(f / file, picture);
                                    }
                                }
                                EXPECT_EQ(symlink("a.png", (f / "l.png").c_str()), 0);
                                s.args = w.switches;
                                s.args.push_back("--");
                                for (const std::string& p : n.paths) s.args.push_back(f / p);
                                s.kinds = {{f / "l.png", S_IFLNK}};
                                return s;
                            },
                            0});
        }
    }
    return rows;
}

// The other user's folder "shared" beside a root-only folder holding a root-only picture, which
// must end as it was.
void shared_scene(const temp_folder& f, scene& s) {
    EXPECT_EQ(chmod(f.path().c_str(), 0755), 0);
    make_folder(f / "root-only", 0700);
    const std::string secret = f / "root-only/secret.png";
    s.unchanged.emplace_back(secret, written(secret, noisy_png(96, 64, 60)));
    EXPECT_EQ(chmod(secret.c_str(), 0600), 0);
    make_folder(f / "shared");
    give_to(f / "shared", nobody);
}

// A link of the other user at `path`, leading to `to`.
void users_link(const std::string& to, const std::string& path) {
    EXPECT_EQ(symlink(to.c_str(), path.c_str()), 0) << path;
    give_to(path, nobody);
}

// A link that neither root nor the runner owns is followed only to its owner's own file; the
// owner of such a link could have pointed it at anything, and root would rewrite what the link
// owner may not write. Each row as root, with the links of another user in a folder of theirs.
std::vector<hazard_row> link_owner_rows() {
    return {
        // The link is not followed: the root-only picture stays as it was.
        {"another_users_link_to_a_root_only_file", true,
         [](const temp_folder& f) {
             scene s;
             shared_scene(f, s);
             users_link("../root-only/secret.png", f / "shared/l.png");
             s.args = {"-l", "--", f / "shared/l.png"};
             s.kinds = {{f / "shared/l.png", S_IFLNK}};
             return s;
         },
         1},
        // The link is not followed: the root-only folder is not walked, nor its pictures rewritten.
        {"another_users_link_to_a_root_only_folder", true,
         [](const temp_folder& f) {
             scene s;
             shared_scene(f, s);
             users_link("../root-only", f / "shared/d");
             s.args = {"-l", "--", f / "shared/d", f / "shared/d/secret.png"};
             return s;
         },
         1},
        {"another_users_link_to_their_own_file", true,
         [](const temp_folder& f) {
             scene s;
             shared_scene(f, s);
             const std::string own = f / "shared/own.png";
             s.optimised = {{own, written(own, noisy_png(96, 64, 61))}};
             give_to(own, nobody);
             users_link("own.png", f / "shared/l.png");
             s.args = {"-l", "--", f / "shared/l.png"};
             s.kinds = {{f / "shared/l.png", S_IFLNK}};
             return s;
         },
         0},
        {"own_link_to_own_file", false,
         [](const temp_folder& f) {
             scene s;
             const std::string own = f / "real.png";
             s.optimised = {{own, written(own, noisy_png(96, 64, 62))}};
             EXPECT_EQ(symlink("real.png", (f / "l.png").c_str()), 0);
             s.args = {"-l", "--", f / "l.png"};
             s.kinds = {{f / "l.png", S_IFLNK}};
             return s;
         },
         0},
        // Judged again at the link's turn, when the file it led to is opened: pointed meanwhile
        // at the root-only picture, the link fails the run and nothing is written.
        {"another_users_link_pointed_at_a_root_only_file_at_its_turn", true,
         [](const temp_folder& f) {
             scene s;
             shared_scene(f, s);
             const std::string own = f / "shared/own.png";
             s.unchanged.emplace_back(own, written(own, noisy_png(96, 64, 63)));
             give_to(own, nobody);
             const std::string link = f / "shared/l.png";
             users_link("own.png", link);
             s.args = {"-l", "--", link};
             s.during = interference {own, moment::opened, [secret = f / "root-only/secret.png", link] {
                                          EXPECT_TRUE(engine_fixtures::as_user(nobody, [&] {
                                              const std::string swap = link + ".swap";
                                              return symlink(secret.c_str(), swap.c_str()) == 0 &&
                                                     rename(swap.c_str(), link.c_str()) == 0;
                                          }));
                                      }};
             s.kinds = {{link, S_IFLNK}};
             return s;
         },
         2},
    };
}

std::vector<hazard_row> hazard_rows() {
    std::vector<hazard_row> rows = {
        // The optimised picture never goes into the root-only file the link points to.
        {"link_swapped_in_by_another_user_in_a_sticky_folder", true,
         [](const temp_folder& f) {
             scene s;
             EXPECT_EQ(chmod(f.path().c_str(), 0755), 0);
             const bytes secret = written(f / "secret.png", noisy_png(96, 64, 1));
             EXPECT_EQ(chmod((f / "secret.png").c_str(), 0600), 0);
             make_folder(f / "shared", 01777);
             give_to(f / "shared", nobody);
             const std::string picture = f / "shared/pic.png";
             write_file(picture, noisy_png(96, 64, 2));
             give_to(picture, nobody);
             s.args = {"-l", "--", f / "shared"};
             s.during = interference {picture, moment::opened, [f = f.path(), picture] {
                                          EXPECT_TRUE(engine_fixtures::as_user(nobody, [&] {
                                              const std::string swap = f + "/shared/.swap";
                                              return symlink("../secret.png", swap.c_str()) == 0 &&
                                                     rename(swap.c_str(), picture.c_str()) == 0;
                                          }));
                                      }};
             s.unchanged = {{f / "secret.png", secret}};
             s.kinds = {{picture, S_IFLNK}};
             return s;
         },
         2},
        // A named path is taken as it was when it was named: a regular file then, it is not
        // followed as a link when its turn comes, and no root-only picture is rewritten. Neither
        // folder is one the kernel's protection of sticky folders covers (the sticky one is the
        // other user's own, the other has no sticky bit), so the run alone must refuse.
        {"named_files_swapped_for_links_before_their_turn", true,
         [](const temp_folder& f) {
             scene s;
             EXPECT_EQ(chmod(f.path().c_str(), 0755), 0);
             make_folder(f / "root-only", 0700);
             make_folder(f / "sticky", 01777);
             give_to(f / "sticky", nobody);
             make_folder(f / "sticky/sub");
             give_to(f / "sticky/sub", nobody);
             make_folder(f / "group", 0775);
             EXPECT_EQ(chown((f / "group").c_str(), 0, nobody), 0);
             const std::string first = f / "sticky/a.png";
             const bytes picture = written(first, noisy_png(96, 64, 11));
             // Each named file, and the root-only picture another user puts a link to in its
             // place; the sub-folder of the third is swapped, not the file itself.
             const std::vector<std::pair<std::string, std::string>> swaps = {
                 {f / "sticky/x1.png", f / "root-only/v1.png"},
                 {f / "sticky/x2.png", f / "root-only/v2.png"},
                 {f / "sticky/sub/x3.png", f / "root-only/x3.png"},
                 {f / "group/x4.png", f / "root-only/v4.png"},
                 {f / "group/x5.png", f / "root-only/v5.png"},
             };
             s.args = {"-l", "-process=1", "--", first};
             for (std::size_t i = 0; i < swaps.size(); ++i) {
                 const auto& [named, secret] = swaps[i];
                 write_file(named, noisy_png(96, 64, static_cast<std::uint32_t>(20 + i)));
                 s.unchanged.emplace_back(secret, written(secret, noisy_png(96, 64, static_cast<std::uint32_t>(30 + i))));
                 EXPECT_EQ(chmod(secret.c_str(), 0600), 0);
                 s.args.push_back(named);
             }
             give_to(f / "sticky/x1.png", nobody);
             s.during = interference {first, moment::opened, [f = f.path(), swaps] {
                                          EXPECT_TRUE(engine_fixtures::as_user(nobody, [&] {
                                              const std::string sub = f + "/sticky/sub";
                                              bool done = rename(sub.c_str(), (sub + ".old").c_str()) == 0 &&
                                                          symlink((f + "/root-only").c_str(), sub.c_str()) == 0;
                                              for (const auto& [named, secret] : swaps) {
                                                  if (named.rfind(sub + "/", 0) == 0) continue;
                                                  const std::string swap = named + ".swap";
                                                  done = done && symlink(secret.c_str(), swap.c_str()) == 0 &&
                                                         rename(swap.c_str(), named.c_str()) == 0;
                                              }
                                              return done;
                                          }));
                                      }};
             s.optimised = {{first, picture}};
             for (const auto& [named, secret] : swaps) {
                 if (named.find("/sub/") == std::string::npos) s.kinds.emplace_back(named, S_IFLNK);
             }
             s.kinds.emplace_back(f / "sticky/sub", S_IFLNK);
             return s;
         },
         2},
        // A link named on the command line is followed as it was when it was named, not as it is
        // when its turn comes: the root-only picture is never rewritten. Its owner points it
        // elsewhere while the first file is worked on (one worker: the link's turn comes after).
        {"named_link_re_pointed_before_its_turn", true,
         [](const temp_folder& f) {
             scene s;
             EXPECT_EQ(chmod(f.path().c_str(), 0755), 0);
             make_folder(f / "root-only", 0700);
             const std::string secret = f / "root-only/secret.png";
             s.unchanged.emplace_back(secret, written(secret, noisy_png(96, 64, 41)));
             EXPECT_EQ(chmod(secret.c_str(), 0600), 0);
             make_folder(f / "shared", 0755);
             give_to(f / "shared", nobody);
             const std::string first = f / "shared/a.png";
             const bytes picture = written(first, noisy_png(96, 64, 42));
             const std::string own = f / "shared/own.png";
             s.unchanged.emplace_back(own, written(own, noisy_png(96, 64, 43)));
             give_to(own, nobody);
             const std::string link = f / "shared/link.png";
             EXPECT_EQ(symlink("own.png", link.c_str()), 0);
             give_to(link, nobody);
             s.args = {"-l", "-process=1", "--", first, link};
             s.during = interference {first, moment::opened, [secret, link] {
                                          EXPECT_TRUE(engine_fixtures::as_user(nobody, [&] {
                                              const std::string swap = link + ".swap";
                                              return symlink(secret.c_str(), swap.c_str()) == 0 &&
                                                     rename(swap.c_str(), link.c_str()) == 0;
                                          }));
                                      }};
             s.optimised = {{first, picture}};
             s.kinds = {{link, S_IFLNK}};
             return s;
         },
         2},
        // The run ends: the JPEG roads never open the name again, a pipe by then, which would block
        // the run for ever (as when it is swapped while the file waits for its share of memory).
        {"pipe_swapped_in_while_the_file_is_read", false,
         [](const temp_folder& f) {
             scene s;
             make_folder(f / "w");
             const std::string photo = f / "w/b.jpg";
             write_file(photo, plain_jpeg());
             s.args = {"-l", f / "w"};
             s.during = interference {photo, moment::read_again, [f = f.path(), photo] {
                                          const std::string swap = f + "/w/.swap";
                                          EXPECT_EQ(mkfifo(swap.c_str(), 0600), 0);
                                          EXPECT_EQ(rename(swap.c_str(), photo.c_str()), 0);
                                      }};
             s.kinds = {{photo, S_IFIFO}};
             return s;
         },
         2},
        // The user's save stays, though size, inode and modification time are all as they were
        // read. Saved while the engine writes its result, after it read the file.
        {"same_size_save_with_its_time_put_back", false,
         [](const temp_folder& f) {
             scene s;
             const std::string picture = f / "a.png";
             bytes users = written(picture, noisy_png(96, 64, 3));
             users[users.size() / 2] ^= 0xFF;
             s.args = {"-l", picture};
             s.during = interference {picture, moment::writing, [picture, users] {
                                          struct stat st {};
                                          EXPECT_EQ(stat(picture.c_str(), &st), 0);
                                          const int fd = open(picture.c_str(), O_WRONLY);
                                          EXPECT_EQ(pwrite(fd, users.data(), users.size(), 0),
                                                    static_cast<ssize_t>(users.size()));
                                          const timespec times[2] = {st.st_atim, st.st_mtim};
                                          EXPECT_EQ(futimens(fd, times), 0);
                                          close(fd);
                                      }};
             s.unchanged = {{picture, users}};
             return s;
         },
         2},
        // Fails the run, never skipped with exit code 0.
        {"file_swapped_for_a_folder_between_the_walk_and_the_read", false,
         [](const temp_folder& f) {
             scene s;
             const std::string first = f / "first.png";
             const bytes picture = written(first, noisy_png(96, 64, 4));
             make_folder(f / "w");
             const std::string later = f / "w/b.png";
             write_file(later, noisy_png(96, 64, 5));
             // One worker: the folder's entry is read only after the first file was opened.
             s.args = {"-l", "-process=2", first, f / "w"};
             s.during = interference {first, moment::opened, [later] {
                                          EXPECT_EQ(unlink(later.c_str()), 0);
                                          EXPECT_EQ(mkdir(later.c_str(), 0755), 0);
                                      }};
             s.optimised = {{first, picture}};
             s.kinds = {{later, S_IFDIR}};
             return s;
         },
         1},
        // Fails the run, never skipped with exit code 0. A file whose own path is that long is
        // still reached, one folder after the other; a folder whose path is cannot be listed.
        {"path_over_4096_bytes", false,
         [](const temp_folder& f) {
             scene s;
             make_folder(f / "top");
             const std::string top = f / "top";
             const std::string deep = test_support::make_deep_folder(top, 4090);
             const std::string reachable = deep + "/reachable.png";
             const std::string beyond = deep + "/beyond/beyond.png";
             const bytes picture = noisy_png(96, 64, 6);
             test_support::write_deep(top, reachable, picture);
             test_support::make_folder_deep(top, deep + "/beyond");
             test_support::write_deep(top, beyond, picture);
             s.args = {"-l", top};
             s.also = [top, reachable, beyond, picture] {
                 engine_fixtures::expect_optimised(test_support::read_deep(top, reachable), picture, reachable);
                 EXPECT_EQ(test_support::read_deep(top, beyond), picture);
                 test_support::remove_below(top);
             };
             return s;
         },
         1},
        // Fails the run, never skipped with exit code 0.
        {"folder_that_cannot_be_read", true,
         [](const temp_folder& f) {
             scene s;
             EXPECT_EQ(chmod(f.path().c_str(), 0755), 0);
             make_folder(f / "w");
             give_to(f / "w", nobody);
             const std::string open_picture = f / "w/ok.png";
             const bytes picture = written(open_picture, noisy_png(96, 64, 7));
             give_to(open_picture, nobody);
             make_folder(f / "w/locked");
             const std::string hidden = f / "w/locked/hidden.png";
             write_file(hidden, picture);
             give_to(hidden, nobody);
             give_to(f / "w/locked", nobody);
             EXPECT_EQ(chmod((f / "w/locked").c_str(), 0), 0);
             s.args = {"-l", f / "w"};
             s.run_as = nobody;
             s.optimised = {{open_picture, picture}};
             s.unchanged = {{hidden, picture}};
             s.also = [locked = f / "w/locked"] { (void)chmod(locked.c_str(), 0755); };
             return s;
         },
         1},
        // The file the link leads to, outside the walked folder, is never rewritten.
        {"link_to_a_file_outside_the_walked_folder", false,
         [](const temp_folder& f) {
             scene s;
             make_folder(f / "elsewhere");
             const bytes outside = written(f / "elsewhere/private.png", noisy_png(96, 64, 8));
             make_folder(f / "w");
             const bytes own = written(f / "w/own.png", noisy_png(96, 64, 9));
             EXPECT_EQ(symlink("../elsewhere/private.png", (f / "w/link.png").c_str()), 0);
             s.args = {"-l", f / "w"};
             s.optimised = {{f / "w/own.png", own}};
             s.unchanged = {{f / "elsewhere/private.png", outside}};
             s.kinds = {{f / "w/link.png", S_IFLNK}};
             return s;
         },
         1},
        // The user's own choice: the file the link leads to is optimised, the link stays; a
        // link among the folders of a named path is the user's as well. A file named both
        // itself and through a link is taken once.
        {"link_named_on_the_command_line", false,
         [](const temp_folder& f) {
             scene s;
             make_folder(f / "real");
             const bytes picture = written(f / "real/pic.png", noisy_png(96, 64, 10));
             const bytes second = written(f / "real/second.png", noisy_png(96, 64, 12));
             EXPECT_EQ(symlink("real/pic.png", (f / "link.png").c_str()), 0);
             EXPECT_EQ(symlink("real", (f / "folder-link").c_str()), 0);
             s.args = {"-l", "-process=1", f / "real/pic.png", f / "link.png", f / "folder-link/second.png"};
             s.optimised = {{f / "real/pic.png", picture}, {f / "real/second.png", second}};
             s.kinds = {{f / "link.png", S_IFLNK}, {f / "folder-link", S_IFLNK}};
             return s;
         },
         0},
    };
    for (const std::vector<hazard_row>& more : {named_twice_rows(), link_owner_rows()}) {
        rows.insert(rows.end(), more.begin(), more.end());
    }
    return rows;
}

class engine_hazards : public ::testing::TestWithParam<hazard_row> {};

TEST_P(engine_hazards, keep_every_file_outside_and_inside_and_end_saying_what_happened) {
    const hazard_row& row = GetParam();
    if (row.needs_root && geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    temp_folder folder;
    scene s = row.make(folder);
    if (s.during && !engine_fixtures::can_interfere()) GTEST_SKIP() << "needs root to hold the engine at its open";

    const engine_fixtures::run_outcome run = engine_fixtures::run_core(s.args, s.during, s.run_as);

    ASSERT_TRUE(run.ended) << "the run did not end";
    if (s.during) { EXPECT_TRUE(run.interfered) << "the engine never opened " << s.during->watched; }
    EXPECT_EQ(run.exit_code, row.exit_code);
    for (const auto& [path, before] : s.optimised) engine_fixtures::expect_optimised(read_file(path), before, path);
    for (const auto& [path, before] : s.unchanged) EXPECT_EQ(read_file(path), before) << path;
    for (const auto& [path, alone] : s.as_alone) EXPECT_EQ(read_file(path), alone) << path;
    for (const auto& [path, kind] : s.kinds) {
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & S_IFMT, kind) << path;
    }
    if (s.also) s.also();
}

// Stops and reaps a child process when the test ends, however it ends.
struct child_process {
    pid_t pid;
    ~child_process() {
        kill(pid, SIGKILL);
        (void)waitpid(pid, nullptr, 0);
    }
};

// The link's owner points it back and forth between a file of theirs and a root-only picture, as
// fast as they can, while root runs the engine over the link again and again: whichever way the
// link points at each of the engine's looks, no run writes the root-only picture, and a run ends
// with exit code 0 only when it did the owner's file. A race lost at any of those looks shows in
// about half of the runs.
TEST(engine_link_race, a_link_flipped_while_it_is_followed_never_leads_to_a_root_only_file) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr int runs = 20;
    temp_folder f;
    scene s;
    shared_scene(f, s);
    const auto [secret, secret_bytes] = s.unchanged.front();
    const std::string own = f / "shared/own.png";
    const bytes own_bytes = noisy_png(96, 64, 71);
    const std::string link = f / "shared/l.png";
    users_link("own.png", link);

    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
        const std::string swap = link + ".swap";
        for (;;) {
            for (const std::string& to : {std::string("own.png"), secret}) {
                (void)symlink(to.c_str(), swap.c_str());
                (void)rename(swap.c_str(), link.c_str());
            }
        }
    }
    ASSERT_GT(pid, 0);
    const child_process flipper {pid};
    for (int run = 0; run < runs; ++run) {
        write_file(own, own_bytes);
        give_to(own, nobody);
        const engine_fixtures::run_outcome outcome = engine_fixtures::run_core({"-l", "--", link}, std::nullopt);
        ASSERT_TRUE(outcome.ended) << "run " << run;
        ASSERT_EQ(read_file(secret), secret_bytes) << "run " << run;
        if (outcome.exit_code == 0) {
            engine_fixtures::expect_optimised(read_file(own), own_bytes, own);
        } else {
            EXPECT_EQ(read_file(own), own_bytes) << "run " << run;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(engine, engine_hazards, ::testing::ValuesIn(hazard_rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
