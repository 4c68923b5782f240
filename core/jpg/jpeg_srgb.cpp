#include "core/jpg/jpeg_srgb.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/icc/icc_profile.h"
#include "core/jpg/jpeg_constants.h"

namespace {

using namespace jpeg_format;

constexpr std::uint8_t rgb_channels = 3;
constexpr std::uint8_t cmyk_channels = 4;

struct icc_chunk {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
};

bool is_icc_chunk(const jpeg_segment& s) {
    return s.code == marker_app2 && s.data.size() > icc_chunk_header_length - 1 &&
           std::memcmp(s.data.data(), icc_signature, icc_header_length) == 0;
}

// Samples of each channel in the colours a profile is tried on: a 6 x 6 x 6 grid over the cube.
constexpr std::uint8_t grid_levels[] = {0, 51, 102, 153, 204, 255};
// Profiles of sRGB differ in how they write its curves: a colour may move by this much.
constexpr int srgb_tolerance = 2;

}  // namespace

bool profile_shows_as_srgb(const std::vector<std::uint8_t>& profile) {
    std::vector<std::uint8_t> grid;
    for (std::uint8_t r : grid_levels) {
        for (std::uint8_t g : grid_levels) {
            for (std::uint8_t b : grid_levels) grid.insert(grid.end(), {r, g, b});
        }
    }
    std::vector<std::uint8_t> shown(grid.size());
    if (!transform_to_srgb(profile, icc_pixels::rgb, grid.data(), shown.data(),
                           static_cast<std::uint32_t>(grid.size() / rgb_channels))) {
        return false;
    }
    for (std::size_t i = 0; i < grid.size(); ++i) {
        if (std::abs(int {shown[i]} - int {grid[i]}) > srgb_tolerance) return false;
    }
    return true;
}

bool read_icc_profile(const std::vector<jpeg_segment>& segments, std::vector<std::uint8_t>& profile) {
    profile.clear();
    std::array<icc_chunk, max_icc_chunks> chunks {};
    unsigned count = 0;
    for (const jpeg_segment& s : segments) {
        if (!is_icc_chunk(s)) continue;
        unsigned sequence = s.data[icc_header_length];
        unsigned chunk_count = s.data[icc_header_length + 1];
        if (count != 0 && chunk_count != count) return false;
        count = chunk_count;
        if (sequence < 1 || sequence > count || chunks[sequence - 1].data != nullptr) return false;
        chunks[sequence - 1] = {s.data.data() + icc_chunk_header_length, s.data.size() - icc_chunk_header_length};
    }
    if (count == 0) return false;
    std::size_t total = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (chunks[i].data == nullptr) return false;
        total += chunks[i].length;
    }
    if (total == 0) return false;
    profile.reserve(total);
    for (unsigned i = 0; i < count; ++i) profile.insert(profile.end(), chunks[i].data, chunks[i].data + chunks[i].length);
    return true;
}

bool read_icc_profile(j_decompress_ptr decompressor, std::vector<std::uint8_t>& profile) {
    std::vector<jpeg_segment> chunks;
    for (jpeg_saved_marker_ptr m = decompressor->marker_list; m != nullptr; m = m->next) {
        if (m->marker == marker_app2) chunks.push_back({m->marker, std::vector<std::uint8_t>(m->data, m->data + m->data_length)});
    }
    return read_icc_profile(chunks, profile);
}

bool convert_jpeg_to_srgb(const std::vector<jpeg_segment>& segments, std::span<std::uint8_t> pixels,
                          image_context& ctx) {
    if (ctx.channels != rgb_channels && ctx.channels != cmyk_channels) return false;
    if (pixels.size() / ctx.channels < ctx.pixel_count) return false;
    std::vector<std::uint8_t> profile;
    if (!read_icc_profile(segments, profile)) return false;
    const icc_pixels layout = ctx.channels == cmyk_channels ? icc_pixels::inverted_cmyk : icc_pixels::rgb;
    if (!transform_to_srgb(profile, layout, pixels.data(), pixels.data(), ctx.pixel_count)) return false;
    ctx.keep_icc = false;
    ctx.channels = rgb_channels;
    return true;
}
