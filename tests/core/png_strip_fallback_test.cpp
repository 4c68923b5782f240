// The last resort of "-strip" for PNG and APNG files: the input's own image chunks with only
// what "-strip" keeps of the rest, checked chunk by chunk against the input, by pngcheck, and by
// libpng's pixels; and the files it leaves alone or fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exif/tiff_orientation.h"
#include "core/png/chunks/png_raw_profile.h"
#include "core/png/png_pipeline.h"
#include "core/png/png_strip_fallback.h"
#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "tests/core/png_corpus.h"
#include "tests/lodepng/png_builder.h"
#include "tests/support/file_bytes.h"
#include "tests/support/icc_profiles.h"
#include "tests/support/png_check.h"
#include "tests/support/temp_folder.h"

namespace {

using png_builder::bytes;
using png_builder::chunk;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }
bytes joined(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A big-endian Exif TIFF structure with Orientation and Artist ("Jane"), as a camera writes it.
bytes exif_with(std::uint8_t orientation) {
    return {'M', 'M', 0, 0x2A, 0, 0, 0, 8,                          // header, IFD0 at 8
            0, 2,                                                   // two entries
            0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0,     // Orientation, SHORT, 1
            0x01, 0x3B, 0, 2, 0, 0, 0, 5, 0, 0, 0, 38,              // Artist, ASCII, 5 bytes at 38
            0, 0, 0, 0,                                             // no next IFD
            'J', 'a', 'n', 'e', 0};
}

const bytes author = chunk("tEXt", joined({text("Author"), {0}, text("Jane")}));
const bytes comment = chunk("zTXt", joined({text("Comment"), {0, 0}, {0x78, 0x9C, 0x4B, 0x4C, 0x4A, 0x06, 0x00,
                                                                       0x02, 0x4D, 0x01, 0x27}}));
const bytes place = chunk("iTXt", joined({text("Location"), {0, 0, 0}, text("en"), {0}, {0}, text("pier")}));
const bytes time_chunk = chunk("tIME", {7, 234, 12, 15, 1, 2, 3});
const bytes physical = chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1});
const bytes private_chunk = chunk("prVt", {1, 2, 3});
// A camera's Exif as older image tools keep it, in a compressed text: the orientation, the
// owner's name and address, and the camera's make.
bytes camera_exif_with(std::uint8_t orientation) {
    const std::string artist = "Jane Doe, 12 Harbour Road, Portsmouth";
    const std::string make = "Acme Optics Corporation";
    const auto offset_of = [](std::size_t at) {
        return bytes{0, 0, 0, static_cast<std::uint8_t>(at)};
    };
    const std::size_t data_at = 8 + 2 + 3 * 12 + 4;
    bytes tiff = {'M', 'M', 0, 0x2A, 0, 0, 0, 8, 0, 3};
    png_builder::append(tiff, {0x01, 0x0F, 0, 2, 0, 0, 0, static_cast<std::uint8_t>(make.size() + 1)});  // Make
    png_builder::append(tiff, offset_of(data_at));
    png_builder::append(tiff, {0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0});  // Orientation
    png_builder::append(tiff, {0x01, 0x3B, 0, 2, 0, 0, 0, static_cast<std::uint8_t>(artist.size() + 1)});  // Artist
    png_builder::append(tiff, offset_of(data_at + make.size() + 1));
    png_builder::append(tiff, {0, 0, 0, 0});  // no next IFD
    tiff.insert(tiff.end(), make.begin(), make.end());
    tiff.push_back(0);
    tiff.insert(tiff.end(), artist.begin(), artist.end());
    tiff.push_back(0);
    return tiff;
}
const bytes raw_exif_text = png_corpus::raw_profile_text("zTXt", "exif", camera_exif_with(6));
// The text readers of such texts find the orientation alone in afterwards, "Exif\0\0" in front
// only where the text it came from had it: ImageMagick turns by no other, and must not start to.
bytes raw_orientation_text(std::uint8_t orientation, bool signature = true) {
    const exif_tiff::orientation_structure alone = exif_tiff::orientation_only(orientation);
    return chunk("tEXt", raw_exif_text_data(alone, {signature, false}));
}
constexpr bool without_signature = false;
// A profile that shows colours otherwise than sRGB, under the name a calibration tool gave it,
// and under the neutral name "-strip" keeps it by.
bytes profile_named(const std::string& name, const bytes& profile = png_corpus::linear_rgb_profile()) {
    return png_corpus::iccp_chunk(profile, name);
}
const std::string owners_name = "Jane Doe's MacBook Pro";

