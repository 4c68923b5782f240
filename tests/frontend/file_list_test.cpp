// Which paths become rows: the extension filter, folder walks, and sizes as the list keeps them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/file_list.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace lumra;
using test_support::temp_folder;
using test_support::write_file;

std::vector<std::string> walked(const std::string& path) {
    std::vector<std::string> out;
    walk_path(path, [&](const std::string& p) { out.push_back(p); });
    return out;
}

TEST(frontend_file_list, extension_filter) {
    const std::pair<const char*, bool> cases[] = {
        {"/a/photo.jpg", true},   {"/a/photo.JPG", true},   {"/a/b.Jpeg", true},     {"/a/a.PNG", true},
        {"/a/.png", true},        {"/a/photo.jpe", false},  {"/a/photo.", false},    {"/a/c.gif", false},
        {"/a/d.jpg.txt", false},  {"/a/noext", false},      {"/a/x.jp", false},
    };
    for (const auto& [path, listed] : cases) EXPECT_EQ(listed_extension(path), listed) << path;
    EXPECT_EQ(extension_of("/a.b/c"), ".b/c");
    EXPECT_EQ(extension_of("none"), "");
}

TEST(frontend_file_list, folder_walk_takes_images_only_and_descends) {
    temp_folder dir;
    for (const char* name : {"a.PNG", "b.Jpeg", "c.gif", "d.jpg.txt", ".png"}) write_file(dir / name, std::string("x"));
    ASSERT_EQ(mkdir((dir / "inner.jpg").c_str(), 0755), 0);
    write_file(dir / "inner.jpg/e.jpg", std::string("x"));
    auto found = walked(dir.path());
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected = {dir / ".png", dir / "a.PNG", dir / "b.Jpeg", dir / "inner.jpg/e.jpg"};
    EXPECT_EQ(found, expected);
    EXPECT_EQ(walked(dir / "a.PNG"), std::vector<std::string> {dir / "a.PNG"});
    EXPECT_TRUE(walked(dir / "missing").empty());
    EXPECT_TRUE(walked(dir / "c.gif").empty());
}

// Links to folders are not followed: two links back to the walked folder would grow the walk
// without bound (the window would freeze and take hundreds of megabytes), and one link would list
// every file about forty times, down to a depth limit, multiplying the savings shown.
struct link_case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // link name in the folder, target
    std::vector<std::string> expected;                       // walk result, sorted, relative
};

TEST(frontend_file_list, links_to_folders_are_not_followed_and_each_file_is_listed_once) {
    // Targets: "." is the walked folder itself, "out" a folder beside it, others files in it.
    const link_case cases[] = {
        {"one link back", {{"sub/back", "."}}, {"a.png", "sub/b.jpg"}},
        {"two links back", {{"sub/back", "."}, {"sub/again", "."}}, {"a.png", "sub/b.jpg"}},
        {"link to a folder outside", {{"outside", "out"}}, {"a.png", "sub/b.jpg"}},
        {"link to a listed file", {{"alias.png", "a.png"}}, {"a.png", "sub/b.jpg"}},
        {"link to a file outside", {{"far.png", "out/c.png"}}, {"a.png", "far.png", "sub/b.jpg"}},
        {"dangling link", {{"gone.png", "missing.png"}}, {"a.png", "sub/b.jpg"}},
    };
    for (const link_case& c : cases) {
        temp_folder root;
        const std::string dir = root / "walked";
        const std::string out = root / "out";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        write_file(dir + "/a.png", std::string("x"));
        write_file(dir + "/sub/b.jpg", std::string("x"));
        write_file(out + "/c.png", std::string("x"));
        for (const auto& [link, target] : c.links) {
            std::string t = std::string(target) == "." ? dir : std::string(target).rfind("out", 0) == 0 ? root / target : dir + "/" + target;
            ASSERT_EQ(symlink(t.c_str(), (dir + "/" + link).c_str()), 0) << c.name;
        }
        std::vector<std::string> found;
        for (const std::string& p : walked(dir)) found.push_back(p.substr(dir.size() + 1));
        std::sort(found.begin(), found.end());
        // "alias.png" and "a.png" are one file: whichever the folder lists first stands for it.
        if (std::string(c.name) == "link to a listed file" && !found.empty() && found[0] == "alias.png") found[0] = "a.png";
        EXPECT_EQ(found, c.expected) << c.name;
    }
}

TEST(frontend_file_list, a_dropped_link_to_a_folder_is_walked_and_hard_links_count_once) {
    temp_folder root;
    ASSERT_EQ(mkdir((root / "real").c_str(), 0755), 0);
    write_file(root / "real/a.png", std::string("x"));
    ASSERT_EQ(link((root / "real/a.png").c_str(), (root / "real/same.png").c_str()), 0);
    ASSERT_EQ(symlink((root / "real").c_str(), (root / "named").c_str()), 0);
    auto found = walked(root / "named");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rfind(root / "named/", 0), 0u);
}

TEST(frontend_file_list, names_that_are_not_utf8_are_kept_as_bytes) {
    temp_folder dir;
    const std::string name = dir / "caf\xe9 \xff.png";  // Latin-1 bytes, not UTF-8
    write_file(name, std::string(100, 'x'));
    EXPECT_EQ(walked(dir.path()), std::vector<std::string> {name});
    EXPECT_EQ(file_size_of(name), 100u);
}

TEST(frontend_file_list, sizes) {
    temp_folder dir;
    write_file(dir / "f.png", std::string(3000, 'x'));
    EXPECT_EQ(file_size_of(dir / "f.png"), 3000u);
    EXPECT_EQ(file_size_of(dir / "missing.png"), 0u);
    EXPECT_EQ(file_size_of(dir.path()), 0u);
    EXPECT_TRUE(file_exists(dir / "f.png"));
    EXPECT_FALSE(file_exists(dir.path()));
}

}  // namespace
