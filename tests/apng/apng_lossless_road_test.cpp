// The lossless APNG road end to end through the built engine: every frame that Pillow composes
// from the rewritten file equals the one it composes from the input, delays and the play count
// stay, the file never grows and is left byte for byte when it cannot shrink; colour chunks are
// carried; files that fail to decode are left as they were and fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/apng/apng_lossless_fixtures.h"
#include "tests/core/png_corpus.h"
#include "tests/apng/apng_test_support.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using apng_test::bytes;
using test_support::read_file;
using test_support::write_file;

struct run_outcome {
    int exit_code = -1;
    std::string printed;
    bytes after;
};

run_outcome run_core(const test_support::temp_folder& folder, const std::string& name, const bytes& input,
                     std::vector<std::string> switches) {
    const std::string path = folder / (name + ".png");
    write_file(path, input);
    switches.push_back(path);
    const auto r = test_support::run_process(CORE_BINARY, switches);
    return {r.exit_code, r.output, read_file(path)};
}

// Delay numerator and denominator of every fcTL, and acTL's play count, in file order.
std::vector<std::uint32_t> timing_of(const bytes& file) {
    std::vector<std::uint32_t> timing;
    for (const auto& c : apng_test::read_chunks(file)) {
        if (c.type == "acTL" && c.data.size() == 8) {
            timing.push_back(std::uint32_t{c.data[0]} << 24 | std::uint32_t{c.data[1]} << 16 |
                             std::uint32_t{c.data[2]} << 8 | c.data[3]);
            timing.push_back(std::uint32_t{c.data[4]} << 24 | std::uint32_t{c.data[5]} << 16 |
                             std::uint32_t{c.data[6]} << 8 | c.data[7]);
        }
        if (c.type == "fcTL" && c.data.size() == 26) {
            timing.push_back(std::uint32_t{c.data[20]} << 8 | c.data[21]);
            timing.push_back(std::uint32_t{c.data[22]} << 8 | c.data[23]);
        }
    }
    return timing;
}

void expect_same_frames(const std::string& name, const std::optional<apng_test::pillow_frames>& want,
                        const std::optional<apng_test::pillow_frames>& got) {
    ASSERT_TRUE(want) << name << ": the input cannot be composed";
    ASSERT_TRUE(got) << name << ": the output cannot be composed";
    ASSERT_EQ(got->width, want->width) << name;
    ASSERT_EQ(got->height, want->height) << name;
    ASSERT_EQ(got->frames.size(), want->frames.size()) << name;
    const std::size_t pixels = std::size_t{want->width} * want->height;
    for (std::size_t k = 0; k < want->frames.size(); ++k) {
        const auto at = apng_test::first_rgba_difference(got->frames[k].data(), want->frames[k].data(), pixels);
        EXPECT_FALSE(at) << name << ": frame " << k << " differs at pixel " << at.value_or(0);
    }
}

void expect_same_frames(const std::string& name, const bytes& input, const bytes& output) {
    const auto composed = apng_lossless::compose_frames({input, output});
    expect_same_frames(name, composed[0], composed[1]);
}

// Runs the engine over many files, then checks each verdict: success, nothing printed, never
// larger, unchanged unless smaller, frames and timing kept. The frames of all files are composed
// in one run of the composer.
class lossless_batch {
public:
    explicit lossless_batch(const test_support::temp_folder& folder) : folder_(folder) {}

    void add(const std::string& name, const bytes& input, const std::vector<std::string>& switches,
             bool must_shrink = false) {
        runs_.push_back({name, input, run_core(folder_, name, input, switches), must_shrink});
    }

    void check() {
        std::vector<bytes> files;
        for (const auto& r : runs_) {
            files.push_back(r.input);
            files.push_back(r.outcome.after);
        }
        const auto composed = apng_lossless::compose_frames(files);
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            const auto& r = runs_[i];
            EXPECT_EQ(r.outcome.exit_code, 0) << r.name;
            EXPECT_EQ(r.outcome.printed, "") << r.name;
            ASSERT_LE(r.outcome.after.size(), r.input.size()) << r.name;
            if (r.must_shrink) {
                EXPECT_LT(r.outcome.after.size(), r.input.size()) << r.name;
            }
            if (r.outcome.after.size() == r.input.size()) {
                EXPECT_EQ(r.outcome.after, r.input) << r.name << ": a file that did not shrink must stay as it was";
                continue;
            }
            EXPECT_EQ(timing_of(r.outcome.after), timing_of(r.input)) << r.name;
            for (const auto& c : apng_test::read_chunks(r.outcome.after)) EXPECT_TRUE(c.crc_ok) << r.name << " " << c.type;
            expect_same_frames(r.name, composed[2 * i], composed[2 * i + 1]);
        }
    }