// The second frame's data, sequence number 2.
bytes later_frame_data() {
    bytes later = {0, 0, 0, 2};
    png_builder::append(later, png_corpus::stored_zlib(png_builder::scanlines(4, 8, 0, 0x90)));
    return chunk("fdAT", later);
}

// A two-frame grey animation: the default image is the first frame. `after_frames` go between
// the last frame data and IEND.
bytes animation(const std::vector<bytes>& before_frames, const std::vector<bytes>& between_frames,
                const std::vector<bytes>& after_frames = {}) {
    const auto frame_control = [](std::uint32_t sequence) {
        bytes d;
        for (std::uint32_t v : {sequence, 8u, 4u, 0u, 0u}) png_builder::put_be32(d, v);
        d.insert(d.end(), {0, 1, 0, 10, 0, 0});
        return chunk("fcTL", d);
    };
    const bytes rows = png_builder::scanlines(4, 8, 0, 0x40);
    bytes animation_control;
    png_builder::put_be32(animation_control, 2);
    png_builder::put_be32(animation_control, 0);
    std::vector<bytes> chunks = {png_builder::ihdr(8, 4, 8, 0), chunk("acTL", animation_control)};
    chunks.insert(chunks.end(), before_frames.begin(), before_frames.end());
    chunks.insert(chunks.end(), {frame_control(0), chunk("IDAT", png_corpus::stored_zlib(rows))});
    chunks.insert(chunks.end(), between_frames.begin(), between_frames.end());
    chunks.insert(chunks.end(), {frame_control(1), later_frame_data()});
    chunks.insert(chunks.end(), after_frames.begin(), after_frames.end());
    chunks.push_back(chunk("IEND", {}));
    return png_builder::png(chunks);
}

bytes with_trailer(bytes file, const bytes& trailer) {
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
}

struct strip_outcome {
    std::uint8_t error;
    bytes after;
};

// The context of a run over `input` at strip `level`, lossless or not.
image_context context_for(const bytes& input, std::uint8_t level, bool lossless = false) {
    default_flags flags{};
    default_flags_init(flags, 4);
    flags.strip_level = level;
    flags.lossless = lossless;
    image_context ctx{};
    image_context_init(ctx, flags, static_cast<std::uint32_t>(input.size()));
    return ctx;
}

strip_outcome strip(const bytes& input, bool to_srgb = false) {
    test_support::temp_folder folder;
    const std::string path = folder / "image.png";
    test_support::write_file(path, input);
    image_context ctx = context_for(input, strip_all);
    ctx.to_srgb = to_srgb;
    (void)strip_png_source(path.c_str(), input, &ctx);
    return {ctx.error, test_support::read_file(path)};
}

