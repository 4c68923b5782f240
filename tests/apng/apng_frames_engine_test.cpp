// The frame path through the built engine, with Pillow (Debian's python3-pil) composing the
// frames of input and output: automatic-mode animations that stay lossless keep every frame,
// lossy ones stay close to their input frame by frame, delays merge as they should, "-resize="
// resizes each frame on its own, colour chunks are carried, "-srgb" converts grey frames under a
// profile before deciding grey, and hostile files fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/apng/frame_path.h"
#include "core/pixels/resize.h"
#include "core/png/chunks/png_inspection.h"
#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "lodepng/lodepng.h"
#include "tests/apng/apng_lossless_fixtures.h"
#include "tests/apng/apng_test_support.h"
#include "tests/core/png_corpus.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using apng_test::animation_recipe;
using apng_test::frame_recipe;

// Every frame as the format composes it: Pillow decodes each frame's pixels, the composition is
// done apart from Pillow's, which ignores keys and palette alphas when blending over.
// A still PNG (what an animation of equal frames becomes) is Pillow's alone.
std::optional<apng_test::pillow_frames> compose(const bytes& file) {
    if (!apng_test::find_chunk(file, "acTL")) return apng_test::pillow_compose(file);
    const auto composed = apng_lossless::compose_frames({file});
    if (composed.empty()) return std::nullopt;
    return composed.front();
}

// The engine prints nothing, whatever libpng thinks of a file.
int run_core(const std::vector<std::string>& args) {
    const test_support::process_result r = test_support::run_process(CORE_BINARY, args);
    EXPECT_EQ(r.output, "");
    return r.exit_code;
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct timing {
    std::uint32_t frames = 0;  // acTL; 0 without one
    std::uint32_t plays = 0;
    std::vector<std::pair<unsigned, unsigned>> delays;
};

timing timing_of(const bytes& file) {
    timing t;
    for (const auto& c : apng_test::read_chunks(file)) {
        if (c.type == "acTL") {
            t.frames = be32(c.data.data());
            t.plays = be32(c.data.data() + 4);
        }
        if (c.type == "fcTL") t.delays.emplace_back(c.data[20] << 8 | c.data[21], c.data[22] << 8 | c.data[23]);
    }
    return t;
}

bool has_chunk(const bytes& file, const char* type) {
    for (const auto& c : apng_test::read_chunks(file)) {
        if (c.type == type) return true;
    }
    return false;
}

// RGBA frame samples from a pixel function.
template <class F>
std::vector<std::uint16_t> rgba_samples(std::uint32_t w, std::uint32_t h, F pixel) {
    std::vector<std::uint16_t> s;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::array<unsigned, 4> p = pixel(x, y);
            s.insert(s.end(), {std::uint16_t(p[0]), std::uint16_t(p[1]), std::uint16_t(p[2]), std::uint16_t(p[3])});
        }
    }
    return s;
}

frame_recipe whole_frame(std::uint32_t w, std::uint32_t h, std::vector<std::uint16_t> samples, std::uint16_t num = 1,
                       std::uint16_t den = 10) {
    frame_recipe f;
    f.width = w;
    f.height = h;
    f.samples = std::move(samples);
    f.delay_num = num;
    f.delay_den = den;
    return f;
}

// A flat-coloured RGBA animation with transparency, moving shapes and every dispose and blend
// op, so that the decoder's composition is checked too.
animation_recipe flat_animation() {
    animation_recipe recipe;
    recipe.width = 96;
    recipe.height = 64;
    recipe.colour_type = 6;
    recipe.plays = 4;
    recipe.frames.push_back(whole_frame(96, 64, rgba_samples(96, 64, [](unsigned x, unsigned y) {
        return std::array<unsigned, 4>{x < 48 ? 200u : 20u, 80u, y < 32 ? 40u : 160u, (x + y) % 9 == 0 ? 0u : 255u};
    })));
    for (int k = 1; k < 6; ++k) {
        frame_recipe f;
        f.x = 4u * k;
        f.y = 3u * k;
        f.width = 30;
        f.height = 20;
        f.samples = rgba_samples(30, 20, [k](unsigned x, unsigned y) {
            const bool inside = (x - 15) * (x - 15) + (y - 10) * (y - 10) < 80;
            return std::array<unsigned, 4>{inside ? 250u : 0u, 40u * k, 10u, inside ? 255u : (k == 3 ? 128u : 0u)};
        });
        f.dispose = static_cast<std::uint8_t>(k % 3);
        f.blend = static_cast<std::uint8_t>(k % 2);
        f.delay_num = static_cast<std::uint16_t>(k);
        f.delay_den = 20;
        recipe.frames.push_back(f);
    }
    return recipe;
}

// Smooth gradients with noise: a photograph to the mode choice.
animation_recipe photo_animation() {
    animation_recipe recipe;
    recipe.width = 120;
    recipe.height = 90;
    recipe.colour_type = 2;
    recipe.plays = 0;
    std::uint32_t seed = 12345;
    for (int k = 0; k < 4; ++k) {
        std::vector<std::uint16_t> s;
        for (unsigned y = 0; y < 90; ++y) {
            for (unsigned x = 0; x < 120; ++x) {
                seed = seed * 1103515245u + 12345u;
                const unsigned noise = (seed >> 16) % 24;
                s.insert(s.end(), {std::uint16_t((x * 2 + k * 9 + noise) % 256), std::uint16_t((y * 2 + noise) % 256),
                                   std::uint16_t((x + y + k * 30) % 256)});
            }
        }
        recipe.frames.push_back(whole_frame(120, 90, s, static_cast<std::uint16_t>(k + 1), 10));
    }
    return recipe;
}