private:
    struct run {
        std::string name;
        bytes input;
        run_outcome outcome;
        bool must_shrink;
    };
    const test_support::temp_folder& folder_;
    std::vector<run> runs_;
};

class apng_lossless_road : public ::testing::Test {
protected:
    void SetUp() override {
        if (!apng_test::pillow_available()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    }
    test_support::temp_folder folder;
};

const char* const level_switches[] = {"-png-s0", "-png-s1", "-png-s2", "-png-s3", "-png-s4"};

TEST_F(apng_lossless_road, crafted_animations_keep_every_frame_at_every_level) {
    const auto animations = apng_lossless::crafted_animations();
    lossless_batch batch(folder);
    for (std::size_t i = 0; i < animations.size(); ++i) {
        const auto& a = animations[i];
        // Each animation at one effort level in turn; every third also with no level given.
        batch.add(a.name, a.file, {"-l", level_switches[i % 5]});
        if (i % 3 == 0) batch.add(a.name + "_default", a.file, {"-l"});
    }
    batch.check();
}

TEST_F(apng_lossless_road, palette_animations_take_the_lossless_road_without_the_switch) {
    lossless_batch batch(folder);
    for (const auto& a : apng_lossless::crafted_animations()) {
        if (a.name.rfind("palette", 0) != 0) continue;
        batch.add(a.name, a.file, {"-png-s2"});
    }
    batch.check();
}

TEST_F(apng_lossless_road, sprite_sheet_animations_shrink_and_keep_every_frame) {
    const auto animations = apng_lossless::sprite_sheet_animations();
    if (animations.empty()) GTEST_SKIP() << "gnome-icon-theme's sprite sheets are not installed";
    lossless_batch batch(folder);
    for (std::size_t i = 0; i < animations.size(); ++i) {
        const auto& a = animations[i];
        // Stored by a plain zlib writer, so every level must beat them.
        std::vector<std::string> switches = {level_switches[i % 5]};
        if (a.name.find("_rgba") != std::string::npos) switches.insert(switches.begin(), "-l");
        batch.add(a.name, a.file, switches, true);
    }
    batch.check();
}

TEST_F(apng_lossless_road, a_file_that_cannot_shrink_stays_byte_for_byte) {
    // Two 1 x 1 grey frames: the rebuilt file would add a tRNS chunk for the key it finds.
    apng_test::animation_recipe recipe;
    recipe.width = 1;
    recipe.height = 1;
    recipe.colour_type = 0;
    for (const std::uint16_t v : {10, 20}) {
        apng_test::frame_recipe f;
        f.width = 1;
        f.height = 1;
        f.samples = {v};
        recipe.frames.push_back(f);
    }
    const bytes input = apng_test::write_apng(recipe);
    for (const char* level : level_switches) {
        const run_outcome r = run_core(folder, std::string("tiny") + level, input, {"-l", level});
        EXPECT_EQ(r.exit_code, 0) << level;
        EXPECT_EQ(r.after, input) << level;
    }
}

bytes chunk_with(const char* type, const bytes& data) { return apng_test::png_chunk(type, data); }

// The colour chunks of an input with a palette, in the order the output must keep them.
std::vector<bytes> colour_chunks() {
    bytes icc = {'t', 'e', 's', 't', 0, 0};
    const bytes stream = apng_test::frame_stream(0, 8, 8, 1, std::vector<std::uint16_t>(8, 3));
    icc.insert(icc.end(), stream.begin(), stream.end());
    // Code points (BT.2020, HLG, full range), mastering display and content light levels, under
    // their published names and the draft ones.
    return {chunk_with("iCCP", icc),          chunk_with("sRGB", {0}),           chunk_with("gAMA", {0, 0, 0xB1, 0x8F}),
            chunk_with("cHRM", bytes(32, 1)), chunk_with("cICP", {9, 18, 0, 1}), chunk_with("mDCV", bytes(24, 4)),
            chunk_with("cLLI", bytes(8, 5)),  chunk_with("mDCv", bytes(24, 2)),  chunk_with("cLLi", bytes(8, 3))};
}

std::size_t offset_of(const bytes& file, const bytes& chunk) {
    const auto it = std::search(file.begin(), file.end(), chunk.begin(), chunk.end());
    return it == file.end() ? std::string::npos : static_cast<std::size_t>(it - file.begin());
}

// The rewritten file keeps the profile and the gamma chunks, the code points and light levels, in
// front of the palette and the data: its pixels keep their values, so viewers would show other
// colours without them.
TEST_F(apng_lossless_road, colour_chunks_are_carried_in_front_of_the_palette_and_the_data) {
    const auto animations = apng_lossless::crafted_animations();
    for (const auto& a : animations) {
        if (a.name != "rgba_over_small_frames" && a.name != "palette_translucent_entries") continue;
        const auto chunks = colour_chunks();
        const bytes input = apng_lossless::with_chunks_after_header(a.file, chunks);
        const run_outcome r = run_core(folder, a.name, input, {"-l", "-png-s1"});
        ASSERT_EQ(r.exit_code, 0);
        ASSERT_LT(r.after.size(), input.size()) << a.name;
        const auto plte = apng_test::find_chunk(r.after, "PLTE");
        const auto idat = apng_test::find_chunk(r.after, "IDAT");
        ASSERT_TRUE(idat);
        std::size_t previous = 0;
        for (const bytes& c : chunks) {
            const std::size_t at = offset_of(r.after, c);
            ASSERT_NE(at, std::string::npos) << a.name;
            EXPECT_GT(at, previous) << a.name << ": kept in input order";
            EXPECT_LT(at, plte.value_or(*idat)) << a.name;
            previous = at;
        }
        expect_same_frames(a.name, input, r.after);
    }
}

// "-strip" removes metadata, never colours: as on the still road, a description goes only where a
// viewer shows the frames as in sRGB without it. The frames' samples are unchanged, so every colour
// chunk dropped would show other colours.
TEST_F(apng_lossless_road, strip_keeps_a_description_that_is_not_srgb) {
    const struct {
        const char* name;
        std::vector<bytes> chunks;
        bool stays;
    } cases[] = {
        {"hlg_code_points", colour_chunks(), true},
        {"gamma_1", {chunk_with("gAMA", {0, 1, 0x86, 0xA0})}, true},
        {"srgb_profile", {png_corpus::iccp_chunk(png_corpus::srgb_profile())}, false},
    };
    const auto animations = apng_lossless::crafted_animations();
    const auto rgba = std::find_if(animations.begin(), animations.end(),
                                   [](const auto& a) { return a.name == "rgba_over_small_frames"; });
    ASSERT_NE(rgba, animations.end());
    std::vector<bytes> files;
    for (const auto& c : cases) {
        const bytes input = apng_lossless::with_chunks_after_header(rgba->file, c.chunks);
        const run_outcome r = run_core(folder, c.name, input, {"-l", "-strip", "-png-s1"});
        ASSERT_EQ(r.exit_code, 0) << c.name;
        ASSERT_LT(r.after.size(), input.size()) << c.name;
        for (const bytes& chunk : c.chunks) {
            // A profile goes by the neutral name under "-strip", and keeps only its data.
            const bytes kept = png_corpus::with_profile_name(chunk, png_corpus::neutral_profile_name);
            EXPECT_EQ(offset_of(r.after, kept) != std::string::npos, c.stays) << c.name;
        }
        files.insert(files.end(), {input, r.after});
    }
    const auto composed = apng_lossless::compose_frames(files);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        expect_same_frames(cases[i].name, composed[2 * i], composed[2 * i + 1]);
    }
}

