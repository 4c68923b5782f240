#include "core/jpg/jpeg_strip_fallback.h"

#include <optional>
#include <vector>

#include "core/jpg/exif_orientation.h"
#include "core/jpg/jpeg_constants.h"
#include "core/jpg/jpeg_file.h"
#include "core/jpg/jpeg_layout.h"
#include "core/jpg/jpeg_markers.h"
#include "core/jpg/jpeg_pixel_reader.h"
#include "core/jpg/jpeg_srgb.h"
#include "platform/platform.h"

namespace {

using namespace jpeg_format;

// What a decoder makes of a file's header: the stripped file must read the same.
struct header_reading {
    std::uint32_t width;
    std::uint32_t height;
    frame_components frame;
    J_COLOR_SPACE colour_space;

    bool operator==(const header_reading&) const = default;
};

std::optional<header_reading> read_header(const std::vector<std::uint8_t>& file, std::vector<jpeg_segment>* segments) {
    jpeg_pixel_reader reader(file.data(), file.size());
    if (!reader.read_header(segments != nullptr)) return std::nullopt;
    if (segments != nullptr) *segments = reader.saved_segments();
    return header_reading {reader.header_width(), reader.header_height(), reader.components(), reader.colour_space()};
}

// What the level keeps of the source's own segments: with what decides the colours shown.
marker_policy stripping_policy(const header_reading& header, const std::vector<jpeg_segment>& segments) {
    std::vector<std::uint8_t> profile;
    const bool profile_decides = read_icc_profile(segments, profile) && !profile_shows_as_srgb(profile);
    const bool transform_decides = header.colour_space != JCS_YCbCr && header.colour_space != JCS_GRAYSCALE;
    std::vector<marker_segment> walk;
    for (const jpeg_segment& s : segments) walk.push_back({s.code, s.data.data(), s.data.size()});
    return keeping_colour_coding(marker_policy {strip_all, false, profile_decides, transform_decides}, walk,
                                 header.frame, header.colour_space);
}

void append_segment(std::vector<std::uint8_t>& out, int code, const std::uint8_t* data, std::size_t length) {
    const std::size_t field = length + 2;
    out.insert(out.end(), {0xFF, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(field >> 8),
                           static_cast<std::uint8_t>(field & 0xFF)});
    out.insert(out.end(), data, data + length);
}

// The source from its start to its end of image with the dropped segments left out. The first
// Exif segment, which viewers take the orientation from, becomes one that holds the orientation
// alone, in its place; every other part goes over as it is.
std::vector<std::uint8_t> stripped_copy(const std::vector<std::uint8_t>& source, const jpeg_layout& layout,
                                        const marker_policy& policy) {
    std::vector<std::uint8_t> out;
    out.reserve(layout.image_end);
    bool exif_seen = false;
    for (const jpeg_part& part : layout.parts) {
        const std::uint8_t* data = source.data() + part.data_offset;
        if (part.code == marker_app1 && !exif_seen && is_exif_segment(data, part.data_length)) {
            exif_seen = true;
            const std::uint8_t orientation = exif_orientation(data, part.data_length);
            if (orientation >= exif_tiff::first_turning_orientation) {
                const orientation_exif alone = orientation_exif_segment(orientation);
                append_segment(out, marker_app1, alone.data(), alone.size());
            }
            continue;
        }
        if (is_metadata_code(part.code) && !marker_kept(part.code, data, part.data_length, policy)) continue;
        out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(part.offset),
                   source.begin() + static_cast<std::ptrdiff_t>(part.offset + part.length));
    }
    return out;
}

enum class strip_outcome : std::uint8_t {
    nothing_to_strip,  // the file already is what the level makes of it
    stripped,
    impossible,  // its layout cannot be walked, or the stripped file would not do
};

strip_outcome strip_copy(const std::vector<std::uint8_t>& source, std::vector<std::uint8_t>& stripped) {
    jpeg_layout layout;
    if (!read_jpeg_layout(source.data(), source.size(), layout)) return strip_outcome::impossible;
    std::vector<jpeg_segment> segments;
    const std::optional<header_reading> before = read_header(source, &segments);
    if (!before) return strip_outcome::impossible;
    stripped = stripped_copy(source, layout, stripping_policy(*before, segments));
    if (stripped == source) return strip_outcome::nothing_to_strip;
    // Only segments that hold no pixels went, so anything but the same header reading (a
    // decoder that took the colour coding from a dropped segment) would change the picture.
    if (stripped.size() >= source.size() || read_header(stripped, nullptr) != before) return strip_outcome::impossible;
    return strip_outcome::stripped;
}

std::uint8_t fail(image_context* ctx) {
    ctx->error = result_failed;
    return ctx->error;
}

}  // namespace

std::uint8_t strip_source_segments(const char* path, image_context* ctx) {
    std::vector<std::uint8_t> source;
    if (!read_whole_file(path, source)) return fail(ctx);
    std::vector<std::uint8_t> stripped;
    const strip_outcome outcome = strip_copy(source, stripped);
    if (outcome == strip_outcome::nothing_to_strip) return ctx->error;
    if (outcome == strip_outcome::impossible) return fail(ctx);
    if (platform::replace_file(path, stripped.data(), stripped.size()) != platform::write_status::ok) return fail(ctx);
    ctx->output_size = static_cast<std::uint32_t>(stripped.size());
    return ctx->error;
}

std::optional<std::size_t> stripped_source_size(const std::vector<std::uint8_t>& source) {
    std::vector<std::uint8_t> stripped;
    if (strip_copy(source, stripped) != strip_outcome::stripped) return std::nullopt;
    return stripped.size();
}
