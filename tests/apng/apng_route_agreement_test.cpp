// The two animation routes take one decision on the same odd file: the lossless route (-l, and
// palette animations) and the frame path (the automatic and lossy modes) either both leave
// it as it is, with the same result, or both rewrite it with every frame as the tests' own
// composer shows the input's; so does "-strip", whose last resort copies an animation's own
// chunks. Run through the built engine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/apng/apng_lossless_fixtures.h"
#include "tests/apng/apng_test_support.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using apng_test::animation_recipe;
using apng_test::bytes;
using apng_test::frame_recipe;

constexpr std::uint32_t width = 32;
constexpr std::uint32_t height = 24;

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Three whole-canvas frames of flat areas, so that every route finds a smaller file: `sample`
// gives sample c of pixel (x, y) of frame k.
animation_recipe flat_recipe(std::uint8_t colour_type, std::uint8_t depth,
                             const std::function<std::uint16_t(unsigned, unsigned, unsigned, unsigned)>& sample) {
    animation_recipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.colour_type = colour_type;
    recipe.bit_depth = depth;
    for (unsigned k = 0; k < 3; ++k) {
        frame_recipe f;
        f.width = width;
        f.height = height;
        for (unsigned y = 0; y < height; ++y) {
            for (unsigned x = 0; x < width; ++x) {
                for (unsigned c = 0; c < apng_test::channels_of(colour_type); ++c) f.samples.push_back(sample(k, x, y, c));
            }
        }
        recipe.frames.push_back(f);
    }
    return recipe;
}

animation_recipe rgba_recipe() {
    return flat_recipe(6, 8, [](unsigned k, unsigned x, unsigned y, unsigned c) {
        if (c == 3) return std::uint16_t((x + y) % 7 == 0 ? 0 : 255);
        return std::uint16_t(((x / 8 + k) % 3) * 100 + c * 20 + (y / 12) * 10);
    });
}

animation_recipe grey_recipe(std::uint8_t depth) {
    const unsigned top = (1u << depth) - 1;
    return flat_recipe(0, depth, [top](unsigned k, unsigned x, unsigned y, unsigned) {
        return std::uint16_t(((x / 8 + y / 6 + k) % 4) * top / 3);
    });
}

animation_recipe rgb_recipe() {
    return flat_recipe(2, 8, [](unsigned k, unsigned x, unsigned, unsigned c) {
        return std::uint16_t(((x / 8 + k) % 3) * 90 + c * 30);
    });
}

// Four colours at 4 bits, one of them transparent, as the sprite strips of games are.
animation_recipe palette_recipe() {
    animation_recipe recipe = flat_recipe(3, 4, [](unsigned k, unsigned x, unsigned y, unsigned) {
        return std::uint16_t((x / 8 + y / 6 + k) % 4);
    });
    recipe.palette = {0, 0, 0, 40, 90, 200, 60, 120, 230, 250, 250, 250};
    recipe.trns = {0};
    return recipe;
}

// The file with `chunk` inserted in front of the first chunk of `type` at or after `from`.
bytes inserted_before(const bytes& file, const char* type, const bytes& chunk, std::size_t from = 8) {
    bytes out = file;
    const std::size_t at = *apng_test::find_chunk(file, type, from);
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
    return out;
}

bytes after_header(const bytes& file, const bytes& chunk) { return apng_lossless::with_chunks_after_header(file, {chunk}); }

std::size_t chunk_end(const bytes& file, std::size_t at) { return at + 12 + be32(file.data() + at); }

// The first fcTL's width made one pixel smaller: the first frame no longer covers the canvas.
bytes narrow_first_frame(bytes file) {
    const std::size_t at = *apng_test::find_chunk(file, "fcTL");
    file[at + 8 + 7] = static_cast<std::uint8_t>(width - 1);
    return file;
}

// The second frame's fdAT made an IDAT (its sequence number dropped).
bytes second_frame_in_idat(const bytes& file) {
    const std::size_t at = *apng_test::find_chunk(file, "fdAT");
    const std::uint32_t length = be32(file.data() + at);
    const bytes data(file.begin() + static_cast<std::ptrdiff_t>(at + 12),
                     file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    const bytes idat = apng_test::png_chunk("IDAT", data);
    bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), idat.begin(), idat.end());
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(chunk_end(file, at)), file.end());
    return out;
}