// Translucent greys in more than 256 values: the output turns grey+alpha.
bytes grey_alpha_rgba_animation() {
    apng_test::animation_recipe recipe;
    recipe.width = 24;
    recipe.height = 24;
    recipe.colour_type = 6;
    for (std::uint16_t k = 0; k < 3; ++k) {
        apng_test::frame_recipe f;
        f.width = 24;
        f.height = 24;
        for (std::uint16_t y = 0; y < 24; ++y) {
            for (std::uint16_t x = 0; x < 24; ++x) {
                const auto g = static_cast<std::uint16_t>((x * 11 + y * 3 + k) & 255);
                f.samples.insert(f.samples.end(), {g, g, g, static_cast<std::uint16_t>(100 + (x + y) % 100)});
            }
        }
        recipe.frames.push_back(f);
    }
    return apng_test::write_apng(recipe);
}

// A grey file cannot carry an RGB profile: one under which greys look as in sRGB is left out,
// any other keeps the input as it is, as on the still road.
TEST_F(apng_lossless_road, an_rgb_profile_goes_with_a_grey_output_only_when_it_shows_greys_as_srgb) {
    const bytes plain = grey_alpha_rgba_animation();
    const bytes srgb = apng_lossless::with_chunks_after_header(plain, {png_corpus::iccp_chunk(png_corpus::srgb_profile())});
    const run_outcome dropped = run_core(folder, "srgb", srgb, {"-l", "-png-s0"});
    EXPECT_EQ(dropped.exit_code, 0);
    ASSERT_LT(dropped.after.size(), srgb.size());
    EXPECT_FALSE(apng_test::find_chunk(dropped.after, "iCCP"));
    EXPECT_EQ(dropped.after[8 + 8 + 9], 4) << "grey+alpha output";
    expect_same_frames("srgb", srgb, dropped.after);

    const bytes linear =
        apng_lossless::with_chunks_after_header(plain, {png_corpus::iccp_chunk(png_corpus::linear_rgb_profile())});
    const run_outcome kept = run_core(folder, "linear", linear, {"-l", "-png-s0"});
    EXPECT_EQ(kept.exit_code, 0);
    EXPECT_EQ(kept.after, linear);
}

