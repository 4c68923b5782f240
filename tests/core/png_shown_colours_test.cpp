// What a viewer shows of a still PNG after each run: the pixels through the colour space the
// file's chunks describe (a profile, code points, gamma and chromaticities), taken to sRGB by
// Little CMS. No strip level may change it: "-strip" drops the description only where a viewer
// shows the pixels as sRGB without it, and "-srgb" converts the pixels and drops it, or fails
// the file where it cannot be converted from (HDR code points).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/png/png_pipeline.h"
#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "tests/core/png_corpus.h"
#include "tests/support/file_bytes.h"
#include "tests/support/png_check.h"
#include "tests/support/temp_folder.h"

namespace {

using png_builder::bytes;
using png_builder::chunk;

// gAMA stores the exponent that encoded the samples times 100,000; a profile decodes by its inverse.
constexpr double fixed_point = 100000.0;
constexpr std::uint32_t gamma_1_0 = 100000;
constexpr std::uint32_t gamma_1_8 = 55556;
constexpr std::uint32_t gamma_2_2 = 45455;

// A profile named as calibration tools name it: "-strip" keeps it, if at all, under a neutral
// name.
bytes owned_profile(const bytes& profile) { return png_corpus::iccp_chunk(profile, "Jane Doe's studio display"); }

// The description a run must keep of `file`'s: under "-strip" the profile goes by the neutral name.
bytes as_kept(const bytes& file, std::uint8_t strip) {
    return strip == strip_all ? png_corpus::with_profile_name(file, png_corpus::neutral_profile_name) : file;
}

// Code points: primaries, transfer, matrix (0: RGB), full range.
bytes cicp(std::uint8_t primaries, std::uint8_t transfer) { return chunk("cICP", {primaries, transfer, 0, 1}); }
constexpr std::uint8_t bt709_primaries = 1;
constexpr std::uint8_t bt2020_primaries = 9;
constexpr std::uint8_t display_p3_code = 12;
constexpr std::uint8_t srgb_transfer = 13;
constexpr std::uint8_t pq_transfer = 16;
constexpr std::uint8_t hlg_transfer = 18;

// Mastering display of P3 primaries and D65 white, 1,000 to 0.0001 cd/m2; content light levels
// of 1,000 and 400 cd/m2.
bytes mastering_display(const char* type) {
    bytes data;
    for (std::uint16_t v : {34000, 16000, 13250, 34500, 7500, 3000, 15635, 16450}) {
        data.push_back(static_cast<std::uint8_t>(v >> 8));
        data.push_back(static_cast<std::uint8_t>(v));
    }
    png_builder::put_be32(data, 10000000);
    png_builder::put_be32(data, 1);
    return chunk(type, data);
}
bytes light_levels(const char* type) {
    bytes data;
    png_builder::put_be32(data, 10000000);
    png_builder::put_be32(data, 4000000);
    return chunk(type, data);
}

// A 48 x 32 RGB file of the colour `pixel(x, y)` gives, with `extra` chunks before its data.
template <typename Pixel>
bytes rgb_png(const std::vector<bytes>& extra, Pixel pixel) {
    constexpr unsigned w = 48;
    constexpr unsigned h = 32;
    bytes raw;
    for (unsigned y = 0; y < h; ++y) {
        raw.push_back(0);
        for (unsigned x = 0; x < w; ++x) png_builder::append(raw, pixel(x, y));
    }
    std::vector<bytes> chunks = {png_builder::ihdr(w, h, 8, 2)};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    chunks.push_back(chunk("IDAT", png_builder::zlib_stream(raw)));
    chunks.push_back(chunk("IEND", {}));
    return png_builder::png(chunks);
}

// Grey pixels in an RGB file, noisy enough that a grey file is much smaller.
bytes grey_rgb_png(const std::vector<bytes>& extra) {
    return rgb_png(extra, [](unsigned x, unsigned y) {
        const auto v = static_cast<std::uint8_t>((x * 37 + y * 91 + (x * y) % 13) & 0xFF);
        return bytes{v, v, v};
    });
}

// The same grey picture in a grey file (colour type 0), whose profile is a grey one.
bytes grey_png(const std::vector<bytes>& extra) {
    constexpr unsigned w = 48;
    constexpr unsigned h = 32;
    bytes raw;
    for (unsigned y = 0; y < h; ++y) {
        raw.push_back(0);
        for (unsigned x = 0; x < w; ++x) raw.push_back(static_cast<std::uint8_t>((x * 37 + y * 91 + (x * y) % 13) & 0xFF));
    }
    std::vector<bytes> chunks = {png_builder::ihdr(w, h, 8, 0)};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    chunks.push_back(chunk("IDAT", png_builder::zlib_stream(raw)));
    chunks.push_back(chunk("IEND", {}));
    return png_builder::png(chunks);
}

// 256 colours over the whole cube's red and green, blue at either end: saturated colours, where
// colour spaces differ most, and few enough that every run stays lossless.
bytes colour_png(const std::vector<bytes>& extra) {
    constexpr unsigned step = 17;  // 16 levels from 0 to 255
    return rgb_png(extra, [](unsigned x, unsigned y) {
        const unsigned r = x / 3;
        const unsigned g = y / 2;
        return bytes{static_cast<std::uint8_t>(r * step), static_cast<std::uint8_t>(g * step),
                     static_cast<std::uint8_t>((r + g) % 2 * 255)};
    });
}

// Smooth gradients of many colours: the automatic mode and "-q=80" take a lossy mode.
bytes photo_png(const std::vector<bytes>& extra) { return png_corpus::stored_rgb_png(48, 32, extra); }

struct colour_fixture {
    std::string name;
    bytes input;
    // The space a viewer shows the input in; none for HDR code points, where the pixels
    // themselves are compared.
    std::optional<bytes> viewer_profile;
    bool shown_as_srgb;  // a viewer shows it as sRGB anyway: "-strip" may drop the description
    bool convertible;    // "-srgb" converts the pixels and drops the description
};

std::vector<colour_fixture> colour_fixtures() {
    using namespace png_corpus;
    const bytes p3 = rgb_profile(display_p3_primaries, 0);
    const bytes prophoto = rgb_profile(prophoto_primaries, 1.8);
    const bytes linear = rgb_profile(srgb_primaries, 1.0);
    const primaries wide_gamut{0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
    return {
        {"display_p3_profile", colour_png({owned_profile(p3)}), p3, false, true},
        {"display_p3_photo", photo_png({owned_profile(p3)}), p3, false, true},
        {"prophoto_profile", colour_png({owned_profile(prophoto)}), prophoto, false, true},
        {"gamma_1", colour_png({gama_chunk(gamma_1_0)}), linear, false, true},
        {"gamma_and_chromaticities", colour_png({gama_chunk(gamma_1_8), chrm_chunk(wide_gamut)}),
         rgb_profile(wide_gamut, fixed_point / gamma_1_8), false, true},
        {"display_p3_code_points", colour_png({cicp(display_p3_code, srgb_transfer)}), p3, false, true},
        {"hdr_code_points_and_levels",
         colour_png({cicp(bt2020_primaries, pq_transfer), mastering_display("mDCV"), light_levels("cLLI")}),
         std::nullopt, false, false},
        // The draft names of the HDR chunks are the same chunks.
        {"hlg_code_points_and_draft_levels",
         colour_png({cicp(bt2020_primaries, hlg_transfer), mastering_display("mDCv"), light_levels("cLLi")}),
         std::nullopt, false, false},
        // Code points decide over a profile: an HDR image is not converted through its fallback.
        {"hdr_code_points_over_a_profile", colour_png({cicp(bt2020_primaries, pq_transfer), owned_profile(p3)}),
         std::nullopt, false, false},
        // gAMA 1/2.2 is a pure power curve, several levels off sRGB's in the darks.
        {"gamma_22_srgb_chromaticities", colour_png({gama_chunk(gamma_2_2), chrm_chunk(srgb_primaries)}),
         rgb_profile(srgb_primaries, fixed_point / gamma_2_2), false, true},
        {"srgb_profile", colour_png({owned_profile(srgb_profile())}), srgb_profile(), true, true},
        {"srgb_code_points", colour_png({cicp(bt709_primaries, srgb_transfer)}), rgb_profile(srgb_primaries, 0), true,
         true},
        {"grey_under_linear_profile", grey_rgb_png({owned_profile(linear_rgb_profile())}), linear_rgb_profile(), false,
         true},
        {"grey_gamma_1", grey_rgb_png({gama_chunk(gamma_1_0)}), linear, false, true},
        // "-srgb" converts the greys: the profile never stays over unconverted greys with success
        // reported.
        {"grey_file_under_linear_grey_profile", grey_png({owned_profile(test_support::linear_grey_profile())}),
         test_support::linear_grey_profile(), false, true},
    };
}

struct colour_run {
    const char* name;
    std::uint8_t strip;
    bool srgb;
    bool lossy;  // "-q=80"
};

constexpr colour_run colour_runs[] = {
    {"default", strip_default, false, false}, {"strip", strip_all, false, false},
    {"nostrip", strip_none, false, false},    {"srgb", strip_default, true, false},
    {"srgb_strip", strip_all, true, false},   {"q80", strip_default, false, true},
};

image_context context_for(std::size_t size, const colour_run& run) {
    default_flags flags{};
    default_flags_init(flags, 4);
    flags.strip_level = run.strip;
    flags.to_srgb = run.srgb;
    // The fastest effort on one thread: what is kept of the colours depends on neither.
    flags.png_level = 0;
    flags.image_threads = 1;
    flags.quality_not_given = !run.lossy;
    if (run.lossy) flags.quality = 80;
    image_context ctx{};
    image_context_init(ctx, flags, static_cast<std::uint32_t>(size));
    return ctx;
}

// The chunks that say how to show the pixels, as type and data, in file order.
std::vector<std::string> colour_description(const bytes& file) {
    std::vector<std::string> found;
    for (const png_check::chunk& c : png_check::list_chunks(file).chunks) {
        for (const char* type : {"iCCP", "sRGB", "gAMA", "cHRM", "cICP", "mDCV", "cLLI", "mDCv", "cLLi"}) {
            if (c.type == type) found.push_back(c.type + std::string(c.data.begin(), c.data.end()));
        }
    }
    return found;
}

// The picture a viewer shows: through the fixture's space while the file still says so.
bytes shown(const bytes& file, const colour_fixture& f) {
    const auto image = png_check::decode_rgba8(file);
    if (!image) return {};
    const bool described = !colour_description(file).empty();
    return described && f.viewer_profile ? png_corpus::shown_in_srgb(*f.viewer_profile, image->pixels) : image->pixels;
}

struct difference {
    int largest = 0;
    double mean = 0;
};

difference colour_difference(const bytes& a, const bytes& b) {
    difference d;
    std::size_t sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        const int e = std::abs(int{a[i]} - int{b[i]});
        d.largest = std::max(d.largest, e);
        sum += static_cast<std::size_t>(e);
    }
    d.mean = a.empty() ? 0 : static_cast<double>(sum) / static_cast<double>(a.size() / 4 * 3);
    return d;
}

// Lossless runs show every colour within rounding of the conversion; the lossy modes move
// colours by design, a little on average. Dropping a description moves them far: 10 to 70 levels.
constexpr int lossless_tolerance = 1;
constexpr double lossy_mean_tolerance = 3.0;

// The colours stay as the viewer was told: "-strip" keeps a non-sRGB profile, gamma, chromaticities
// and code points, whose pixels it leaves unconverted; "-srgb" converts from any of them, not only
// from a profile, before it drops gamma and chromaticities; the published names mDCV and cLLI stay
// at the default level.
TEST(core_png_shown_colours, stay_as_the_viewer_was_told) {
    for (const colour_fixture& f : colour_fixtures()) {
        for (const colour_run& run : colour_runs) {
            SCOPED_TRACE(f.name + "_" + run.name);
            test_support::temp_folder folder;
            const std::string path = folder / "image.png";
            test_support::write_file(path, f.input);
            image_context ctx = context_for(f.input.size(), run);
            optimize_png(path.c_str(), &ctx);
            // "-srgb" that cannot be done fails the file, which stays as it was: it never succeeds
            // with the colours unconverted.
            if (run.srgb && !f.convertible) {
                EXPECT_NE(ctx.error, 0);
                EXPECT_EQ(test_support::read_file(path), f.input);
                continue;
            }
            ASSERT_EQ(ctx.error, 0);
            const bytes output = test_support::read_file(path);
            ASSERT_TRUE(png_check::valid_png(output));

            const bool description_goes = (run.srgb && f.convertible) || (run.strip == strip_all && f.shown_as_srgb);
            if (description_goes) {
                EXPECT_TRUE(colour_description(output).empty());
            } else {
                EXPECT_EQ(colour_description(output), colour_description(as_kept(f.input, run.strip)));
            }

            const bytes before = shown(f.input, f);
            const bytes after = shown(output, f);
            ASSERT_EQ(after.size(), before.size());
            const difference d = colour_difference(after, before);
            if (ctx.mode == mode_lossless) {
                EXPECT_LE(d.largest, lossless_tolerance);
            } else {
                EXPECT_LE(d.mean, lossy_mean_tolerance);
            }
        }
    }
}

// ---- colour chunks out of place ----------------------------------------------------------

// colour_png's picture with `before` between IHDR and the image data and `after` behind it.
// Chunks in `between` stand inside the image data: its stream ends in a first IDAT and an empty
// one follows them, as some writers leave it (libpng still decodes such a file).
bytes colour_png_with(const std::vector<bytes>& before, const std::vector<bytes>& between,
                      const std::vector<bytes>& after = {}) {
    const bytes plain = colour_png({});
    const png_check::chunk_list list = png_check::list_chunks(plain);
    std::vector<bytes> chunks = {chunk("IHDR", list.of_type("IHDR").front().data)};
    chunks.insert(chunks.end(), before.begin(), before.end());
    chunks.push_back(chunk("IDAT", list.of_type("IDAT").front().data));
    if (!between.empty()) {
        chunks.insert(chunks.end(), between.begin(), between.end());
        chunks.push_back(chunk("IDAT", {}));
    }
    chunks.insert(chunks.end(), after.begin(), after.end());
    chunks.push_back(chunk("IEND", {}));
    return png_builder::png(chunks);
}

struct placement_row {
    std::string name;
    bytes input;
    // The colour chunks a decoder reads, in file order (type and data): what every run keeps.
    std::vector<bytes> read_by_decoders;
};

// `chunks` as colour_description lists them, kept at `strip`.
std::vector<std::string> described(const std::vector<bytes>& chunks, std::uint8_t strip) {
    std::vector<bytes> file = {png_builder::ihdr(1, 1, 8, 2)};
    file.insert(file.end(), chunks.begin(), chunks.end());
    return colour_description(as_kept(png_builder::png(file), strip));
}

std::vector<placement_row> placement_rows() {
    using namespace png_corpus;
    const bytes gamma_1 = gama_chunk(gamma_1_0);
    const bytes gamma_22 = gama_chunk(gamma_2_2);
    const primaries wide_gamut{0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
    const bytes wide = chrm_chunk(wide_gamut);
    const bytes p3 = owned_profile(rgb_profile(display_p3_primaries, 0));
    const bytes prophoto = owned_profile(rgb_profile(prophoto_primaries, 1.8));
    const bytes p3_points = cicp(display_p3_code, srgb_transfer);
    const bytes sbit = chunk("sBIT", {8, 8, 8});
    // Of a length no decoder reads, or a profile with no stream behind its name: libpng calls
    // each invalid, and Pillow cannot open a file with an empty gamma, chromaticities of 31
    // bytes, an empty sRGB intent or an empty profile.
    const std::vector<bytes> empty_ones = {chunk("gAMA", {}), chunk("cHRM", {}), chunk("sRGB", {}),
                                           chunk("cICP", {}), chunk("mDCV", {}), chunk("cLLI", {}),
                                           chunk("iCCP", {})};
    const std::vector<bytes> misshapen_ones = {
        chunk("gAMA", {0, 1, 0x86, 0xA0, 0}), chunk("cHRM", bytes(31, 1)), chunk("sRGB", {0, 0}),
        chunk("cICP", {1, 13, 0}), chunk("mDCV", bytes(23, 1)), chunk("cLLI", bytes(9, 1)),
        chunk("mDCv", bytes(25, 1)), chunk("cLLi", bytes(7, 1)), chunk("iCCP", {'I', 'C', 'C', 0, 0})};
    return {
        // Goes: written behind the image data, it would be read by decoders that take the last one.
        {"gamma_after_the_image_data", colour_png_with({}, {}, {gamma_1}), {}},
        {"two_gammas", colour_png_with({gamma_1, gamma_22}, {}), {gamma_1}},
        {"chromaticities_and_gamma_inside_the_image_data", colour_png_with({}, {wide, gama_chunk(gamma_1_8)}), {}},
        {"description_after_the_palette", stored_palette_png(40, 30, {wide}, {gamma_1, p3, sbit}), {wide}},
        // Of two profiles libpng reads the later one.
        {"two_profiles", colour_png_with({p3, prophoto}, {}), {prophoto}},
        {"two_code_points_and_levels_behind_the_data",
         colour_png_with({p3_points, cicp(bt709_primaries, srgb_transfer), mastering_display("mDCV")}, {},
                         {light_levels("cLLI"), mastering_display("mDCV")}),
         {p3_points, mastering_display("mDCV")}},
        {"significant_bits_twice_and_behind_the_data", colour_png_with({sbit, sbit}, {}, {sbit}), {}},
        // These go at every level, "-strip" or not: kept, they would make a file that pngcheck
        // refuses and Pillow cannot open.
        {"colour_chunks_of_no_length", colour_png_with(empty_ones, {}), {}},
        {"colour_chunks_of_wrong_lengths", colour_png_with(misshapen_ones, {}), {}},
        // One a decoder cannot read takes no one's place: the sound one behind it is read.
        {"gamma_behind_an_empty_one", colour_png_with({chunk("gAMA", {}), gamma_1}, {}), {gamma_1}},
        {"profile_before_an_empty_one", colour_png_with({p3, chunk("iCCP", {})}, {}), {p3}},
    };
}

// Only the colour chunks decoders read stay, each in its place: carried over wherever they stood,
// they would break the chunk order ("gAMA must precede IDAT", "multiple gAMA not allowed", "cHRM
// must precede PLTE"), and a decoder that reads the last of them, or reads them anywhere, would
// show other colours. Pillow opens every new file.
TEST(core_png_shown_colours, only_the_colour_chunks_decoders_read_stay_in_their_place) {
    if (!png_check::pngcheck_available()) GTEST_SKIP() << "pngcheck is not installed";
    if (!png_check::pillow_loads({})) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    constexpr colour_run runs[] = {{"default", strip_default, false, false},
                                   {"nostrip", strip_none, false, false},
                                   {"strip", strip_all, false, false}};
    std::vector<std::string> names;
    std::vector<bytes> outputs;
    for (const placement_row& row : placement_rows()) {
        const std::optional<bytes> before = png_corpus::shown_by_libpng(row.input);
        ASSERT_TRUE(before) << row.name;
        for (const colour_run& run : runs) {
            SCOPED_TRACE(row.name + "_" + run.name);
            test_support::temp_folder folder;
            const std::string path = folder / "image.png";
            test_support::write_file(path, row.input);
            image_context ctx = context_for(row.input.size(), run);
            optimize_png(path.c_str(), &ctx);
            ASSERT_EQ(ctx.error, 0);
            const bytes output = test_support::read_file(path);
            EXPECT_LT(output.size(), row.input.size());
            EXPECT_TRUE(png_check::valid_png(output));
            EXPECT_TRUE(png_check::chunk_order_valid(output));
            EXPECT_EQ(colour_description(output), described(row.read_by_decoders, run.strip));
            const std::optional<bytes> after = png_corpus::shown_by_libpng(output);
            ASSERT_TRUE(after);
            ASSERT_EQ(after->size(), before->size());
            EXPECT_LE(colour_difference(*after, *before).largest, lossless_tolerance);
            names.push_back(row.name + "_" + run.name);
            outputs.push_back(output);
        }
    }
    const std::optional<std::vector<bool>> loaded = png_check::pillow_loads(outputs);
    ASSERT_TRUE(loaded);
    for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_TRUE((*loaded)[i]) << names[i] << ": Pillow cannot open it";
}

}  // namespace