// The second frame's data removed: its fcTL is followed by the third frame's.
bytes second_frame_without_data(const bytes& file) {
    const std::size_t at = *apng_test::find_chunk(file, "fdAT");
    bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(chunk_end(file, at)), file.end());
    return out;
}

// The second frame's stream replaced by one of `rows` rows (the frame has `height`).
bytes second_frame_of_rows(const bytes& file, const animation_recipe& recipe, std::uint32_t rows) {
    std::vector<std::uint16_t> samples = recipe.frames[1].samples;
    samples.resize(std::size_t{width} * rows * apng_test::channels_of(recipe.colour_type), 7);
    bytes data = {0, 0, 0, 2};  // the sequence number the writer gave it
    const bytes stream = apng_test::frame_stream(recipe.colour_type, recipe.bit_depth, width, rows, samples);
    data.insert(data.end(), stream.begin(), stream.end());
    const bytes fdat = apng_test::png_chunk("fdAT", data);
    const std::size_t at = *apng_test::find_chunk(file, "fdAT");
    bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), fdat.begin(), fdat.end());
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(chunk_end(file, at)), file.end());
    return out;
}

bytes actl_chunk(std::uint32_t frames) {
    return apng_test::png_chunk("acTL", {std::uint8_t(frames >> 24), std::uint8_t(frames >> 16), std::uint8_t(frames >> 8),
                                         std::uint8_t(frames), 0, 0, 0, 0});
}

enum class outcome { unchanged, rewritten };

struct row {
    const char* name;
    bytes file;
    outcome expected;
    int result;  // exit code of a quiet run: the file's result
};

std::vector<row> rows() {
    std::vector<row> r;
    animation_recipe more = rgba_recipe();
    more.num_frames = 4;
    animation_recipe fewer = rgba_recipe();
    fewer.num_frames = 2;
    // Every road leaves these as they are: were -l to refuse them and the other modes rewrite them,
    // readers would count other frames than the acTL says.
    r.push_back({"acTL counts more frames than there are", apng_test::write_apng(more), outcome::unchanged, 1});
    r.push_back({"acTL counts fewer frames than there are", apng_test::write_apng(fewer), outcome::unchanged, 1});
    // Every road leaves these as they are: viewers differ on which pixels such a key makes
    // transparent.
    animation_recipe grey_key = grey_recipe(4);
    grey_key.trns = {0x00, 0x20};
    r.push_back({"grey key beyond 4 bits", apng_test::write_apng(grey_key), outcome::unchanged, 0});
    animation_recipe rgb_key = rgb_recipe();
    rgb_key.trns = {0x01, 0x00, 0, 0, 0, 0};
    r.push_back({"RGB key beyond 8 bits", apng_test::write_apng(rgb_key), outcome::unchanged, 0});
    // Structures the lossless route refuses: the frame path rewrites none of them either.
    const bytes rgba = apng_test::write_apng(rgba_recipe());
    r.push_back({"first frame smaller than the canvas", narrow_first_frame(rgba), outcome::unchanged, 1});
    r.push_back({"second acTL", inserted_before(rgba, "fcTL", actl_chunk(3)), outcome::unchanged, 1});
    r.push_back({"second frame in IDAT", second_frame_in_idat(rgba), outcome::unchanged, 1});
    r.push_back({"frame without image data", second_frame_without_data(rgba), outcome::unchanged, 1});
    r.push_back({"unknown critical chunk", after_header(rgba, apng_test::png_chunk("Crit", {1, 2})), outcome::unchanged, 1});
    // libpng would take the rows it needs from a stream that holds more than a canvas of them.
    r.push_back({"frame data beyond a canvas of rows", second_frame_of_rows(rgba, rgba_recipe(), height + 6),
                 outcome::unchanged, 1});
    const bytes rgb = apng_test::write_apng(rgb_recipe());
    const std::size_t first_fctl = *apng_test::find_chunk(rgb, "fcTL");
    r.push_back({"palette after the first frame control",
                 inserted_before(rgb, "IDAT", apng_test::png_chunk("PLTE", {1, 2, 3}), first_fctl), outcome::unchanged, 1});
    // fcTL and fdAT numbered out of their count (fcTL 0, IDAT, fcTL 1, fdAT 2, fcTL 3, fdAT 4),
    // which viewers refuse. Every road reads the numbers, and refuses a repeated fdAT, whose copy
    // lies after the end of the frame's stream. The palette animation, undamaged, is rewritten on
    // every road.
    const bytes palette = apng_test::write_apng(palette_recipe());
    r.push_back({"palette animation", palette, outcome::rewritten, 0});
    r.push_back({"fdAT repeated", apng_test::with_chunk_twice(rgba, "fdAT"), outcome::unchanged, 1});
    r.push_back({"fdAT repeated in a palette animation", apng_test::with_chunk_twice(palette, "fdAT", 1),
                 outcome::unchanged, 1});
    r.push_back({"fcTL repeated", apng_test::with_chunk_twice(rgba, "fcTL", 1), outcome::unchanged, 1});
    r.push_back({"sequence number skipped", apng_test::with_sequence_numbers(rgba, {0, 1, 3, 4, 5}),
                 outcome::unchanged, 1});
    // Chunks every viewer ignores: the lossless route rewrites such files, and so does the frame
    // path, where libpng must not fail them.
    r.push_back({"tRNS on an RGBA animation", after_header(rgba, apng_test::png_chunk("tRNS", {0, 0})),
                 outcome::rewritten, 0});
    const bytes grey = apng_test::write_apng(grey_recipe(8));
    r.push_back({"palette on a grey animation", after_header(grey, apng_test::png_chunk("PLTE", {1, 2, 3})),
                 outcome::rewritten, 0});
    r.push_back({"grey tRNS of three bytes", after_header(grey, apng_test::png_chunk("tRNS", {0, 1, 2})),
                 outcome::rewritten, 0});
    return r;
}