double psnr(const bytes& a, const bytes& b) {
    double se = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// A composed RGBA frame as the still road resizes a picture: resampled, sharpened, faint
// fringes cleared. Empty when the resampler refuses.
bytes resized_as_still(bytes frame, unsigned width, unsigned height, unsigned new_width, unsigned new_height) {
    unsigned w = width;
    unsigned h = height;
    if (image_resize(frame, w, h, new_width, new_height, false, resize_sharpen_amount) != pixel_status::ok) return {};
    frame.resize(std::size_t{new_width} * new_height * 4);
    for (std::size_t p = 0; p < frame.size(); p += 4) {
        if (frame[p + 3] <= 5 && frame[p] != frame[p + 1]) std::memset(frame.data() + p, 0, 4);
    }
    return frame;
}

class apng_frames_engine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!apng_test::pillow_available()) GTEST_SKIP() << "Pillow (python3-pil) missing";
    }
    // Runs the engine over the animation and returns the file as it is afterwards. Without a
    // level the fast bdeflate level runs: zopfli, the default, is exercised where it is named.
    bytes optimise(const bytes& input, const std::vector<std::string>& switches, int expected_code = 0,
                   const char* level = "-png-s1") {
        const std::string path = folder / "anim.png";
        test_support::write_file(path, input);
        std::vector<std::string> args = {"-quiet"};
        if (*level != '\0') args.emplace_back(level);
        args.insert(args.end(), switches.begin(), switches.end());
        args.push_back(path);
        EXPECT_EQ(run_core(args), expected_code);
        return test_support::read_file(path);
    }
    // The frame path alone, in process, as the engine runs it at `level` ("-png-s1" unless
    // given) and `quality` (0: none given): the engine writes its file only where the lossless
    // route's is not smaller.
    bytes frame_path_alone(const bytes& input, std::uint8_t level = 1, std::int16_t quality = 0) {
        const std::string path = folder / "anim.png";
        test_support::write_file(path, input);
        default_flags flags;
        default_flags_init(flags, 2);
        flags.png_level = level;
        if (quality != 0) {
            flags.quality = quality;
            flags.quality_not_given = false;
        }
        image_context ctx;
        image_context_init(ctx, flags, static_cast<std::uint32_t>(input.size()));
        lodepng::State state;
        EXPECT_EQ(inspect_png_chunks(input, state, &ctx), result_ok);
        std::vector<unsigned char> written;
        EXPECT_EQ(apngframes::run_frame_path(path.c_str(), written, &ctx, nullptr), result_ok);
        return test_support::read_file(path);
    }
    test_support::temp_folder folder;
};

TEST_F(apng_frames_engine, automatic_mode_keeps_every_composed_frame) {
    const bytes input = apng_test::write_apng(flat_animation());
    const auto before = compose(input);
    ASSERT_TRUE(before);
    for (const char* level : {"-png-s0", "-png-s2", ""}) {
        SCOPED_TRACE(level);
        const bytes output = optimise(input, {}, 0, level);
        EXPECT_LT(output.size(), input.size());
        const auto after = compose(output);
        ASSERT_TRUE(after);
        ASSERT_EQ(after->frames.size(), before->frames.size());
        for (std::size_t f = 0; f < before->frames.size(); ++f) {
            const auto diff = apng_test::first_rgba_difference(before->frames[f].data(), after->frames[f].data(),
                                                                std::size_t{96} * 64);
            const std::size_t at = diff.value_or(0) * 4;
            EXPECT_FALSE(diff) << "frame " << f << " pixel " << diff.value_or(0) << ": "
                               << int(before->frames[f][at]) << "," << int(before->frames[f][at + 1]) << ","
                               << int(before->frames[f][at + 2]) << "," << int(before->frames[f][at + 3]) << " became "
                               << int(after->frames[f][at]) << "," << int(after->frames[f][at + 1]) << ","
                               << int(after->frames[f][at + 2]) << "," << int(after->frames[f][at + 3]);
        }
        const timing t = timing_of(output);
        EXPECT_EQ(t.frames, 6u);
        EXPECT_EQ(t.plays, 4u);
        ASSERT_EQ(t.delays.size(), 6u);
        for (int k = 1; k < 6; ++k) EXPECT_EQ(t.delays[k], (std::pair<unsigned, unsigned>(k, 20)));
    }
}

