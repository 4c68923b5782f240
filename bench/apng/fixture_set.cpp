// Writes the animations of the APNG tests and benchmarks into a folder, so that the engine's
// outputs can be compared byte for byte across a change that must not alter them:
//
//   apng_fixture_set FOLDER
//
// The crafted animations of the lossless tests (every colour type, dispose and blend op, keys,
// translucent palettes), the sprite sheets of Debian's gnome-icon-theme (once and four times
// over), the moving sprite and the two photograph-like animations of the benchmarks, and
// versions of some of them carrying metadata (text, Exif, physical size, time, a private chunk,
// text after the last frame) or a colour profile, so that every strip level and "-srgb" have
// something to do. Little CMS stamps the profiles with the time they were made, so write the set
// once and run every engine to compare over that same folder.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/apng/apng_lossless_fixtures.h"
#include "tests/apng/apng_test_support.h"
#include "tests/core/png_corpus.h"
#include "tests/support/file_bytes.h"

namespace {

using apng_test::bytes;
using apng_test::png_chunk;
using apng_lossless::with_chunks_before;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

bytes with_metadata(const bytes& file) {
    bytes title = text("Title");
    title.push_back(0);
    const bytes name = text("fixture");
    title.insert(title.end(), name.begin(), name.end());
    // Little-endian Exif with Orientation 6 alone.
    const bytes exif = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    const bytes before = with_chunks_before(
        file, "fcTL",
        {png_chunk("tEXt", title), png_chunk("eXIf", exif), png_chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}),
         png_chunk("tIME", {7, 234, 12, 15, 1, 2, 3}), png_chunk("prVt", {1, 2, 3, 4})});
    bytes software = text("Software");
    software.push_back(0);
    software.push_back('x');
    return with_chunks_before(before, "IEND", {png_chunk("tEXt", software)});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: apng_fixture_set FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    std::size_t written = 0;
    const auto add = [&](const std::string& name, const bytes& file) {
        test_support::write_file(folder / (name + ".png"), file);
        ++written;
    };
    const bytes linear_profile = png_corpus::iccp_chunk(png_corpus::linear_rgb_profile());
    const bytes srgb_profile = png_corpus::iccp_chunk(png_corpus::srgb_profile());
    for (const auto& a : apng_lossless::crafted_animations()) {
        add(a.name, a.file);
        add(a.name + "-metadata", with_metadata(a.file));
        add(a.name + "-linear_profile", apng_lossless::with_chunks_after_header(a.file, {linear_profile}));
        add(a.name + "-srgb_profile", apng_lossless::with_chunks_after_header(a.file, {srgb_profile}));
    }
    for (const auto& a : apng_lossless::sprite_sheet_animations()) {
        add(a.name, a.file);
        add(a.name + "-metadata", with_metadata(a.file));
    }
    for (const auto& a : apng_lossless::sprite_sheet_animations(4)) add(a.name + "-x4", a.file);
    add("moving_sprite", apng_lossless::moving_sprite_animation(256, 256, 50));
    add("photo_still", apng_lossless::photo_animation(false));
    add("photo_pan", apng_lossless::photo_animation(true));
    add("photo_still-linear_profile",
        apng_lossless::with_chunks_after_header(apng_lossless::photo_animation(false), {linear_profile}));
    add("grey_in_rgb", apng_lossless::grey_in_rgb_animation());
    add("grey_in_rgb-linear_profile", apng_lossless::with_chunks_after_header(apng_lossless::grey_in_rgb_animation(), {linear_profile}));
    std::printf("%zu animations in %s\n", written, folder.c_str());
    return 0;
}
