// Input collection, the per-image thread rule, and the file workers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/records/default_flags.h"
#include "core/engine/file_worker.h"
#include "core/engine/input_collection.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::temp_folder;
using test_support::write_file;

void make_folder(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

TEST(collect_inputs, files_are_taken_as_written_and_bad_paths_flagged) {
    temp_folder folder;
    std::string file = folder / "a.png";
    write_file(file, std::string("x"));
    input_list list = collect_inputs({file, folder / "missing.png", ""});
    EXPECT_EQ(list.files, std::vector<std::string> {file});
    EXPECT_EQ(list.folder_entry_count, 0u);
    EXPECT_TRUE(list.bad_path_seen);
}

TEST(collect_inputs, folders_are_walked_depth_first_with_sub_folders_as_entries) {
    temp_folder folder;
    make_folder(folder / "sub");
    make_folder(folder / "sub/deeper");
    write_file(folder / "top.png", std::string("x"));
    write_file(folder / "sub/inner.png", std::string("x"));
    write_file(folder / "sub/deeper/leaf.jpg", std::string("x"));
    input_list list = collect_inputs({folder.path()});
    EXPECT_FALSE(list.bad_path_seen);
    EXPECT_EQ(list.folder_entry_count, 5u);
    std::vector<std::string> expected = {folder / "top.png", folder / "sub", folder / "sub/inner.png",
                                         folder / "sub/deeper", folder / "sub/deeper/leaf.jpg"};
    std::vector<std::string> got = list.files;
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    // Each sub-folder's entries come right after the sub-folder itself.
    auto at = [&](const std::string& p) { return std::find(list.files.begin(), list.files.end(), p) - list.files.begin(); };
    EXPECT_LT(at(folder / "sub"), at(folder / "sub/inner.png"));
    EXPECT_EQ(at(folder / "sub/deeper") + 1, at(folder / "sub/deeper/leaf.jpg"));
}

TEST(collect_inputs, links_to_folders_are_listed_but_not_followed) {
    temp_folder outside;
    write_file(outside / "far.png", std::string("x"));
    temp_folder folder;
    ASSERT_EQ(symlink(outside.path().c_str(), (folder / "link").c_str()), 0);
    input_list list = collect_inputs({folder.path()});
    EXPECT_EQ(list.files, std::vector<std::string> {folder / "link"});
}

// One file of the file system is one entry however the command line names it, and the first naming
// in command-line order is the one kept. Listed under every naming, it would be taken by two
// workers at once, and the run would fail though the file was done.
TEST(collect_inputs, a_file_named_several_times_is_listed_once_by_its_first_name) {
    struct row {
        const char* name;
        std::vector<std::string> args;      // below the folder
        std::vector<std::string> expected;  // below the folder, in order
    };
    const row rows[] = {
        {"file_twice", {"a.png", "a.png"}, {"a.png"}},
        {"file_and_a_path_through_its_folder", {"a.png", "./a.png"}, {"a.png"}},
        {"file_then_a_link_to_it", {"a.png", "l.png"}, {"a.png"}},
        {"link_then_the_file_it_leads_to", {"l.png", "a.png"}, {"l.png"}},
        {"two_hard_links_of_one_file", {"a.png", "h.png"}, {"a.png"}},
        {"folder_then_a_file_in_it", {"d", "d/b.png"}, {"d/b.png"}},
        {"file_then_its_folder", {"d/b.png", "d"}, {"d/b.png"}},
        {"folder_twice", {"d", "d"}, {"d/b.png"}},
        {"folder_and_a_link_to_it", {"d", "dl"}, {"d/b.png"}},
        {"two_files", {"a.png", "d/b.png"}, {"a.png", "d/b.png"}},
    };
    for (const row& r : rows) {
        temp_folder folder;
        write_file(folder / "a.png", std::string("x"));
        ASSERT_EQ(symlink("a.png", (folder / "l.png").c_str()), 0);
        ASSERT_EQ(link((folder / "a.png").c_str(), (folder / "h.png").c_str()), 0);
        make_folder(folder / "d");
        write_file(folder / "d/b.png", std::string("x"));
        ASSERT_EQ(symlink("d", (folder / "dl").c_str()), 0);
        std::vector<std::string> args;
        for (const std::string& a : r.args) args.push_back(folder / a);
        std::vector<std::string> expected;
        for (const std::string& e : r.expected) expected.push_back(folder / e);
        EXPECT_EQ(collect_inputs(args).files, expected) << r.name;
    }
}

// A link that a walk finds is not followed: it stays an entry of its own beside its target,
// and fails at its turn as a link found by a walk.
TEST(collect_inputs, a_link_found_by_a_walk_is_its_own_entry) {
    temp_folder folder;
    write_file(folder / "a.png", std::string("x"));
    ASSERT_EQ(symlink("a.png", (folder / "l.png").c_str()), 0);
    std::vector<std::string> got = collect_inputs({folder.path()}).files;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string> {folder / "a.png", folder / "l.png"}));
}

TEST(image_threads_for_run, one_image_keeps_its_threads_several_get_one_each) {
    temp_folder one_file;
    write_file(one_file / "a.png", std::string("x"));
    temp_folder nested;
    make_folder(nested / "sub");
    write_file(nested / "sub/a.png", std::string("x"));
    temp_folder two;
    write_file(two / "a.png", std::string("x"));
    write_file(two / "b.png", std::string("x"));

    struct row {
        const char* what;
        std::vector<std::string> args;
        int threads;
    };
    const row rows[] = {
        {"one file", {one_file / "a.png"}, 8},
        {"folder with one file", {one_file.path()}, 8},
        {"folder with a sub-folder holding one file", {nested.path()}, 1},
        {"two file arguments", {two / "a.png", two / "b.png"}, 1},
        {"one file and one missing path", {one_file / "a.png", one_file / "nothing"}, 1},
    };
    for (const row& r : rows) {
        input_list list = collect_inputs(r.args);
        EXPECT_EQ(image_threads_for_run(8, static_cast<std::uint32_t>(r.args.size()), list.folder_entry_count),
                  r.threads)
            << r.what;
    }
}

// Every index of a large batch is handed out exactly once across the workers.
constexpr std::size_t batch_size = 5000;
std::array<std::atomic<int>, batch_size> times_seen {};

std::uint8_t count_file(const char* path, const default_flags&) {
    std::size_t index = std::stoul(path);
    times_seen[index].fetch_add(1);
    // Odd files "fail" with distinct bits so that the OR of results is observable.
    return index % 2 == 1 ? 4 : 0;
}

TEST(file_workers, batch_is_shared_and_each_file_taken_exactly_once) {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < batch_size; ++i) list.push_back(std::to_string(i));
    for (auto& seen : times_seen) seen.store(0);
    default_flags flags;
    default_flags_init(flags, 8);
    ASSERT_EQ(validate_flags(flags), 0);
    ASSERT_EQ(flags.file_workers, 8);
    std::atomic<std::uint32_t> run_result {0};
    run_file_workers(list, flags, &run_result, count_file);
    for (std::size_t i = 0; i < batch_size; ++i) ASSERT_EQ(times_seen[i].load(), 1) << "file " << i;
    EXPECT_EQ(run_result.load(), 4u);
}

}  // namespace