TEST_F(apng_frames_engine, lossy_modes_stay_close_to_every_input_frame) {
    const bytes input = apng_test::write_apng(photo_animation());
    const auto before = compose(input);
    ASSERT_TRUE(before);
    // Bounds per frame: quality 90 at least 32 dB, quality 70 at least 28 dB (the mode choice
    // may take residual quantisation or a palette; both stay above these on this picture).
    for (const auto& [quality, bound] : std::vector<std::pair<std::string, double>>{{"-q=90", 32.0}, {"-q=70", 28.0}}) {
        SCOPED_TRACE(quality);
        const bytes output = optimise(input, {quality});
        EXPECT_LT(output.size(), input.size());
        const auto after = compose(output);
        ASSERT_TRUE(after);
        ASSERT_EQ(after->frames.size(), 4u);
        for (std::size_t f = 0; f < 4; ++f) EXPECT_GE(psnr(before->frames[f], after->frames[f]), bound) << f;
        const timing t = timing_of(output);
        EXPECT_EQ(t.frames, 4u);
        EXPECT_EQ(t.plays, 0u);
        ASSERT_EQ(t.delays.size(), 4u);
        for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(t.delays[k], (std::pair<unsigned, unsigned>(k + 1, 10)));
    }
}

// Every frame's still background is quantised alike: an error carried to a pixel that differed from
// frame to frame would make every later frame cover the whole canvas.
TEST_F(apng_frames_engine, lossy_modes_keep_still_pixels_still) {
    animation_recipe recipe = photo_animation();
    const std::vector<std::uint16_t> background = recipe.frames[0].samples;
    for (std::size_t k = 1; k < recipe.frames.size(); ++k) {
        recipe.frames[k].samples = background;
        for (unsigned y = 40; y < 50; ++y) {
            for (unsigned x = 10 + 20 * k; x < 20 + 20 * k; ++x) {
                for (unsigned c = 0; c < 3; ++c) recipe.frames[k].samples[(y * 120 + x) * 3 + c] = std::uint16_t(255 * (c == 1));
            }
        }
    }
    const bytes input = apng_test::write_apng(recipe);
    const auto before = compose(input);
    ASSERT_TRUE(before);
    for (const char* quality : {"-q=90", "-q=70"}) {
        SCOPED_TRACE(quality);
        const bytes output = optimise(input, {quality});
        const auto after = compose(output);
        ASSERT_TRUE(after);
        ASSERT_EQ(after->frames.size(), 4u);
        for (std::size_t f = 0; f < 4; ++f) EXPECT_GE(psnr(before->frames[f], after->frames[f]), 28.0) << f;
        std::size_t fctl = 0;
        for (const auto& c : apng_test::read_chunks(output)) {
            if (c.type != "fcTL") continue;
            // Each later frame only redraws around the square that moved (and where it was).
            if (fctl++ > 0) { EXPECT_LT(std::uint64_t{be32(c.data.data() + 4)} * be32(c.data.data() + 8), 120u * 90u / 4); }
        }
        EXPECT_EQ(fctl, 4u);
    }
}

// Byte-equal neighbours merge into the later frame with the sum of their delays. The frame path
// runs alone: for the 10/0 row the engine writes the lossless route's file, which keeps the
// three frames and is not larger.
TEST_F(apng_frames_engine, equal_frames_merge_with_their_delays) {
    const auto flat = [](unsigned v) {
        return rgba_samples(40, 30, [v](unsigned x, unsigned) { return std::array<unsigned, 4>{v, x * 4, 50, 255}; });
    };
    struct row {
        const char* name;
        std::vector<frame_recipe> frames;
        std::vector<std::pair<unsigned, unsigned>> delays;  // of the output; empty: a still PNG
    };
    const std::vector<row> rows = {
        {"1/10 + 1/10 + 3/10 gives 5/10",
         {whole_frame(40, 30, flat(10), 1, 10), whole_frame(40, 30, flat(10), 1, 10), whole_frame(40, 30, flat(10), 3, 10),
          whole_frame(40, 30, flat(90), 2, 10)},
         {{5, 10}, {2, 10}}},
        {"10/0 + 1/10 gives 1/5",
         {whole_frame(40, 30, flat(10), 10, 0), whole_frame(40, 30, flat(10), 1, 10), whole_frame(40, 30, flat(90), 2, 10)},
         {{1, 5}, {2, 10}}},
        {"identical frames collapse into a still PNG",
         {whole_frame(40, 30, flat(10), 1, 10), whole_frame(40, 30, flat(10), 1, 10), whole_frame(40, 30, flat(10), 4, 10)},
         {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        animation_recipe recipe;
        recipe.width = 40;
        recipe.height = 30;
        recipe.colour_type = 6;
        recipe.frames = r.frames;
        const bytes input = apng_test::write_apng(recipe);
        const bytes output = frame_path_alone(input);
        const timing t = timing_of(output);
        if (r.delays.empty()) {
            EXPECT_FALSE(has_chunk(output, "acTL"));
            EXPECT_FALSE(has_chunk(output, "fcTL"));
            EXPECT_TRUE(has_chunk(output, "IDAT"));
        } else {
            EXPECT_EQ(t.frames, r.delays.size());
            EXPECT_EQ(t.delays, r.delays);
        }
        const auto before = compose(input);
        const auto after = compose(output);
        ASSERT_TRUE(before && after);
        EXPECT_FALSE(apng_test::first_rgba_difference(before->frames.back().data(), after->frames.back().data(), 1200));
    }
}

// A still ground of ramps under heavy noise (clipped at white), which the lossy modes do not
// shrink, under a square that moves: the frame path's file is not smaller than the lossless
// route's, so the engine writes the lossless route's file, byte for byte what "-l" writes.
TEST_F(apng_frames_engine, the_lossless_route_is_written_where_the_frame_path_loses) {
    constexpr unsigned w = 64, h = 48, frames = 10;
    std::mt19937 rng(7);
    std::vector<std::uint16_t> ground;
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            for (const unsigned ramp : {2 * x, 3 * y, x + y}) {
                ground.push_back(static_cast<std::uint16_t>(std::min<unsigned>(255, ramp + rng() % 255)));
            }
        }
    }
    animation_recipe recipe;
    recipe.width = w;
    recipe.height = h;
    recipe.colour_type = 2;
    for (unsigned k = 0; k < frames; ++k) {
        std::vector<std::uint16_t> samples = ground;
        for (unsigned y = 10; y < 26; ++y) {
            for (unsigned x = 4 + 6 * k; x < std::min(w, 20 + 6 * k); ++x) {
                for (unsigned c = 0; c < 3; ++c) samples[(y * w + x) * 3 + c] = c == 0 ? 250 : 40;
            }
        }
        recipe.frames.push_back(whole_frame(w, h, samples));
    }
    const bytes input = apng_test::write_apng(recipe);
    const bytes lossless = optimise(input, {"-l"}, 0, "");
    for (const std::int16_t quality : {0, 70}) {
        SCOPED_TRACE(quality);
        const std::vector<std::string> switches =
            quality == 0 ? std::vector<std::string>{} : std::vector<std::string>{"-q=" + std::to_string(quality)};
        // The premise: the frame path alone makes no smaller file.
        EXPECT_GE(frame_path_alone(input, png_level_not_given, quality).size(), lossless.size());
        EXPECT_LT(lossless.size(), input.size());
        EXPECT_EQ(optimise(input, switches, 0, ""), lossless);
    }
}