class apng_route_agreement : public ::testing::Test {
protected:
    void SetUp() override {
        if (!apng_test::pillow_available()) GTEST_SKIP() << "Pillow (python3-pil) missing";
    }
    test_support::temp_folder folder;
};

TEST_F(apng_route_agreement, both_routes_take_one_decision_on_each_odd_file) {
    const std::vector<row> cases = rows();
    std::vector<bytes> inputs;
    for (const row& c : cases) inputs.push_back(c.file);
    const auto before = apng_lossless::compose_frames(inputs);
    // -l takes the lossless route, the others the frame path (palette animations the lossless
    // route on every road); "-strip" falls back on the file's own chunks where its road's result
    // is not smaller.
    const std::vector<std::vector<std::string>> modes = {{"-l"}, {}, {"-q=80"}, {"-q=70"}, {"-strip"}};
    std::vector<bytes> rewritten;
    std::vector<std::size_t> rewritten_case;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const row& c = cases[i];
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(c.name) + " " + (mode.empty() ? "automatic" : mode.front()));
            const std::string path = folder / "anim.png";
            test_support::write_file(path, c.file);
            std::vector<std::string> args = {"-quiet", "-png-s1"};
            args.insert(args.end(), mode.begin(), mode.end());
            args.push_back(path);
            const auto run = test_support::run_process(CORE_BINARY, args);
            EXPECT_EQ(run.output, "");
            EXPECT_EQ(run.exit_code, c.result);
            const bytes after = test_support::read_file(path);
            if (c.expected == outcome::unchanged) {
                EXPECT_EQ(after, c.file);
                continue;
            }
            EXPECT_LT(after.size(), c.file.size());
            // Lossy runs change pixels by design; the others must show every frame as before.
            if (mode.empty() || !mode.front().starts_with("-q=")) {
                rewritten.push_back(after);
                rewritten_case.push_back(i);
            }
        }
    }
    const auto after = apng_lossless::compose_frames(rewritten);
    for (std::size_t j = 0; j < rewritten.size(); ++j) {
        const std::size_t i = rewritten_case[j];
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(before[i] && after[j]);
        ASSERT_EQ(after[j]->frames.size(), before[i]->frames.size());
        for (std::size_t f = 0; f < before[i]->frames.size(); ++f) {
            EXPECT_FALSE(apng_test::first_rgba_difference(before[i]->frames[f].data(), after[j]->frames[f].data(),
                                                          std::size_t{width} * height))
                << "frame " << f;
        }
    }
}

}  // namespace
