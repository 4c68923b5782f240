// The switch text that every settings combination sends to the engine, and the argument list
// of one engine process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/engine_switches.h"
#include "frontend/front_settings.h"

namespace {

using namespace lumra;

// The values "reset" gives: quality position 6 and the profiles kept.
switch_settings after_reset() {
    // Every field that after_reset leaves alone keeps the record's default. So each case built
    // from it differs from the "after reset" text only in the fields that case sets.
    switch_settings s;
    s.quality = reset_quality_position;
    s.srgb = reset_srgb;
    return s;
}

// One settings combination, whether the text is built for a preview, and the exact switch text
// expected. A null expected marks the multitask cases, whose text the test builds from the
// settings.
struct switch_case {
    const char* name;
    switch_settings settings;
    bool preview;
    const char* expected;
};

std::vector<switch_case> cases() {
    std::vector<switch_case> all;
    // The settings a first start loads from no file are the record's own.
    all.push_back({"first start", switch_settings_of(default_settings()), false,
                   "-notime -png-s1 -jpg-s0 -rotate -q=84 -srgb "});
    // A default-constructed record gives the same text as the first-start settings, -q=84 and
    // -srgb included.
    all.push_back({"first start record", switch_settings {}, false, "-notime -png-s1 -jpg-s0 -rotate -q=84 -srgb "});
    // Reset differs from first start in two places: quality 92 instead of 84, and no -srgb. That
    // is the same text after_reset gives.
    all.push_back({"after reset", switch_settings_of(reset_settings()), false, "-notime -png-s1 -jpg-s0 -rotate -q=92 "});
    // Multitask values 1 to 4 each leave expected null, so the test checks "-process=N" for the
    // value the case carries.
    for (int i = 1; i <= 4; ++i) {
        switch_settings s = after_reset();
        s.multitask = i;
        all.push_back({"resource use", s, false, nullptr});
    }
    switch_settings lossless = after_reset();
    lossless.method = compression_method::lossless;
    lossless.image_resize = true;
    // Lossless drops both -q and -resize when not previewing, even with image_resize ticked. -l
    // comes right after -notime.
    all.push_back({"lossless with resize", lossless, false, "-notime -l -png-s1 -jpg-s0 -rotate "});
    // The same lossless settings built for a preview still get a size and a quality: -resize=1920
    // and -q=92 follow the level and rotation switches.
    all.push_back({"lossless in a preview", lossless, true, "-notime -l -png-s1 -jpg-s0 -rotate -resize=1920 -q=92 "});
    switch_settings levels = after_reset();
    levels.png_level = 3;
    levels.jpeg_level = 3;
    levels.rotation = false;
    levels.keep_rgb = true;
    // The PNG switch is the level plus one, so level 3 gives -png-s4, while the JPEG switch is the
    // level itself, -jpg-s3. With rotation off there is no -rotate, and keep_rgb puts -noalpha
    // where -rotate would stand.
    all.push_back({"highest levels", levels, false, "-notime -png-s4 -jpg-s3 -noalpha -q=92 "});
    // Starts from the record's defaults, not after_reset, so quality stays at 84 and sRGB is on.
    // With meta ticked, -nostrip takes the place of -srgb.
    switch_settings meta;
    meta.meta = true;
    all.push_back({"meta wins over sRGB", meta, false, "-notime -png-s1 -jpg-s0 -rotate -q=84 -nostrip "});
    switch_settings strip = after_reset();
    strip.srgb = srgb_mode::remove_profiles;
    strip.image_resize = true;
    // Resolution 32 is the size entry that resolution_pixels maps to 64. -strip comes last, after
    // -q.
    strip.resolution = 32;
    all.push_back({"strip and the last size", strip, false, "-notime -png-s1 -jpg-s0 -rotate -resize=64 -q=92 -strip "});
    switch_settings first_size = after_reset();
    first_size.image_resize = true;
    // Resolution 0 is the first and largest size, 4096 pixels. Quality position 0 is the bottom of
    // the bar, -q=1.
    first_size.resolution = 0;
    first_size.quality = 0;
    all.push_back({"largest size, lowest quality", first_size, false,
                   "-notime -png-s1 -jpg-s0 -rotate -resize=4096 -q=1 "});
    // Resolution is set but image_resize is not, so no -resize is sent. Quality position 8 gives
    // -q=100.
    switch_settings unchecked_resize = after_reset();
    unchecked_resize.resolution = 3;
    unchecked_resize.quality = 8;
    all.push_back({"size without resize", unchecked_resize, false, "-notime -png-s1 -jpg-s0 -rotate -q=100 "});
    return all;
}

TEST(frontend_switches, every_setting_sends_its_switch_in_order) {
    for (const switch_case& c : cases()) {
        std::string text = build_switches(c.settings, c.preview);
        if (c.expected != nullptr) {
            EXPECT_EQ(text, c.expected) << c.name;
        } else {
            // The -process switch sits between -notime and the PNG switch. For example, multitask
            // 3 gives "-notime -process=3 -png-s1 ...".
            EXPECT_EQ(text, "-notime -process=" + std::to_string(c.settings.multitask) + " -png-s1 -jpg-s0 -rotate -q=92 ")
                << c.name;
        }
    }
}

TEST(frontend_switches, every_bar_position_and_size_entry) {
    // Indexed by bar position 0 to 8. Position 6, the reset position, gives 92.
    const int qualities[] = {1, 30, 70, 80, 84, 88, 92, 96, 100};
    for (int p = 0; p <= 8; ++p) {
        switch_settings s = after_reset();
        s.quality = p;
        EXPECT_EQ(build_switches(s, false), "-notime -png-s1 -jpg-s0 -rotate -q=" + std::to_string(qualities[p]) + " ");
    }
    // Every entry but the last steps down by 128 from 4096. For example, entry 17 is 4096 - 128 *
    // 17 = 1920, checked again below.
    for (int i = 0; i < resolution_count - 1; ++i) EXPECT_EQ(resolution_pixels(i), 4096 - 128 * i);
    EXPECT_EQ(resolution_pixels(17), 1920);
    EXPECT_EQ(resolution_pixels(32), 64);
    for (int level = 0; level <= 3; ++level) {
        switch_settings s = after_reset();
        s.png_level = level;
        s.jpeg_level = level;
        std::string text = build_switches(s, false);
        // The trailing blank makes the search match the whole switch and not just its start.
        EXPECT_NE(text.find("-png-s" + std::to_string(level + 1) + " "), std::string::npos);
        EXPECT_NE(text.find("-jpg-s" + std::to_string(level) + " "), std::string::npos);
    }
}

TEST(frontend_switches, paths_stay_whole_arguments) {
    // Blanks, quotes and shell characters in a path reach the engine as one argument.
    std::vector<std::string> paths = {"/tmp/a b/\"quoted\".png", "/tmp/$(touch x);.jpg", "-looks-like-a-switch.png"};
    // The switch text is split at blanks into separate arguments, and each path follows as one
    // argument of its own. A path that begins with '-' gets "./" put in front, so the engine
    // cannot take it for a switch.
    auto args = engine_arguments("-notime -l ", paths);
    std::vector<std::string> expected = {"-notime", "-l", paths[0], paths[1], "./-looks-like-a-switch.png"};
    EXPECT_EQ(args, expected);
}

}  // namespace
