/*
 * Reassembles an ICC profile from APP2 chunks and uses it to turn decoded RGB or inverted-CMYK
 * pixels into sRGB in place. The converter checks the buffer and reads the profile before touching
 * the context. The decompressor overload copies the library's saved APP2 markers into segments and
 * hands them to the segment-list reader.
 */
#include "core/jpg/jpeg_srgb.h"

#include <array>
#include <cstring>

#include "core/jpg/jpeg_constants.h"

namespace {

using namespace jpeg_format;

constexpr std::uint8_t rgb_channels = 3;
constexpr std::uint8_t cmyk_channels = 4;

struct icc_chunk {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
};

// A chunk must hold at least icc_chunk_header_length bytes, the point where its payload begins; a
// chunk with an empty payload still passes here.
bool is_icc_chunk(const jpeg_segment& s) {
    return s.code == marker_app2 && s.data.size() > icc_chunk_header_length - 1 &&
           std::memcmp(s.data.data(), icc_signature, icc_header_length) == 0;
}

}  // namespace

bool read_icc_profile(const std::vector<jpeg_segment>& segments, std::vector<std::uint8_t>& profile) {
    profile.clear();
    std::array<icc_chunk, max_icc_chunks> chunks {};
    unsigned count = 0;
    for (const jpeg_segment& s : segments) {
        if (!is_icc_chunk(s)) continue;
        // The first chunk fixes the expected count. A count of zero puts every sequence out of
        // range, so it fails the next check. Chunks are slotted by sequence, so file order does
        // not matter: sequence 2 seen before 1 still lands at index 1.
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
    // The profile was cleared on entry and is filled only below, so every false return leaves it
    // empty.
    if (total == 0) return false;
    profile.reserve(total);
    for (unsigned i = 0; i < count; ++i) profile.insert(profile.end(), chunks[i].data, chunks[i].data + chunks[i].length);
    return true;
}

bool convert_jpeg_to_srgb(const std::vector<jpeg_segment>& segments, std::span<std::uint8_t> pixels,
                          image_context& ctx) {
    if (ctx.channels != rgb_channels && ctx.channels != cmyk_channels) return false;
    // Integer division counts whole pixels: 4 channels and 10 bytes give 2, short of a pixel_count
    // of 3.
    if (pixels.size() / ctx.channels < ctx.pixel_count) return false;
    std::vector<std::uint8_t> profile;
    if (!read_icc_profile(segments, profile)) return false;
    const packed_source layout = ctx.channels == cmyk_channels ? packed_source::inverted_cmyk : packed_source::rgb;
    if (!transform_packed_to_srgb(profile, layout, pixels, ctx.pixel_count)) return false;
    // Reached only after the transform succeeds, so a failure leaves ctx untouched.
    ctx.keep_icc = false;
    ctx.channels = rgb_channels;
    return true;
}

bool read_icc_profile(j_decompress_ptr decompressor, std::vector<std::uint8_t>& profile) {
    std::vector<jpeg_segment> chunks;
    for (jpeg_saved_marker_ptr m = decompressor->marker_list; m != nullptr; m = m->next) {
        if (m->marker == marker_app2) chunks.push_back({m->marker, std::vector<std::uint8_t>(m->data, m->data + m->data_length)});
    }
    return read_icc_profile(chunks, profile);
}