// Where the road's result is not smaller than the input, the source itself is stripped, keeping the
// image chunks and what "-strip" keeps: no chunk "-strip" removes stays in place with success.
TEST(png_strip_fallback, keeps_the_image_chunks_and_what_strip_keeps) {
    const bytes gamma_1 = png_corpus::gama_chunk(100000);
    const bytes wide = png_corpus::chrm_chunk({0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06});
    const bytes turned = chunk("eXIf", exif_with(6));
    const exif_tiff::orientation_structure alone = exif_tiff::orientation_only(6);
    const bytes palette_key = chunk("tRNS", {0, 128});
    const struct {
        const char* name;
        bytes input;
        bytes expected;
    } cases[] = {
        {"text_time_exif_physical_size_and_private_chunks_go",
         with_trailer(png_corpus::stored_rgb_png(8, 8, {author, comment, chunk("eXIf", exif_with(1)), physical},
                                                 {place, time_chunk, private_chunk}),
                      {'z', 'i', 'p'}),
         png_corpus::stored_rgb_png(8, 8)},
        {"the_orientation_stays_alone", png_corpus::stored_rgb_png(8, 8, {author, turned}),
         png_corpus::stored_rgb_png(8, 8, {chunk("eXIf", bytes(alone.begin(), alone.end()))})},
        {"a_description_other_than_srgb_stays", png_corpus::stored_rgb_png(8, 8, {gamma_1, wide, author}),
         png_corpus::stored_rgb_png(8, 8, {gamma_1, wide})},
        {"an_srgb_profile_goes", png_corpus::stored_rgb_png(8, 8, {png_corpus::iccp_chunk(png_corpus::srgb_profile()), author}),
         png_corpus::stored_rgb_png(8, 8)},
        // Decoders skip all but the first gAMA in front of the image data.
        {"repeated_and_misplaced_colour_chunks_go",
         png_corpus::stored_rgb_png(8, 8, {gamma_1, png_corpus::gama_chunk(45455)}, {wide}),
         png_corpus::stored_rgb_png(8, 8, {gamma_1})},
        // No decoder reads them; the sound gamma behind them is the one read.
        {"colour_chunks_of_a_length_no_decoder_reads_go",
         png_corpus::stored_rgb_png(8, 8, {chunk("gAMA", {}), chunk("iCCP", {}), chunk("sRGB", {0, 0}), gamma_1}),
         png_corpus::stored_rgb_png(8, 8, {gamma_1})},
        // The palette and its transparency are the image; background, histogram and significant
        // bits go with the metadata.
        {"palette_and_transparency_stay",
         png_corpus::stored_palette_png(8, 4, {chunk("sBIT", {5, 6, 5})},
                                        {palette_key, chunk("bKGD", {1}), chunk("hIST", {0, 1, 0, 2, 0, 3, 0, 4}), author}),
         png_corpus::stored_palette_png(8, 4, {}, {palette_key})},
        {"an_animation_keeps_its_frames", animation({author, turned, gamma_1}, {comment}),
         animation({gamma_1, chunk("eXIf", bytes(alone.begin(), alone.end()))}, {})},
        // The orientation of a raw Exif text stays alone in a text of the same form, and the
        // profile loses its name. No eXIf is made of the text: readers of eXIf chunks alone
        // showed the picture as stored.
        {"a_raw_exif_text_leaves_its_orientation_alone", png_corpus::stored_rgb_png(8, 8, {author}, {raw_exif_text}),
         png_corpus::stored_rgb_png(8, 8, {raw_orientation_text(6, without_signature)})},
        {"a_raw_exif_text_of_the_orientation_alone_stays",
         png_corpus::stored_rgb_png(8, 8, {author}, {raw_orientation_text(6)}),
         png_corpus::stored_rgb_png(8, 8, {raw_orientation_text(6)})},
        {"a_kept_profile_loses_its_name", png_corpus::stored_rgb_png(8, 8, {profile_named(owners_name), author}),
         png_corpus::stored_rgb_png(8, 8, {profile_named(png_corpus::neutral_profile_name)})},
        {"an_animation_keeps_its_orientation_and_profile_alone",
         animation({author, profile_named(owners_name, test_support::linear_grey_profile()), raw_exif_text}, {comment}),
         animation({profile_named(png_corpus::neutral_profile_name, test_support::linear_grey_profile()),
                    raw_orientation_text(6, without_signature)},
                   {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const strip_outcome out = strip(c.input);
        EXPECT_EQ(out.error, result_ok);
        // Chunk for chunk, in the input's order; the Exif orientation in front of the image
        // data.
        EXPECT_EQ(png_check::list_chunks(out.after).types(), png_check::list_chunks(c.expected).types());
        EXPECT_EQ(out.after, c.expected);
        EXPECT_TRUE(png_check::chunk_order_valid(out.after));
        EXPECT_TRUE(png_check::same_visible_pixels(c.input, out.after));
    }
}

TEST(png_strip_fallback, leaves_a_file_alone_or_fails_it) {
    const bytes gamma_1 = png_corpus::gama_chunk(100000);
    const struct {
        const char* name;
        bytes input;
        bool to_srgb;
        std::uint8_t error;
    } cases[] = {
        {"nothing_to_strip", png_corpus::stored_rgb_png(8, 8, {gamma_1}), false, result_ok},
        // Another writer's Exif that holds the orientation alone: no smaller one can say it.
        {"an_exif_of_the_orientation_alone",
         png_corpus::stored_rgb_png(8, 8, {chunk("eXIf", {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0,
                                                          0, 0, 6, 0, 0, 0, 0, 0, 0, 0})}),
         false, result_ok},
        // The kept gamma is damaged: it can be neither copied nor made anew.
        {"a_damaged_chunk_it_would_keep", png_corpus::with_damaged_crc(png_corpus::stored_rgb_png(8, 8, {gamma_1, author}), "gAMA"),
         false, result_failed},
        {"a_damaged_profile_it_would_rename",
         png_corpus::with_damaged_crc(png_corpus::stored_rgb_png(8, 8, {profile_named(owners_name), author}), "iCCP"),
         false, result_failed},
        {"a_damaged_orientation_text",
         png_corpus::with_damaged_crc(png_corpus::stored_rgb_png(8, 8, {raw_exif_text}), "zTXt"), false, result_failed},
        // A name no longer than the neutral one, and nothing else to strip: the file cannot lose
        // the name without growing.
        {"a_short_profile_name", png_corpus::stored_rgb_png(8, 8, {profile_named("P3")}), false, result_ok},
        // libpng reads no profile under a name of 80 bytes, Pillow reads it: it can be neither
        // renamed, nor dropped, nor kept with the name.
        {"a_profile_name_libpng_refuses",
         png_corpus::stored_rgb_png(8, 8, {profile_named(std::string(80, 'J')), author}), false, result_failed},
        // "-srgb" converted the pixels; the old ones without their gamma would show other colours.
        {"pixels_converted_to_srgb", png_corpus::stored_rgb_png(8, 8, {gamma_1, author}), true, result_failed},
        // Frame data written twice, number and all: a copy of the frames would keep a file viewers
        // refuse, so the file fails and stays, never stripped with the repeat kept.
        {"an_animation_whose_frame_data_repeats", animation({author}, {}, {later_frame_data()}), false, result_failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const strip_outcome out = strip(c.input, c.to_srgb);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.after, c.input);
    }
    // Pixels that are sRGB already need no conversion: the file is stripped.
    const bytes srgb = png_corpus::stored_rgb_png(8, 8, {chunk("sRGB", {0}), author});
    const strip_outcome out = strip(srgb, true);
    EXPECT_EQ(out.error, result_ok);
    EXPECT_EQ(out.after, png_corpus::stored_rgb_png(8, 8));
}

// A 1-bit grey picture, half of it white, with `chunks` in front of its image data, in stored
// blocks.
bytes one_bit_grey(const std::vector<bytes>& chunks) {
    bytes rows;
    for (std::uint32_t y = 0; y < 16; ++y) {
        rows.insert(rows.end(), {0, 0xF0, 0x0F, y < 8 ? std::uint8_t{0xFF} : std::uint8_t{0x3C}});
    }
    std::vector<bytes> all = {png_builder::ihdr(24, 16, 1, 0)};
    all.insert(all.end(), chunks.begin(), chunks.end());
    all.insert(all.end(), {chunk("IDAT", png_corpus::stored_zlib(rows)), chunk("IEND", {})});
    return png_builder::png(all);
}

// A colour key beyond the bit depth matches no pixel for some viewers, and pixels of their own
// for others (Pillow shows the white of a 1-bit file transparent under a key of 255): a still
// stays as it is, as an animation does on both of its routes. Under "-strip" its metadata goes
// all the same, the key and every image byte as they were; its text never stays under "-strip"
// with success.
TEST(png_strip_fallback, a_file_kept_for_its_colour_key_is_stripped) {
    const bytes key_beyond_8_bits = chunk("tRNS", {0x01, 0x2C});
    const bytes key_beyond_1_bit = chunk("tRNS", {0x00, 0xFF});
    struct row {
        const char* name;
        bytes input;
        bytes stripped;
    };
    const row rows[] = {
        {"still_1_bit_grey_keyed_255", one_bit_grey({key_beyond_1_bit, author}), one_bit_grey({key_beyond_1_bit})},
        {"animation_8_bit_grey_keyed_300", animation({key_beyond_8_bits, author}, {comment}),
         animation({key_beyond_8_bits}, {})},
    };
    for (const row& r : rows) {
        for (bool lossless : {false, true}) {
            for (std::uint8_t level : {strip_default, strip_all}) {
                SCOPED_TRACE(std::string(r.name) + " " + std::to_string(lossless) + " " + std::to_string(level));
                test_support::temp_folder folder;
                const std::string path = folder / "keyed.png";
                test_support::write_file(path, r.input);
                image_context ctx = context_for(r.input, level, lossless);
                optimize_png(path.c_str(), &ctx);
                EXPECT_EQ(ctx.error, result_ok);
                EXPECT_EQ(test_support::read_file(path), level == strip_all ? r.stripped : r.input);
            }
        }
    }
}

}  // namespace