// A tRNS key above what the samples can hold: some decoders match no pixel, others its low byte.
// The file stays as it is: taking the low byte for the rebuilt file's key would make those pixels
// transparent for every viewer.
TEST_F(apng_lossless_road, a_key_no_sample_can_hold_leaves_the_file) {
    for (const std::uint8_t type : {std::uint8_t{0}, std::uint8_t{2}}) {
        apng_test::animation_recipe recipe;
        recipe.width = 8;
        recipe.height = 8;
        recipe.colour_type = type;
        recipe.trns = type == 0 ? bytes{0x01, 0x05} : bytes{0x01, 0x05, 0, 0x05, 0, 0x05};
        for (std::uint16_t k = 0; k < 3; ++k) {
            apng_test::frame_recipe f;
            f.width = 8;
            f.height = 8;
            for (std::uint16_t i = 0; i < 64; ++i) {
                const auto v = static_cast<std::uint16_t>((i + k) % 3 == 0 ? 5 : i * 3);
                for (std::uint32_t c = 0; c < apng_test::channels_of(type); ++c) f.samples.push_back(v);
            }
            recipe.frames.push_back(f);
        }
        const bytes input = apng_test::write_apng(recipe);
        const run_outcome r = run_core(folder, type == 0 ? "grey_key" : "rgb_key", input, {"-l", "-png-s1"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.after, input);
    }
}

// ---- "-srgb" on palette animations -----------------------------------------------------

// Six opaque entries in three frames; under linear tone curves the two brightest greys show as
// the same sRGB white.
bytes opaque_palette_animation() {
    apng_test::animation_recipe a;
    a.width = 24;
    a.height = 16;
    a.colour_type = 3;
    a.palette = {255, 255, 255, 254, 254, 254, 200, 30, 40, 10, 120, 200, 90, 90, 90, 0, 0, 0};
    for (std::uint32_t k = 0; k < 3; ++k) {
        std::vector<std::uint16_t> s;
        for (std::uint32_t y = 0; y < 16; ++y) {
            for (std::uint32_t x = 0; x < 24; ++x) s.push_back(std::uint16_t((x / 3 + y / 4 + k) % 6));
        }
        a.frames.push_back(apng_lossless::frame(0, 0, 24, 16, 0, 0, s));
    }
    return apng_test::write_apng(a);
}

// A translucent entry blended over opaque ones: only RGBA can show the frames.
bytes blended_palette_animation() {
    apng_test::animation_recipe a;
    a.width = 16;
    a.height = 16;
    a.colour_type = 3;
    a.palette = {250, 20, 20, 20, 40, 230, 30, 200, 60, 240, 240, 60};
    a.trns = {255, 255, 128, 90};
    std::vector<std::uint16_t> background;
    for (std::uint32_t i = 0; i < 256; ++i) background.push_back(std::uint16_t((i / 16 + i % 16) % 2));
    a.frames.push_back(apng_lossless::frame(0, 0, 16, 16, 0, 0, background));
    for (std::uint32_t k = 0; k < 3; ++k) {
        std::vector<std::uint16_t> s;
        for (std::uint32_t i = 0; i < 36; ++i) s.push_back(std::uint16_t(2 + (i + k) % 2));
        a.frames.push_back(apng_lossless::frame(2 + 3 * k, 3 + 2 * k, 6, 6, 0, 1, s));
    }
    return apng_test::write_apng(a);
}

// The palette entries of `file`: R, G, B from PLTE, alpha from tRNS (255 beyond it).
std::vector<std::array<std::uint8_t, 4>> palette_of(const bytes& file) {
    std::vector<std::array<std::uint8_t, 4>> entries;
    for (const auto& c : apng_test::read_chunks(file)) {
        if (c.type == "PLTE") {
            for (std::size_t i = 0; i + 2 < c.data.size(); i += 3) entries.push_back({c.data[i], c.data[i + 1], c.data[i + 2], 255});
        }
        if (c.type == "tRNS") {
            for (std::size_t i = 0; i < c.data.size() && i < entries.size(); ++i) entries[i][3] = c.data[i];
        }
    }
    return entries;
}

// "-srgb" converts a palette animation on the lossless route, which palette animations take, and
// never leaves its colours and profile alone with exit 0: its entries, or its RGBA canvases where
// translucent entries blend, are converted and the file written without the profile; entries the
// conversion makes equal become one. Without "-srgb" the profile stays with the colours as they
// were.
TEST_F(apng_lossless_road, srgb_converts_a_palette_animation) {
    const bytes profile = png_corpus::linear_rgb_profile();
    const bytes profile_chunk = png_corpus::iccp_chunk(profile);
    const bytes opaque = apng_lossless::with_chunks_after_header(opaque_palette_animation(), {profile_chunk});
    const bytes blended = apng_lossless::with_chunks_after_header(blended_palette_animation(), {profile_chunk});
    // The fixture's two brightest greys must meet in sRGB for the merge to be shown.
    const bytes brightest = png_corpus::shown_in_srgb(profile, {255, 255, 255, 255, 254, 254, 254, 255});
    ASSERT_TRUE(std::equal(brightest.begin(), brightest.begin() + 3, brightest.begin() + 4));

    const struct {
        const char* name;
        const bytes& input;
        std::vector<std::string> switches;
        bool converted;
    } cases[] = {
        {"opaque_entries", opaque, {"-srgb", "-png-s1"}, true},
        {"opaque_entries_strip", opaque, {"-srgb", "-strip", "-png-s0"}, true},
        {"blended_entries", blended, {"-srgb", "-png-s1"}, true},
        {"blended_entries_without_srgb", blended, {"-png-s1"}, false},
    };
    std::vector<bytes> files;
    std::vector<run_outcome> outcomes;
    for (const auto& c : cases) {
        outcomes.push_back(run_core(folder, c.name, c.input, c.switches));
        ASSERT_EQ(outcomes.back().exit_code, 0) << c.name;
        ASSERT_NE(outcomes.back().after, c.input) << c.name << ": rewritten";
        EXPECT_EQ(apng_test::find_chunk(outcomes.back().after, "iCCP").has_value(), !c.converted) << c.name;
        files.insert(files.end(), {c.input, outcomes.back().after});
    }
    const auto composed = apng_lossless::compose_frames(files);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto& before = composed[2 * i];
        const auto& after = composed[2 * i + 1];
        ASSERT_TRUE(before && after);
        if (!cases[i].converted) {
            expect_same_frames(cases[i].name, before, after);
            continue;
        }
        ASSERT_EQ(after->frames.size(), before->frames.size());
        for (std::size_t k = 0; k < before->frames.size(); ++k) {
            const bytes expected = png_corpus::shown_in_srgb(profile, before->frames[k]);
            const bytes& got = after->frames[k];
            ASSERT_EQ(got.size(), expected.size());
            int worst = 0;
            for (std::size_t p = 0; p < got.size(); p += 4) {
                EXPECT_EQ(got[p + 3], expected[p + 3]) << "frame " << k << " pixel " << p / 4;
                if (expected[p + 3] == 0) continue;
                for (std::size_t ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(got[p + ch] - expected[p + ch]));
            }
            EXPECT_LE(worst, 1) << "frame " << k;
        }
    }
    // The two greys that met are one entry of the new palette.
    const auto entries = palette_of(outcomes[0].after);
    ASSERT_FALSE(entries.empty());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(entries[i], entries[j]) << "entries " << j << " and " << i;
    }
}

// A file the decoder refuses fails and stays: it never counts as a success.
TEST_F(apng_lossless_road, a_file_that_fails_to_decode_fails_and_stays) {
    bytes input = apng_lossless::crafted_animations().front().file;
    const auto fdat = apng_test::find_chunk(input, "fdAT");
    ASSERT_TRUE(fdat);
    input[*fdat + 8 + 4 + 6] ^= 0x55;  // inside the second frame's DEFLATE data
    const run_outcome r = run_core(folder, "broken", input, {"-l"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.after, input);
    const run_outcome quiet = run_core(folder, "broken_quiet", input, {"-q", "-l"});
    EXPECT_EQ(quiet.exit_code, 1);
}

}  // namespace
