// Which chunk decides how a viewer shows a PNG's pixels, whether that is sRGB, and what a
// conversion to sRGB starts from: code points before a profile before the sRGB intent before
// gamma and chromaticities; unconvertible descriptions are never judged sRGB (so "-strip" keeps
// them) and never converted from, and a chunk of a length no decoder reads describes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/png/chunks/png_colour_space.h"
#include "tests/core/png_corpus.h"
#include "tests/lodepng/png_builder.h"

namespace {

using png_builder::bytes;
using png_builder::chunk;

// A small RGB file with `before` between IHDR and IDAT and `after` after it.
bytes file_with(const std::vector<bytes>& before, const std::vector<bytes>& after = {}) {
    return png_corpus::stored_rgb_png(4, 4, before, after);
}

struct space_row {
    const char* name;
    bytes file;
    bool shown_as_srgb;
    bool has_source;  // a conversion to sRGB can start from it
};

TEST(core_png_colour_space, the_deciding_chunk_says_whether_the_colours_are_srgb) {
    const bytes p3 = png_corpus::iccp_chunk(png_corpus::rgb_profile(png_corpus::display_p3_primaries, 0));
    using png_corpus::chrm_chunk;
    using png_corpus::primaries;
    const bytes srgb_chrm = chrm_chunk(png_corpus::srgb_primaries);
    const bytes gamma_1 = png_corpus::gama_chunk(100000);
    const space_row rows[] = {
        {"no_description", file_with({}), true, false},
        {"srgb_intent", file_with({chunk("sRGB", {0})}), true, false},
        {"srgb_profile", file_with({png_corpus::iccp_chunk(png_corpus::srgb_profile())}), true, true},
        {"display_p3_profile", file_with({p3}), false, true},
        {"gamma_1", file_with({gamma_1}), false, true},
        // A pure power of 2.2 is 3 to 7 levels off sRGB's curve in the darks.
        {"gamma_22", file_with({png_corpus::gama_chunk(45455)}), false, true},
        // Chromaticities without gamma decode with sRGB's curve.
        {"srgb_chromaticities_alone", file_with({srgb_chrm}), true, true},
        {"srgb_code_points", file_with({chunk("cICP", {1, 13, 0, 1})}), true, true},
        {"display_p3_code_points", file_with({chunk("cICP", {12, 13, 0, 1})}), false, true},
        // The sRGB intent overrides gamma and chromaticities; a profile overrides the intent;
        // code points override everything.
        {"srgb_intent_over_gamma_1", file_with({gamma_1, chunk("sRGB", {0})}), true, false},
        {"profile_over_srgb_intent", file_with({chunk("sRGB", {0}), p3}), false, true},
        {"srgb_code_points_over_a_profile", file_with({p3, chunk("cICP", {1, 13, 0, 1})}), true, true},
        {"hdr_code_points_over_a_profile", file_with({p3, chunk("cICP", {9, 16, 0, 1})}), false, false},
        // Colour chunks after the image data describe nothing.
        {"gamma_after_the_data", file_with({}, {gamma_1}), true, false},
        // What cannot be read or converted is never taken for sRGB.
        {"hlg_code_points", file_with({chunk("cICP", {9, 18, 0, 1})}), false, false},
        {"narrow_range_code_points", file_with({chunk("cICP", {1, 13, 0, 0})}), false, false},
        {"ycbcr_code_points", file_with({chunk("cICP", {1, 13, 1, 1})}), false, false},
        {"unknown_primaries", file_with({chunk("cICP", {3, 13, 0, 1})}), false, false},
        {"gamma_0", file_with({png_corpus::gama_chunk(0)}), false, false},
        {"chromaticities_on_the_x_axis", file_with({chrm_chunk(primaries{0.3127, 0, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06})}),
         false, false},
        {"chromaticities_outside_the_diagram",
         file_with({chrm_chunk(primaries{0.3127, 0.3290, 40000, 0.33, 0.30, 0.60, 0.15, 0.06})}), false, false},
        {"primaries_that_span_nothing",
         file_with({chrm_chunk(primaries{0.3127, 0.3290, 0.30, 0.60, 0.30, 0.60, 0.30, 0.60})}), false, false},
        {"unreadable_profile", file_with({png_corpus::iccp_chunk(bytes(200, 7))}), false, true},
        // A chunk of a length no decoder reads describes nothing: the pixels show as sRGB. So
        // does a profile chunk with no stream behind its name, or no zero to end one.
        {"short_code_points", file_with({chunk("cICP", {1, 13, 0})}), true, false},
        {"short_gamma", file_with({chunk("gAMA", {0, 1, 0x86})}), true, false},
        {"short_gamma_then_gamma_1", file_with({chunk("gAMA", {0, 1, 0x86}), gamma_1}), false, true},
        {"empty_srgb_intent_over_gamma_1", file_with({chunk("sRGB", {}), gamma_1}), false, true},
        {"profile_without_a_stream", file_with({chunk("iCCP", {'I', 'C', 'C', 0, 0})}), true, false},
        {"profile_without_a_name_end", file_with({chunk("iCCP", bytes(40, 'x'))}), true, false},
    };
    for (const space_row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(colours_shown_as_srgb(row.file), row.shown_as_srgb);
        EXPECT_EQ(source_colour_profile(row.file).has_value(), row.has_source);
    }
}

TEST(core_png_colour_space, both_names_of_the_hdr_chunks_describe_colours) {
    for (const char* type : {"mDCV", "cLLI", "mDCv", "cLLi", "cICP", "gAMA", "cHRM", "sRGB"}) {
        const bytes whole = chunk(type, {0});
        png_chunk c{whole.data(), 0, 1, {}};
        std::copy(type, type + 5, c.type);
        EXPECT_TRUE(describes_colours(c)) << type;
        EXPECT_EQ(describes_other_space(c), std::string(type) != "sRGB") << type;
    }
    for (const char* type : {"iCCP", "bKGD", "tEXt", "mdcv"}) {
        const bytes whole = chunk(type, {0});
        png_chunk c{whole.data(), 0, 1, {}};
        std::copy(type, type + 5, c.type);
        EXPECT_FALSE(describes_colours(c)) << type;
    }
}

}  // namespace