// Every frame is resampled on its own, never the stacked frames as one picture, whose edge rows
// would take colour from the frames above and below. The longer side of each frame becomes N, as
// for a still image: a wide animation is never made N pixels high (80 x 60 at -resize=40 gives
// 40 x 30, not 53 x 40).
TEST_F(apng_frames_engine, resize_treats_every_frame_as_a_still) {
    struct row {
        const char* name;
        unsigned width, height, target;
        unsigned new_width, new_height;
    };
    const std::vector<row> rows = {
        {"landscape", 80, 60, 40, 40, 30},
        {"portrait", 60, 80, 40, 30, 40},
        {"square", 64, 64, 24, 24, 24},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        animation_recipe recipe;
        recipe.width = r.width;
        recipe.height = r.height;
        recipe.colour_type = 6;
        const unsigned shades[3] = {0, 255, 0};
        for (const unsigned v : shades) {
            recipe.frames.push_back(whole_frame(r.width, r.height, rgba_samples(r.width, r.height, [&](unsigned x, unsigned) {
                return std::array<unsigned, 4>{v, x < r.width / 2 ? v : 255 - v, 128, 255};
            })));
        }
        const bytes input = apng_test::write_apng(recipe);
        const auto before = compose(input);
        ASSERT_TRUE(before);
        const bytes output = optimise(input, {"-resize=" + std::to_string(r.target)});
        const auto after = compose(output);
        ASSERT_TRUE(after);
        ASSERT_EQ(after->width, r.new_width);
        ASSERT_EQ(after->height, r.new_height);
        ASSERT_EQ(after->frames.size(), 3u);
        const std::size_t new_pixels = std::size_t{r.new_width} * r.new_height;
        for (std::size_t f = 0; f < 3; ++f) {
            const bytes expected = resized_as_still(before->frames[f], r.width, r.height, r.new_width, r.new_height);
            ASSERT_EQ(expected.size(), new_pixels * 4);
            const auto diff = apng_test::first_rgba_difference(expected.data(), after->frames[f].data(), new_pixels);
            EXPECT_FALSE(diff) << "frame " << f << " pixel " << diff.value_or(0);
        }
    }
}

// `file` with a 4,000-byte comment after its header, which the default strip level drops: so
// that a run whose work does not shrink the image still writes its result.
bytes with_dropped_comment(const bytes& file) {
    bytes comment(std::begin("Comment"), std::end("Comment"));
    comment.resize(comment.size() + 4000, 'x');
    return apng_lossless::with_chunks_after_header(file, {apng_test::png_chunk("tEXt", comment)});
}

// A grey (colour type 0) or RGB (type 2) animation without tRNS whose sub-frames are disposed
// to the background: the canvas gets transparent holes the colour type cannot hold, as in a
// photograph with inverted bands moving down over it.
bytes dispose_to_background_animation(std::uint8_t colour_type) {
    const unsigned channels = colour_type == 0 ? 1 : 3;
    const auto photo = [channels](unsigned w, unsigned h, unsigned x0, unsigned y0, bool inverted) {
        std::vector<std::uint16_t> s;
        std::uint32_t seed = 777 + x0 * 31 + y0;
        for (unsigned y = y0; y < y0 + h; ++y) {
            for (unsigned x = x0; x < x0 + w; ++x) {
                seed = seed * 1103515245u + 12345u;
                const unsigned noise = (seed >> 16) % 12;
                for (unsigned c = 0; c < channels; ++c) {
                    // Some values stay free for a transparent key.
                    const unsigned v = 20 + (x * 3 + y * 2 + c * 60 + noise) % 200;
                    s.push_back(std::uint16_t(inverted ? 255 - v : v));
                }
            }
        }
        return s;
    };
    animation_recipe recipe;
    recipe.width = 60;
    recipe.height = 80;
    recipe.colour_type = colour_type;
    recipe.frames.push_back(whole_frame(60, 80, photo(60, 80, 0, 0, false)));
    for (unsigned k = 0; k < 4; ++k) {
        frame_recipe f;
        f.x = 15;
        f.y = 20 + 5 * k;
        f.width = 30;
        f.height = 20;
        f.dispose = 1;
        f.samples = photo(30, 20, f.x, f.y, true);
        recipe.frames.push_back(f);
    }
    return with_dropped_comment(apng_test::write_apng(recipe));
}

