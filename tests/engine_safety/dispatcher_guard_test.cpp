// The dispatcher's guard over the file a worker optimises, in process, with a pipeline that
// reads the file, lets the "user" save it meanwhile, and then writes its result as every road
// does (through the platform's replacement).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "core/engine/dispatcher.h"
#include "core/records/image_context.h"
#include "core/records/run_flags.h"
#include "platform/platform.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::bytes;
using test_support::read_file;
using test_support::temp_folder;
using test_support::write_file;

enum class user_action { none, save_in_place, rename_over, remove };

// What the "user" does while the pipeline works.
user_action action = user_action::none;
const std::string users_text = "the user's own newer picture, saved while the engine worked";

bytes png_file(std::size_t size) {
    bytes data {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    data.resize(size, 0x55);
    return data;
}

void user_acts(const std::string& path) {
    switch (action) {
        case user_action::none: break;
        case user_action::save_in_place: write_file(path, users_text); break;
        case user_action::rename_over: {
            const std::string fresh = path + ".new";
            write_file(fresh, users_text);
            (void)rename(fresh.c_str(), path.c_str());
            break;
        }
        case user_action::remove: (void)unlink(path.c_str()); break;
    }
}

// Reads, waits for the user, writes a smaller file: a road in miniature.
void road(const char* path, image_context* ctx) {
    bytes input = read_file(path);
    user_acts(path);
    input.resize(input.size() / 2);
    const bool written = platform::replace_file(path, input.data(), input.size()) == platform::write_status::ok;
    ctx->error = written ? result_ok : result_failed;
}

constexpr pipeline_table roads {road, road};

// The user's new picture stays: the optimised old one is never written over it with result 0.
TEST(dispatcher_guard, a_file_saved_while_it_is_optimised_is_left_to_the_user) {
    struct row {
        const char* name;
        user_action action;
        std::uint8_t result;
        bool replaced;
    };
    const row rows[] = {
        {"untouched", user_action::none, result_ok, true},
        {"saved_in_place", user_action::save_in_place, result_failed, false},
        {"renamed_over", user_action::rename_over, result_failed, false},
        {"removed", user_action::remove, result_failed, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_folder folder;
        const std::string path = folder / "a.png";
        const bytes original = png_file(200);
        write_file(path, original);
        default_flags flags {};
        default_flags_init(flags, 4);
        ASSERT_EQ(validate_flags(flags), 0);
        action = r.action;

        EXPECT_EQ(optimize_file(path.c_str(), flags, roads), r.result);

        if (r.action == user_action::remove) {
            EXPECT_NE(access(path.c_str(), F_OK), 0) << "a removed file stays removed";
        } else if (r.replaced) {
            EXPECT_EQ(read_file(path).size(), original.size() / 2);
        } else {
            const bytes now = read_file(path);
            EXPECT_EQ(std::string(now.begin(), now.end()), users_text);
        }
    }
    action = user_action::none;
}

// Outside a dispatch (the guard is gone) the same replacement is not checked.
TEST(dispatcher_guard, ends_with_the_file) {
    temp_folder folder;
    const std::string path = folder / "a.png";
    write_file(path, png_file(200));
    default_flags flags {};
    default_flags_init(flags, 4);
    ASSERT_EQ(validate_flags(flags), 0);
    ASSERT_EQ(optimize_file(path.c_str(), flags, roads), result_ok);
    write_file(path, users_text);
    EXPECT_EQ(platform::replace_file(path.c_str(), "x", 1), platform::write_status::ok);
}

}  // namespace
