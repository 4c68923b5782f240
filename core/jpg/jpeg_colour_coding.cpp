#include "core/jpg/jpeg_colour_coding.h"

#include <cstring>

#include "core/jpg/jpeg_constants.h"

namespace {

using namespace jpeg_format;

// A decoder takes a JFIF header from its signature, version, density unit and densities on;
// the thumbnail size that follows them is not needed to count.
constexpr std::size_t jfif_header_minimum = 14;
// An Adobe segment counts from its signature to its colour-transform byte.
constexpr std::size_t adobe_segment_minimum = adobe_transform_offset + 1;

// The Adobe colour transform that leaves the components as they are (RGB, CMYK). Decoders read
// every other value as a converting one: YCbCr for three components, YCCK for four.
constexpr std::uint8_t adobe_transform_none = 0;

// The component numbers that say RGB where no segment says anything.
constexpr std::array<int, 3> rgb_ids = {'R', 'G', 'B'};

constexpr int grey_components = 1;
constexpr int colour_components = 3;
constexpr int cmyk_components = 4;

J_COLOR_SPACE three_component_coding(const frame_components& frame, const colour_coding_signals& signals) {
    if (signals.jfif) return JCS_YCbCr;
    if (signals.adobe) return signals.adobe_transform == adobe_transform_none ? JCS_RGB : JCS_YCbCr;
    // Numbers 1, 2, 3 are JFIF's own; any others but 'R', 'G', 'B' are taken as YCbCr too.
    return frame.ids == rgb_ids ? JCS_RGB : JCS_YCbCr;
}

J_COLOR_SPACE four_component_coding(const colour_coding_signals& signals) {
    return !signals.adobe || signals.adobe_transform == adobe_transform_none ? JCS_CMYK : JCS_YCCK;
}

}  // namespace

frame_components frame_components_of(const jpeg_component_info* info, int count) {
    frame_components frame;
    frame.count = count;
    for (std::size_t k = 0; info != nullptr && k < frame.ids.size() && k < static_cast<std::size_t>(count); ++k) {
        frame.ids[k] = info[k].component_id;
    }
    return frame;
}

bool is_jfif_header(const std::uint8_t* data, std::size_t length) {
    return length >= jfif_header_minimum && std::memcmp(data, jfif_signature, sizeof(jfif_signature)) == 0;
}

bool is_adobe_segment(const std::uint8_t* data, std::size_t length) {
    return length >= adobe_segment_minimum && std::memcmp(data, adobe_signature, sizeof(adobe_signature)) == 0;
}

void colour_coding_signals::note(int code, const std::uint8_t* data, std::size_t length) {
    if (code == marker_app0 && is_jfif_header(data, length)) jfif = true;
    if (code == marker_app14 && is_adobe_segment(data, length)) {
        adobe = true;
        adobe_transform = data[adobe_transform_offset];
    }
}

J_COLOR_SPACE colour_coding_read(const frame_components& frame, const colour_coding_signals& signals) {
    switch (frame.count) {
    case grey_components: return JCS_GRAYSCALE;
    case colour_components: return three_component_coding(frame, signals);
    case cmyk_components: return four_component_coding(signals);
    default: return JCS_UNKNOWN;
    }
}