// The holes that "dispose to background" leaves in grey and RGB animations stay on the frame path:
// every mode keeps each hole transparent, the lossless ones every pixel. The composed frames of a
// file without tRNS have an alpha all the same: taken as absent, it would make the holes opaque and
// show the frame before.
TEST_F(apng_frames_engine, dispose_to_background_keeps_its_holes_in_grey_and_rgb) {
    const struct {
        const char* name;
        std::uint8_t colour_type;
        std::vector<std::string> switches;
        double least_psnr;  // over the colours of visible pixels; 0: every pixel exact
    } rows[] = {
        {"grey automatic", 0, {}, 30},    {"grey q=90", 0, {"-q=90"}, 30},   {"grey q=30", 0, {"-q=30"}, 22},
        {"grey lossless", 0, {"-l"}, 0},  {"rgb automatic", 2, {}, 30},      {"rgb q=90", 2, {"-q=90"}, 30},
        {"rgb q=30", 2, {"-q=30"}, 22},   {"rgb lossless", 2, {"-l"}, 0},
    };
    // Inputs first, then every output: one composer run for all files.
    const bytes grey = dispose_to_background_animation(0);
    const bytes rgb = dispose_to_background_animation(2);
    std::vector<bytes> files = {grey, rgb};
    for (const auto& r : rows) {
        const bytes& input = r.colour_type == 0 ? grey : rgb;
        files.push_back(optimise(input, r.switches));
        EXPECT_LT(files.back().size(), input.size()) << r.name;
    }
    const auto composed = apng_lossless::compose_frames(files);
    ASSERT_EQ(composed.size(), files.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.name);
        const auto& before = composed[r.colour_type == 0 ? 0 : 1];
        const auto& after = composed[2 + i];
        ASSERT_TRUE(before && after);
        ASSERT_EQ(after->frames.size(), 5u);
        for (std::size_t f = 0; f < 5; ++f) {
            const bytes& a = before->frames[f];
            const bytes& b = after->frames[f];
            ASSERT_EQ(a.size(), b.size());
            std::size_t alpha_off = 0;
            std::size_t holes = 0;
            bytes visible_a;
            bytes visible_b;
            for (std::size_t p = 0; p < a.size(); p += 4) {
                if (a[p + 3] != b[p + 3]) ++alpha_off;
                if (a[p + 3] == 0) {
                    ++holes;
                    continue;
                }
                visible_a.insert(visible_a.end(), a.begin() + p, a.begin() + p + 3);
                visible_b.insert(visible_b.end(), b.begin() + p, b.begin() + p + 3);
            }
            // From the third frame on, the band the frame before last cleared is open.
            if (f >= 2) {
                EXPECT_GT(holes, 0u) << "frame " << f;
            }
            EXPECT_EQ(alpha_off, 0u) << "frame " << f;
            if (r.least_psnr == 0) {
                EXPECT_FALSE(apng_test::first_rgba_difference(a.data(), b.data(), a.size() / 4)) << "frame " << f;
            } else {
                EXPECT_GE(psnr(visible_a, visible_b), r.least_psnr) << "frame " << f;
            }
        }
    }
}

// A traffic light as a palette animation, 50 x 80 in four frames: a dark case with three lamps
// over a transparent background, one lamp lit per frame (the last frame all dark), with a comment
// the default strip level drops. With fewer than its 8 palette entries, the lit lamps use
// indices beyond the palette.
animation_recipe traffic_light_recipe(std::size_t entries = 8) {
    animation_recipe recipe;
    recipe.width = 50;
    recipe.height = 80;
    recipe.colour_type = 3;
    // transparent, case, dark red, dark amber, dark green, red, amber, green
    recipe.palette = {0, 0, 0, 40, 40, 44, 70, 10, 10, 70, 55, 10, 10, 60, 20, 250, 30, 20, 250, 190, 20, 40, 230, 80};
    recipe.palette.resize(entries * 3);
    recipe.trns = {0};
    for (unsigned lit = 0; lit < 4; ++lit) {
        std::vector<std::uint16_t> s;
        for (unsigned y = 0; y < 80; ++y) {
            for (unsigned x = 0; x < 50; ++x) {
                std::uint16_t v = x >= 8 && x < 42 && y >= 4 && y < 76 ? 1 : 0;
                for (unsigned lamp = 0; lamp < 3; ++lamp) {
                    const int dx = int(x) - 25;
                    const int dy = int(y) - int(16 + 24 * lamp);
                    if (dx * dx + dy * dy <= 81) v = std::uint16_t((lamp == lit ? 5 : 2) + lamp);
                }
                s.push_back(v);
            }
        }
        recipe.frames.push_back(whole_frame(50, 80, s));
    }
    return recipe;
}

