#include "core/jpg/jpeg_markers.h"

#include <cstring>

#include "core/jpg/exif_orientation.h"
#include "core/jpg/jpeg_constants.h"
#include "core/jpg/jpeg_trailer_index.h"

namespace {

using namespace jpeg_format;

constexpr std::uint8_t strip_keep_all = 0;
constexpr std::uint8_t strip_default = 1;

bool is_icc_chunk(const std::uint8_t* data, std::size_t length) {
    return length > icc_header_length && std::memcmp(data, icc_signature_start, sizeof(icc_signature_start)) == 0;
}

}  // namespace

bool is_exif_segment(const std::uint8_t* data, std::size_t length) {
    return length > exif_signature_length && std::memcmp(data, exif_signature, exif_signature_length) == 0;
}

bool is_mpf_segment(const std::uint8_t* data, std::size_t length) {
    return length >= sizeof(mpf_signature) && std::memcmp(data, mpf_signature, sizeof(mpf_signature)) == 0;
}

bool marker_kept(int code, const std::uint8_t* data, std::size_t length, const marker_policy& policy) {
    if (policy.strip_level == strip_keep_all) return true;
    // The Adobe segment says how the components are coded; without it an RGB-coded file would
    // be decoded as YCbCr, so it is never dropped where it decides the colours.
    if (code == marker_app14) return policy.strip_level == strip_default || policy.keep_colour_transform;
    // So does the JFIF header, where it is what says YCbCr.
    if (code == marker_app0 && policy.keep_jfif && is_jfif_header(data, length)) return true;
    if (code == marker_app2) {
        if (policy.keep_icc && is_icc_chunk(data, length)) return true;
        if (policy.strip_level != strip_default) return false;
        // The index of the images behind this one goes wherever they go.
        return is_mpf_segment(data, length) || (policy.keep_trailer_index && is_gain_map_metadata(data, length));
    }
    if (policy.strip_level != strip_default) return false;
    if (code == marker_app1) {
        if (is_exif_segment(data, length)) return policy.keep_exif && exif_orientation(data, length) != 0;
        if (!policy.keep_trailer_index) return false;
        return xmp_names_trailing_data(data, length) ||
               (policy.keep_xmp_extension && is_extended_xmp_segment(data, length));
    }
    return false;
}

bool marker_selection::kept(int code, const std::uint8_t* data, std::size_t length) {
    if (code == marker_app1 && is_exif_segment(data, length)) {
        const bool first = !exif_seen_;
        exif_seen_ = true;
        if (!first && policy_.strip_level != strip_keep_all) return false;
    }
    return marker_kept(code, data, length, policy_);
}

namespace {

// The coding a decoder reads the output in when it carries what `policy` keeps of `segments`.
J_COLOR_SPACE coding_kept(const marker_policy& policy, std::span<const marker_segment> segments,
                          const frame_components& frame) {
    marker_selection selection(policy);
    colour_coding_signals kept;
    for (const marker_segment& s : segments) {
        if (selection.kept(s.code, s.data, s.length)) kept.note(s.code, s.data, s.length);
    }
    return colour_coding_read(frame, kept);
}

}  // namespace

marker_policy keeping_colour_coding(marker_policy policy, std::span<const marker_segment> segments,
                                    const frame_components& frame, J_COLOR_SPACE coding) {
    if (coding_kept(policy, segments, frame) == coding) return policy;
    // A source with a JFIF header is read as YCbCr whatever else it says: the header alone
    // restores that reading. A source without one was read by its Adobe segment, if any (its
    // numbers go along anyway), and keeping every Adobe segment keeps the one that counted.
    policy.keep_jfif = true;
    if (coding_kept(policy, segments, frame) == coding) return policy;
    policy.keep_colour_transform = true;
    return policy;
}
