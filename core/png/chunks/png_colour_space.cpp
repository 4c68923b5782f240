#include "core/png/chunks/png_colour_space.h"

#include <array>

#include "core/pixels/srgb_transform.h"
#include "core/png/chunks/png_icc.h"
#include "lodepng/byte_order.h"

namespace {

// gAMA and cHRM store their values times 100,000.
constexpr double fixed_point_scale = 100000.0;
// The data lengths PNG gives the colour chunks.
constexpr std::uint32_t srgb_bytes = 1;
constexpr std::uint32_t gama_bytes = 4;
constexpr std::uint32_t chrm_bytes = 32;
constexpr std::uint32_t cicp_bytes = 4;
constexpr std::uint32_t mastering_display_bytes = 24;
constexpr std::uint32_t light_levels_bytes = 8;
// Gamma values outside this range are errors that decoders ignore rather than apply (1/6250 to
// 6250 as an exponent); a profile built from one would only mislead.
constexpr std::uint32_t min_gamma = 16;
constexpr std::uint32_t max_gamma = 625000000;

constexpr chromaticity d65{0.3127, 0.3290};
constexpr chromaticity illuminant_c{0.310, 0.316};
constexpr chromaticity dci_white{0.314, 0.351};
// sRGB shares the primaries and white of BT.709; a file that names no chromaticities has them.
constexpr rgb_primaries bt709{d65, {0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
// The sRGB curve; a file that gives chromaticities but no gamma is decoded with it.
constexpr tone_curve srgb_curve{2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};

// cICP code points (ITU-T H.273) of the colour spaces a conversion can start from: the primaries,
// and the transfer functions that map samples to display light in the standard dynamic range.
// Every other code (HDR transfers such as PQ and HLG, reserved or unspecified values) leaves the
// file's colours as they are.
struct primaries_code {
    std::uint8_t code;
    rgb_primaries primaries;
};
constexpr primaries_code primaries_codes[] = {
    {1, bt709},                                                          // BT.709, sRGB
    {4, {illuminant_c, {0.67, 0.33}, {0.21, 0.71}, {0.14, 0.08}}},        // BT.470 System M
    {5, {d65, {0.64, 0.33}, {0.29, 0.60}, {0.15, 0.06}}},                 // BT.470 System B, G; BT.601 625
    {6, {d65, {0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}}},           // SMPTE 170M, BT.601 525
    {7, {d65, {0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}}},           // SMPTE 240M
    {8, {illuminant_c, {0.681, 0.319}, {0.243, 0.692}, {0.145, 0.049}}},  // generic film
    {9, {d65, {0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}}},           // BT.2020, BT.2100
    {11, {dci_white, {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}}},    // DCI-P3
    {12, {d65, {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}}},          // Display P3
    {22, {d65, {0.630, 0.340}, {0.295, 0.605}, {0.155, 0.077}}},          // EBU 3213
};

// Video transfers give the camera's encoding; viewers decode them by its inverse, as here.
constexpr tone_curve bt709_curve{1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
struct transfer_code {
    std::uint8_t code;
    tone_curve curve;
};
constexpr transfer_code transfer_codes[] = {
    {1, bt709_curve},                                                  // BT.709
    {4, {2.2, 1, 0, 0, 0}},                                            // gamma 2.2
    {5, {2.8, 1, 0, 0, 0}},                                            // gamma 2.8
    {6, bt709_curve},                                                  // BT.601
    {7, {1 / 0.45, 1 / 1.1115, 0.1115 / 1.1115, 1 / 4.0, 0.0913}},     // SMPTE 240M
    {8, {1, 1, 0, 0, 0}},                                              // linear
    {13, srgb_curve},                                                  // sRGB
    {14, bt709_curve},                                                 // BT.2020, 10 bits
    {15, bt709_curve},                                                 // BT.2020, 12 bits
};
// Transfers to the light of an HDR display (PQ, HLG): no profile of the standard dynamic range
// takes their samples to sRGB.
constexpr std::uint8_t pq_transfer = 16;
constexpr std::uint8_t hlg_transfer = 18;
// PNG holds RGB samples: only the identity matrix, in full range, describes them.
constexpr std::uint8_t identity_matrix = 0;
constexpr std::uint8_t full_range = 1;

template <typename Row, std::size_t N>
const Row* find_code(const Row (&table)[N], std::uint8_t code) {
    for (const Row& row : table) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

std::optional<std::vector<unsigned char>> profile_of_code_points(const png_chunk& cicp) {
    if (cicp.length != cicp_bytes) return std::nullopt;
    const unsigned char* d = cicp.data();
    if (d[2] != identity_matrix || d[3] != full_range) return std::nullopt;
    const primaries_code* primaries = find_code(primaries_codes, d[0]);
    const transfer_code* transfer = find_code(transfer_codes, d[1]);
    if (primaries == nullptr || transfer == nullptr) return std::nullopt;
    return build_rgb_profile(primaries->primaries, transfer->curve);
}

double fixed_point(const unsigned char* p) { return lodepng::read_be32(p) / fixed_point_scale; }

std::optional<std::vector<unsigned char>> profile_of_gamma(const std::optional<png_chunk>& gama,
                                                           const std::optional<png_chunk>& chrm) {
    tone_curve curve = srgb_curve;
    if (gama) {
        if (gama->length != gama_bytes) return std::nullopt;
        const std::uint32_t value = lodepng::read_be32(gama->data());
        if (value < min_gamma || value > max_gamma) return std::nullopt;
        // gAMA gives the exponent that encoded the samples; decoding raises them to its inverse.
        curve = {fixed_point_scale / value, 1, 0, 0, 0};
    }
    rgb_primaries primaries = bt709;
    if (chrm) {
        if (chrm->length != chrm_bytes) return std::nullopt;
        const unsigned char* d = chrm->data();
        chromaticity* order[] = {&primaries.white, &primaries.red, &primaries.green, &primaries.blue};
        for (std::size_t i = 0; i < std::size(order); ++i) {
            *order[i] = {fixed_point(d + 8 * i), fixed_point(d + 8 * i + 4)};
        }
    }
    return build_rgb_profile(primaries, curve);
}

bool hdr_code_points(const png_chunk& cicp) {
    if (cicp.length != cicp_bytes) return false;
    const std::uint8_t transfer = cicp.data()[1];
    return transfer == pq_transfer || transfer == hlg_transfer;
}

// How a viewer that knows every chunk takes the colours: sRGB, a profile, or neither (the
// deciding chunk cannot be read or converted).
struct viewer_space {
    bool srgb = false;
    std::optional<std::vector<unsigned char>> profile;
    bool iccp = false;  // the file has a profile chunk, deciding or not
    bool hdr = false;   // HDR code points decide: shown otherwise than sRGB, and not convertible
};

viewer_space space_of(std::span<const unsigned char> file) {
    std::optional<png_chunk> cicp, gama, chrm;
    bool iccp = false;
    bool srgb_intent = false;
    const colour_chunks_read read(file);
    walk_png_chunks(file, [&](const png_chunk& c) {
        if (!read.used(c)) return true;
        if (c.is("cICP")) cicp = c;
        if (c.is("gAMA")) gama = c;
        if (c.is("cHRM")) chrm = c;
        if (c.is("iCCP")) iccp = true;
        if (c.is("sRGB")) srgb_intent = true;
        return !c.is("IDAT");
    });
    if (cicp) return {false, profile_of_code_points(*cicp), iccp, hdr_code_points(*cicp)};
    if (iccp) return {false, read_icc_profile(file), iccp};
    if (srgb_intent) return {true, std::nullopt, iccp};
    if (gama || chrm) return {false, profile_of_gamma(gama, chrm), iccp};
    return {true, std::nullopt, iccp};
}

// The colour chunk types with the one data length each may have; the form of a profile is judged
// apart, and the significant bits have a length per colour type, which their translation checks.
// Indexes `colour_chunks_read::read_at_`.
struct colour_chunk_type {
    const char* letters;
    std::optional<std::uint32_t> length;
};
constexpr colour_chunk_type colour_chunk_types[] = {
    {"iCCP", std::nullopt},
    {"sRGB", srgb_bytes},
    {"gAMA", gama_bytes},
    {"cHRM", chrm_bytes},
    {"cICP", cicp_bytes},
    {"mDCV", mastering_display_bytes},
    {"cLLI", light_levels_bytes},
    {"mDCv", mastering_display_bytes},
    {"cLLi", light_levels_bytes},
    {"sBIT", std::nullopt},
};
constexpr std::size_t profile_type = 0;

std::optional<std::size_t> colour_type_index(const png_chunk& c) {
    for (std::size_t i = 0; i < std::size(colour_chunk_types); ++i) {
        if (c.is(colour_chunk_types[i].letters)) return i;
    }
    return std::nullopt;
}

// A chunk of another length, or a profile chunk that holds no profile, is one no decoder reads
// (libpng calls it invalid, Pillow cannot open some of them): it describes nothing, and in a new
// file it would make the file one that checkers refuse.
bool of_a_form_decoders_read(const png_chunk& c, std::size_t type) {
    if (type == profile_type) return profile_form_of(c) != profile_form::unreadable;
    const std::optional<std::uint32_t> length = colour_chunk_types[type].length;
    return !length || c.length == *length;
}

}  // namespace

colour_chunks_read::colour_chunks_read(std::span<const unsigned char> file) {
    static_assert(std::size(colour_chunk_types) == types);
    walk_png_chunks(file, [&](const png_chunk& c) {
        if (c.is("PLTE") || c.is("IDAT")) return false;
        const std::optional<std::size_t> type = colour_type_index(c);
        // libpng keeps the first of each, but lets a later profile replace an earlier one; it
        // passes over one it cannot read, which takes no one's place.
        if (!type || !of_a_form_decoders_read(c, *type)) return true;
        if (!read_at_[*type] || *type == profile_type) read_at_[*type] = c.offset;
        return true;
    });
}

bool colour_chunks_read::used(const png_chunk& c) const {
    const std::optional<std::size_t> type = colour_type_index(c);
    return !type || read_at_[*type] == c.offset;
}

bool describes_colours(const png_chunk& c) {
    return c.is("sRGB") || describes_other_space(c);
}

bool describes_other_space(const png_chunk& c) {
    return c.is("gAMA") || c.is("cHRM") || c.is("cICP") || c.is("mDCV") || c.is("cLLI") || c.is("mDCv") ||
           c.is("cLLi");
}

bool colours_shown_as_srgb(std::span<const unsigned char> file) {
    const viewer_space space = space_of(file);
    return space.srgb || (space.profile && profile_shows_as_srgb(*space.profile));
}

bool colours_beyond_conversion(std::span<const unsigned char> file) { return space_of(file).hdr; }

std::optional<std::vector<unsigned char>> source_colour_profile(std::span<const unsigned char> file) {
    return space_of(file).profile;
}

namespace {

// Grey and grey with alpha: the colour types whose profile, when they have one, is a grey one.
constexpr std::uint8_t ihdr_colour_type_at = 9;
constexpr std::uint8_t png_grey = 0;
constexpr std::uint8_t png_grey_alpha = 4;

bool grey_colour_type(std::span<const unsigned char> file) {
    bool grey = false;
    walk_png_chunks(file, [&](const png_chunk& c) {
        if (c.is("IHDR") && c.length > ihdr_colour_type_at) {
            const std::uint8_t type = c.data()[ihdr_colour_type_at];
            grey = type == png_grey || type == png_grey_alpha;
        }
        return false;
    });
    return grey;
}

bool transform_to_srgb(std::span<const unsigned char> file, const std::vector<unsigned char>& profile,
                       std::span<unsigned char> pixels, std::uint32_t pixel_count) {
    if (transform_rgba_to_srgb(profile, pixels, pixel_count)) return true;
    // A grey file's profile is a grey one: viewers apply it to the grey levels (and ignore one
    // on a file of colours, which is left alone here as well).
    return grey_colour_type(file) && transform_grey_rgba_to_srgb(profile, pixels, pixel_count);
}

}  // namespace

void convert_icc_to_srgb(std::span<const unsigned char> file, std::span<unsigned char> pixels, image_context* ctx) {
    const viewer_space space = space_of(file);
    if (space.profile && transform_to_srgb(file, *space.profile, pixels, ctx->pixel_count)) {
        ctx->keep_icc = false;
        return;
    }
    // Nothing was converted: dropping the description now would change the colours shown.
    ctx->to_srgb = false;
    ctx->keep_icc = space.iccp && ctx->strip_level != strip_all;
    // Colours that a viewer shows otherwise than sRGB stay so: "-srgb" was not done. A
    // description viewers cannot apply either (malformed, of no known space) shows them as sRGB.
    ctx->colours_not_srgb = space.hdr;
}