bytes traffic_light_animation() { return with_dropped_comment(apng_test::write_apng(traffic_light_recipe())); }

// "-resize=" is done on every animation or fails it. A palette animation that must shrink takes the
// frame path, which resizes every frame as a still ("-srgb" converting it too): the lossless route
// cannot resize, and would leave it at its old size with exit 0. One within the target keeps its
// lossless route; an animation whose resized file is not smaller, or whose short side would round
// to no pixel, stays as it was and fails, as a still image does, and is never reported as done. On
// that path a palette animation is never written with an index beyond its palette (libpng shows it
// as black), which the lossless route refuses.
TEST_F(apng_frames_engine, resize_is_done_on_every_animation_or_fails) {
    const bytes profile = png_corpus::linear_rgb_profile();
    const bytes traffic = traffic_light_animation();
    const bytes converted = apng_lossless::with_chunks_after_header(traffic, {png_corpus::iccp_chunk(profile)});
    // Already as small as the lossless route makes it: shrunk, its blended edges cost more.
    const bytes compact = optimise(traffic, {});
    ASSERT_LT(compact.size(), traffic.size());
    animation_recipe thin;
    thin.width = 1000;
    thin.height = 2;
    thin.colour_type = 6;
    for (unsigned v : {0u, 255u}) {
        thin.frames.push_back(whole_frame(1000, 2, rgba_samples(1000, 2, [v](unsigned x, unsigned) {
            return std::array<unsigned, 4>{v, x % 256, 60, 255};
        })));
    }
    const struct {
        const char* name;
        bytes input;
        std::vector<std::string> switches;
        int exit_code;        // -quiet: the file's result
        unsigned width;       // of the output; 0: the file stays as it was
        unsigned height;
        bool srgb;            // the frames are expected converted from `profile`
        double least_psnr;    // against the input frames resized as stills (or exact: 0)
    } rows[] = {
        {"palette shrunk", traffic, {"-resize=40"}, 0, 25, 40, false, 40},
        {"palette shrunk to the least target", traffic, {"-resize=24"}, 0, 15, 24, false, 40},
        {"palette shrunk and converted", converted, {"-resize=40", "-srgb"}, 0, 25, 40, true, 40},
        {"palette within the target", traffic, {"-resize=80"}, 0, 50, 80, false, 0},
        {"resized palette not smaller", compact, {"-resize=40"}, 1, 0, 0, false, 0},
        {"a side rounds to no pixel", apng_test::write_apng(thin), {"-resize=24"}, 1, 0, 0, false, 0},
        // Refused as the lossless route refuses it without the switch.
        {"palette index beyond the palette", with_dropped_comment(apng_test::write_apng(traffic_light_recipe(7))),
         {"-resize=40"}, 1, 0, 0, false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const bytes output = optimise(r.input, r.switches, r.exit_code);
        if (r.width == 0) {
            EXPECT_EQ(output, r.input);
            continue;
        }
        EXPECT_LT(output.size(), r.input.size());
        EXPECT_EQ(has_chunk(output, "iCCP"), false);
        const auto before = compose(r.input);
        const auto after = compose(output);
        ASSERT_TRUE(before && after);
        ASSERT_EQ(after->width, r.width);
        ASSERT_EQ(after->height, r.height);
        ASSERT_EQ(after->frames.size(), 4u);
        for (std::size_t f = 0; f < 4; ++f) {
            bytes expected = before->frames[f];
            if (r.width != before->width) expected = resized_as_still(expected, 50, 80, r.width, r.height);
            if (r.srgb) expected = png_corpus::shown_in_srgb(profile, expected);
            ASSERT_EQ(expected.size(), after->frames[f].size());
            if (r.least_psnr == 0) {
                EXPECT_FALSE(apng_test::first_rgba_difference(expected.data(), after->frames[f].data(), expected.size() / 4))
                    << "frame " << f;
            } else {
                EXPECT_GE(psnr(expected, after->frames[f]), r.least_psnr) << "frame " << f;
            }
        }
    }
}

// The frame path takes interlaced animations: the bound it holds a frame's stream to counts a
// filter byte per row of each pass, more than a canvas's rows without interlacing (a bound of those
// alone would refuse every interlaced animation). The same frames give the same file either way.
TEST_F(apng_frames_engine, interlaced_frames_give_what_their_pixels_give) {
    animation_recipe flat = flat_animation();
    animation_recipe traffic = traffic_light_recipe();
    const struct {
        const char* name;
        animation_recipe recipe;
        std::vector<std::string> switches;
    } rows[] = {
        {"RGBA", flat, {}},
        {"palette resized", traffic, {"-resize=40"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        animation_recipe interlaced = r.recipe;
        interlaced.interlaced = true;
        const bytes plain_input = with_dropped_comment(apng_test::write_apng(r.recipe));
        const bytes interlaced_input = with_dropped_comment(apng_test::write_apng(interlaced));
        const bytes plain = optimise(plain_input, r.switches);
        EXPECT_LT(plain.size(), plain_input.size());
        EXPECT_EQ(optimise(interlaced_input, r.switches), plain);
    }
}

// The colour chunks stay with frames whose samples keep their encoding. "-strip" removes metadata,
// never colours: a description goes only where a viewer shows the frames as in sRGB without it, or
// with "-srgb", which converts the frames.
TEST_F(apng_frames_engine, colour_chunks_are_carried_unless_the_frames_look_as_srgb) {
    const bytes owners_profile = png_corpus::iccp_chunk(png_corpus::linear_rgb_profile(), "Jane Doe's MacBook Pro");
    const struct {
        const char* name;
        bytes chunk;
        std::vector<std::string> switches;
        bool stays;
    } cases[] = {
        // gAMA 1/2.2: a pure power curve, several levels off sRGB's in the darks.
        {"gamma_22", apng_test::png_chunk("gAMA", {0, 0, 0xB1, 0x8F}), {}, true},
        {"gamma_22_lossy", apng_test::png_chunk("gAMA", {0, 0, 0xB1, 0x8F}), {"-q=80"}, true},
        {"gamma_22_strip", apng_test::png_chunk("gAMA", {0, 0, 0xB1, 0x8F}), {"-strip"}, true},
        {"gamma_1_srgb_strip", apng_test::png_chunk("gAMA", {0, 1, 0x86, 0xA0}), {"-srgb", "-strip"}, false},
        {"srgb_profile_strip", png_corpus::iccp_chunk(png_corpus::srgb_profile()), {"-strip"}, false},
        // Under "-strip" a profile's name goes, its data stays.
        {"owners_profile", owners_profile, {}, true},
        {"owners_profile_strip", owners_profile, {"-strip"}, true},
    };
    for (const auto& c : cases) {
        bytes input = apng_test::write_apng(flat_animation());
        // Right after IHDR.
        input.insert(input.begin() + 33, c.chunk.begin(), c.chunk.end());
        const bytes output = optimise(input, c.switches);
        ASSERT_LT(output.size(), input.size()) << c.name;
        const bool strip = std::find(c.switches.begin(), c.switches.end(), "-strip") != c.switches.end();
        const bytes kept = strip ? png_corpus::with_profile_name(c.chunk, png_corpus::neutral_profile_name) : c.chunk;
        EXPECT_EQ(std::search(output.begin(), output.end(), kept.begin(), kept.end()) != output.end(), c.stays)
            << c.name;
    }
}

// "-srgb" converts a grey animation under an RGB profile: the frames are converted to sRGB first,
// as a still image is, and written without the profile. The file never stays, nor keeps the profile
// with unconverted frames.
TEST_F(apng_frames_engine, srgb_converts_grey_frames_under_an_rgb_profile) {
    // Linear tone curves: every grey but black and white shows another grey than in sRGB.
    const bytes profile = png_corpus::linear_rgb_profile();
    const bytes input = apng_lossless::with_chunks_after_header(apng_lossless::grey_in_rgb_animation(),
                                                                {png_corpus::iccp_chunk(profile)});
    const auto before = compose(input);
    ASSERT_TRUE(before);
    // Without "-srgb" the profile stays with the unconverted frames.
    EXPECT_TRUE(has_chunk(optimise(input, {}), "iCCP"));

    const bytes output = optimise(input, {"-srgb"});
    EXPECT_LT(output.size(), input.size());
    EXPECT_FALSE(has_chunk(output, "iCCP"));
    const auto after = compose(output);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->frames.size(), 3u);
    for (std::size_t f = 0; f < 3; ++f) {
        const bytes expected = png_corpus::shown_in_srgb(profile, before->frames[f]);
        int worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(expected[i] - after->frames[f][i]));
        EXPECT_LE(worst, 1) << "frame " << f;
    }
}

// Grey frames (colour type 0) of gently noisy levels, each frame shifted.
animation_recipe grey_animation() {
    animation_recipe recipe;
    recipe.width = 64;
    recipe.height = 48;
    recipe.colour_type = 0;
    for (unsigned k = 0; k < 3; ++k) {
        std::vector<std::uint16_t> s;
        for (unsigned y = 0; y < 48; ++y) {
            for (unsigned x = 0; x < 64; ++x) s.push_back(std::uint16_t((x * 3 + y * 2 + k * 40 + (x * y) % 7) % 256));
        }
        recipe.frames.push_back(whole_frame(64, 48, s, 1, 10));
    }
    return recipe;
}

// "-srgb" is done on every animation or fails it: it never succeeds with the frames unconverted and
// the HDR description kept, or with a grey profile kept over unconverted greys. Code points of an
// HDR transfer, which no conversion takes to sRGB, fail the animation on either route (the frame
// path of RGBA frames, the lossless route of palette ones) and it stays as it was; a grey file's
// grey profile converts its frames, which stay grey, and a converted animation that is not smaller
// stays as it was and fails too.
TEST_F(apng_frames_engine, srgb_is_done_on_every_animation_or_fails) {
    const bytes pq = apng_test::png_chunk("cICP", {9, 16, 0, 1});
    const struct {
        const char* name;
        bytes input;
    } hdr[] = {
        {"rgba frames", apng_lossless::with_chunks_after_header(apng_test::write_apng(flat_animation()), {pq})},
        {"palette frames", apng_lossless::with_chunks_after_header(traffic_light_animation(), {pq})},
    };
    for (const auto& r : hdr) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(optimise(r.input, {"-srgb"}, 1), r.input);
        EXPECT_LT(optimise(r.input, {}).size(), r.input.size());
    }

    const bytes profile = test_support::linear_grey_profile();
    const bytes tight =
        apng_lossless::with_chunks_after_header(apng_test::write_apng(grey_animation()), {png_corpus::iccp_chunk(profile)});
    // Converted, but not smaller than the file: left as it was, it would still show the old greys.
    EXPECT_EQ(optimise(tight, {"-srgb"}, 1), tight);

    const bytes input = with_dropped_comment(tight);
    const auto before = compose(input);
    ASSERT_TRUE(before);
    const bytes output = optimise(input, {"-srgb"});
    EXPECT_LT(output.size(), input.size());
    EXPECT_FALSE(has_chunk(output, "iCCP"));
    const auto after = compose(output);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->frames.size(), before->frames.size());
    for (std::size_t f = 0; f < before->frames.size(); ++f) {
        const bytes expected = png_corpus::shown_in_srgb(profile, before->frames[f]);
        int worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(expected[i] - after->frames[f][i]));
        EXPECT_LE(worst, 1) << "frame " << f;
    }
}

