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

TEST(frontend_file_list, link_cycle_ends) {
    temp_folder dir;
    ASSERT_EQ(mkdir((dir / "loop").c_str(), 0755), 0);
    write_file(dir / "loop/a.png", std::string("x"));
    ASSERT_EQ(symlink(dir.path().c_str(), (dir / "loop/back").c_str()), 0);
    auto found = walked(dir.path());
    // Each level of the cycle lists the file once more, down to the walk's depth limit.
    EXPECT_EQ(found.size(), static_cast<std::size_t>(max_walk_depth / 2));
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