// "-l -srgb" asks for a colour change of a lossless run: an option conflict that leaves the
// animation as it is.
TEST_F(apng_frames_engine, lossless_with_srgb_leaves_an_animation_alone) {
    const bytes input = apng_lossless::with_chunks_after_header(
        apng_test::write_apng(flat_animation()), {png_corpus::iccp_chunk(png_corpus::linear_rgb_profile())});
    const std::string path = folder / "anim.png";
    test_support::write_file(path, input);
    EXPECT_EQ(run_core({"-l", "-srgb", path}), 2);
    EXPECT_EQ(test_support::read_file(path), input);
}

// Every hostile file fails with result 1 and stays as it was.
TEST_F(apng_frames_engine, hostile_files_fail_and_stay_unchanged) {
    const bytes good = apng_test::write_apng(photo_animation());
    std::vector<std::pair<const char*, bytes>> cases;
    {
        bytes f = good;
        f.resize(f.size() - 12);
        cases.emplace_back("no IEND", f);
    }
    {
        bytes f = good;
        const std::size_t at = *apng_test::find_chunk(f, "fdAT");
        const std::uint32_t length = be32(f.data() + at);
        std::fill(f.begin() + static_cast<std::ptrdiff_t>(at + 12), f.begin() + static_cast<std::ptrdiff_t>(at + 8 + length), 0xFF);
        cases.emplace_back("corrupt frame data", f);
    }
    {
        animation_recipe recipe;
        recipe.width = 8;
        recipe.height = 8;
        recipe.colour_type = 2;
        recipe.bit_depth = 16;
        for (int k = 0; k < 2; ++k) {
            std::vector<std::uint16_t> s(8 * 8 * 3, std::uint16_t(1000 * (k + 1)));
            recipe.frames.push_back(whole_frame(8, 8, s));
        }
        cases.emplace_back("16-bit frames", apng_test::write_apng(recipe));
    }
    {
        bytes f = good;
        const std::size_t at = *apng_test::find_chunk(f, "fcTL", *apng_test::find_chunk(f, "IDAT"));
        f[at + 8 + 12] = 0xFF;
        f[at + 8 + 13] = 0xFF;
        f[at + 8 + 14] = 0xFF;
        f[at + 8 + 15] = 0xF8;
        cases.emplace_back("x near 2^32", f);
    }
    {
        // A 16,000 x 16,000 canvas with three frames: 13 canvases of 1 GB would be needed, so the
        // file is refused before its first canvas exists (its image data is never reached).
        bytes f = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
        const auto put32 = [](bytes& b, std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
        };
        const auto append = [&f](const bytes& chunk) { f.insert(f.end(), chunk.begin(), chunk.end()); };
        bytes ihdr;
        put32(ihdr, 16000);
        put32(ihdr, 16000);
        ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
        append(apng_test::png_chunk("IHDR", ihdr));
        bytes actl;
        put32(actl, 3);
        put32(actl, 0);
        append(apng_test::png_chunk("acTL", actl));
        const bytes stream = {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
        for (std::uint32_t k = 0; k < 3; ++k) {
            bytes fctl;
            put32(fctl, 2 * k);
            put32(fctl, k == 0 ? 16000 : 1);
            put32(fctl, k == 0 ? 16000 : 1);
            put32(fctl, 0);
            put32(fctl, 0);
            fctl.insert(fctl.end(), {0, 1, 0, 10, 0, 0});
            append(apng_test::png_chunk("fcTL", fctl));
            if (k == 0) {
                append(apng_test::png_chunk("IDAT", stream));
            } else {
                bytes fdat;
                put32(fdat, 2 * k + 1);
                fdat.insert(fdat.end(), stream.begin(), stream.end());
                append(apng_test::png_chunk("fdAT", fdat));
            }
        }
        append(apng_test::png_chunk("IEND", {}));
        cases.emplace_back("over the memory budget", f);
    }
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        for (const char* mode : {"-q=70", "-png-s0"}) {
            EXPECT_EQ(optimise(file, {mode}, 1), file);
        }
    }
}

}  // namespace
