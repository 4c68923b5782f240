#include "core/jpg/jpeg_metadata.h"

#include <md5.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/jpg/exif_orientation.h"
#include "core/jpg/jpeg_constants.h"
#include "core/jpg/jpeg_markers.h"
#include "core/jpg/jpeg_trailer_index.h"

namespace {

using namespace jpeg_format;

constexpr std::uint8_t strip_keep_all = 0;

// Extended XMP portion header: GUID, full length, offset (both big-endian 32-bit).
constexpr std::size_t guid_length = 32;
constexpr std::size_t portion_header_length = guid_length + 8;
// The property of the main packet that names the extended one by its GUID (in the XMP note
// namespace, whatever prefix the writer bound it to).
constexpr std::string_view extended_note_name = ":HasExtendedXMP";

enum class segment_kind : std::uint8_t { exif, xmp, extended_xmp, icc, other };

bool starts_with(const std::uint8_t* data, std::size_t length, const void* prefix, std::size_t prefix_length) {
    return length >= prefix_length && std::memcmp(data, prefix, prefix_length) == 0;
}

// The recognition rules, in their order: Exif, XMP, extended XMP for APP1; ICC for APP2.
segment_kind kind_of(const jpeg_segment& s) {
    const std::uint8_t* d = s.data.data();
    std::size_t n = s.data.size();
    if (s.code == marker_app1) {
        if (n > exif_signature_length && starts_with(d, n, exif_signature, exif_signature_length)) {
            return segment_kind::exif;
        }
        if (n >= xmp_header_length + 1 && starts_with(d, n, xmp_namespace, xmp_header_length)) return segment_kind::xmp;
        if (n >= extended_xmp_header_length + 1 &&
            starts_with(d, n, extended_xmp_namespace, extended_xmp_header_length)) {
            return segment_kind::extended_xmp;
        }
    }
    if (s.code == marker_app2 && n > icc_header_length && starts_with(d, n, icc_signature, icc_header_length)) {
        return segment_kind::icc;
    }
    return segment_kind::other;
}

std::uint32_t read_u32(const std::uint8_t* p) {
    return (std::uint32_t {p[0]} << 24) | (std::uint32_t {p[1]} << 16) | (std::uint32_t {p[2]} << 8) | p[3];
}

// The ICC chunks in sequence order, or nothing when they do not form one profile.
std::optional<std::vector<icc_segment>> gather_icc_chunks(const std::vector<jpeg_segment>& segments) {
    std::vector<icc_segment> chunks;
    std::array<bool, max_icc_chunks> seen {};
    unsigned count = 0;
    unsigned highest = 0;
    for (const jpeg_segment& s : segments) {
        if (s.code != marker_app2 || s.data.size() <= icc_chunk_header_length ||
            !starts_with(s.data.data(), s.data.size(), icc_signature, icc_header_length)) {
            continue;
        }
        unsigned sequence = s.data[icc_header_length];
        unsigned chunk_count = s.data[icc_header_length + 1];
        if (chunk_count == 0 || sequence == 0 || (count != 0 && chunk_count != count) || seen[sequence - 1]) {
            return std::nullopt;
        }
        count = chunk_count;
        seen[sequence - 1] = true;
        highest = std::max(highest, sequence);
        chunks.push_back({s.data.data() + icc_chunk_header_length, s.data.size() - icc_chunk_header_length,
                          static_cast<std::uint8_t>(sequence)});
    }
    if (!chunks.empty() && (chunks.size() != highest || count != highest)) return std::nullopt;
    std::sort(chunks.begin(), chunks.end(), compare_icc_segments);
    return chunks;
}

void append_whole_segment(const jpeg_segment& s, std::string& target) {
    std::size_t length = s.data.size() + 2;
    target.push_back(static_cast<char>(0xFF));
    target.push_back(static_cast<char>(s.code));
    target.push_back(static_cast<char>(length >> 8));
    target.push_back(static_cast<char>(length & 0xFF));
    target.append(reinterpret_cast<const char*>(s.data.data()), s.data.size());
}

// At strip level 1 only an Exif segment with an orientation a viewer must apply goes over.
bool exif_needed(const jpeg_segment& s, const image_context& ctx) {
    return ctx.keep_exif && exif_orientation(s.data.data(), s.data.size()) >= exif_tiff::first_turning_orientation;
}

using metadata_kind = jpeg_encoder::EncoderParam::metadata_kind;
using metadata_place = jpeg_encoder::EncoderParam::metadata_place;

// What the marker walk carries besides the strings.
struct walk_state {
    extended_xmp_state extended;
    bool keep = false;               // the flag that lets the following other segments go over
    // Strip level 1: the data after the image goes along, and with it the XMP packet that names
    // it and that packet's extension (whole, as it was: its portions need no change).
    bool trailer_kept = false;
    bool keep_xmp_extension = false;
    std::size_t extended_seen = 0;   // extended-XMP portions met
    std::size_t extended_taken = 0;  // of them, portions taken into the packet
    // Where each string's segments go among the whole ones: where the source had them, so that
    // the output keeps the source's order (readers look for the Exif segment right behind the
    // start of the image).
    std::vector<metadata_place> placed;

    void place(metadata_kind kind, const jpeg_encoder::EncoderParam& param) {
        for (const metadata_place& p : placed) {
            if (p.kind == kind) return;
        }
        placed.push_back({kind, param.app_markers.size()});
    }
};

// The places in the order met, the strings not met behind everything.
std::array<metadata_place, 3> ordered_places(const std::vector<metadata_place>& placed) {
    std::array<metadata_place, 3> places = jpeg_encoder::EncoderParam::default_places;
    std::size_t next = 0;
    for (const metadata_place& p : placed) places[next++] = p;
    for (const metadata_place& d : jpeg_encoder::EncoderParam::default_places) {
        bool met = false;
        for (const metadata_place& p : placed) met = met || p.kind == d.kind;
        if (!met) places[next++] = d;
    }
    return places;
}

// A segment of a recognised kind that the strings cannot take (a second Exif segment or XMP
// packet) goes over whole when every segment is kept.
void append_or_copy(const jpeg_segment& s, std::size_t skip, metadata_kind kind, std::string& target,
                    jpeg_encoder::EncoderParam& param, walk_state& walk) {
    if (append_metadata(s.data.data() + skip, s.data.size() - skip, target)) {
        walk.place(kind, param);
    } else {
        append_whole_segment(s, param.app_markers);
    }
}

// Strip level 0: every segment goes over (the Adobe segment unless the colours were converted), the recognised kinds into their strings (the ICC
// chunks were gathered before the walk), every other segment whole.
void keep_segment(const jpeg_segment& s, segment_kind kind, const image_context& ctx,
                  jpeg_encoder::EncoderParam& param, walk_state& walk) {
    const std::uint8_t* d = s.data.data();
    std::size_t n = s.data.size();
    switch (kind) {
    case segment_kind::exif: append_or_copy(s, exif_signature_length, metadata_kind::exif, param.exif, param, walk); break;
    case segment_kind::xmp: append_or_copy(s, xmp_header_length, metadata_kind::xmp, param.xmp, param, walk); break;
    case segment_kind::extended_xmp:
        ++walk.extended_seen;
        walk.extended_taken += static_cast<std::size_t>(
            merge_extended_xmp(d + extended_xmp_header_length, n - extended_xmp_header_length, walk.extended));
        break;
    case segment_kind::icc: walk.place(metadata_kind::icc, param); break;
    case segment_kind::other:
        // The Adobe segment describes the coding of the source's colours, not of converted ones.
        if (s.code != marker_app14 || !ctx.to_srgb) append_whole_segment(s, param.app_markers);
        break;
    }
}

// Strip level 1, one step of the walk: only an Exif segment with a turning orientation among
// the recognised kinds (the first: a second one is another camera's), the Adobe segment, the
// multi-picture index, the segments that index the data after the image where it goes along,
// and the other segments that follow a kept Exif or Adobe one.
void walk_segment(const jpeg_segment& s, segment_kind kind, const image_context& ctx,
                  jpeg_encoder::EncoderParam& param, walk_state& walk) {
    if (kind != segment_kind::other) {
        walk.keep = false;
        if (kind == segment_kind::icc) walk.place(metadata_kind::icc, param);
        if (kind == segment_kind::exif && exif_needed(s, ctx) &&
            append_metadata(s.data.data() + exif_signature_length, s.data.size() - exif_signature_length,
                            param.exif)) {
            walk.place(metadata_kind::exif, param);
            walk.keep = true;
        }
        if (kind == segment_kind::xmp && walk.trailer_kept && xmp_names_trailing_data(s.data.data(), s.data.size())) {
            append_or_copy(s, xmp_header_length, metadata_kind::xmp, param.xmp, param, walk);
        }
        if (kind == segment_kind::extended_xmp && walk.keep_xmp_extension) append_whole_segment(s, param.app_markers);
        return;
    }
    // The index of the images behind this one goes wherever they go.
    if (s.code == marker_app2 && (is_mpf_segment(s.data.data(), s.data.size()) ||
                                  (walk.trailer_kept && is_gain_map_metadata(s.data.data(), s.data.size())))) {
        append_whole_segment(s, param.app_markers);
        return;
    }
    if (s.code == marker_app14 && !ctx.to_srgb) {
        append_whole_segment(s, param.app_markers);
        walk.keep = true;
        return;
    }
    // Comments go only where every segment is kept.
    if (walk.keep && s.code != marker_com) append_whole_segment(s, param.app_markers);
}

}  // namespace

bool append_metadata(const std::uint8_t* data, std::size_t length, std::string& target) {
    if (!target.empty()) return false;
    target.assign(reinterpret_cast<const char*>(data), length);
    return true;
}

void format_hex_byte(char out[3], std::uint8_t byte) {
    constexpr char digits[] = "0123456789ABCDEF";
    out[0] = digits[byte >> 4];
    out[1] = digits[byte & 0x0F];
    out[2] = '\0';
}

bool compare_icc_segments(const icc_segment& a, const icc_segment& b) { return a.sequence < b.sequence; }

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_xml_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_xml_space(text[at])) ++at;
    return at;
}

// True when the property at `at` (just behind its name) has `guid` as its value: as an
// attribute in either quote (="GUID" as Adobe's writers put it, ='GUID' as other XML writers
// do) or as an element (>GUID<, as exiftool writes every property).
bool property_value_is(std::string_view text, std::size_t at, std::string_view guid) {
    at = skip_xml_space(text, at);
    if (at >= text.size()) return false;
    if (text[at] == '=') {
        at = skip_xml_space(text, at + 1);
        if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return false;
        const char quote = text[at++];
        return text.size() - at > guid.size() && text.compare(at, guid.size(), guid) == 0 &&
               text[at + guid.size()] == quote;
    }
    if (text[at] != '>') return false;
    at = skip_xml_space(text, at + 1);
    if (text.size() - at < guid.size() || text.compare(at, guid.size(), guid) != 0) return false;
    at = skip_xml_space(text, at + guid.size());
    return at < text.size() && text[at] == '<';
}

// True when the main packet's HasExtendedXMP note, in any of the forms real writers use, names
// `guid`.
bool names_extended_packet(std::string_view main, std::string_view guid) {
    for (std::size_t at = main.find(extended_note_name); at != std::string_view::npos;
         at = main.find(extended_note_name, at + 1)) {
        if (property_value_is(main, at + extended_note_name.size(), guid)) return true;
    }
    return false;
}

// The packet is complete: its MD5 must be the GUID, and the main packet must name that GUID.
bool extended_xmp_verified(const extended_xmp_state& state) {
    MD5_CTX md5;
    MD5Init(&md5);
    MD5Update(&md5, state.buffer.data(), state.buffer.size());
    std::uint8_t digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, &md5);
    char hex[2 * MD5_DIGEST_LENGTH + 1];
    for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) format_hex_byte(hex + 2 * i, digest[i]);
    if (std::memcmp(hex, state.guid, guid_length) != 0) return false;

    return state.xmp != nullptr && names_extended_packet(*state.xmp, std::string_view(state.guid, guid_length));
}

}  // namespace

int merge_extended_xmp(const std::uint8_t* data, std::size_t length, extended_xmp_state& state) {
    state.valid = false;
    if (length < portion_header_length) return 0;
    if (!state.guid_set) {
        std::memcpy(state.guid, data, guid_length);
        state.guid_set = true;
    } else if (std::memcmp(state.guid, data, guid_length) != 0) {
        return 0;
    }
    std::uint64_t total = read_u32(data + guid_length);
    std::uint64_t offset = read_u32(data + guid_length + 4);
    std::uint64_t portion = length - portion_header_length;
    if (total < portion) return 0;
    if (state.buffer.empty()) {
        if (total > state.max_length) return 0;
        state.buffer.assign(static_cast<std::size_t>(total), 0);
    } else if (state.buffer.size() != total) {
        return 0;
    }
    if (offset + portion > state.buffer.size()) return 0;
    std::memcpy(state.buffer.data() + offset, data + portion_header_length, static_cast<std::size_t>(portion));
    state.received += portion;
    if (state.received < total) return 1;
    if (state.received > total) return 0;
    state.valid = extended_xmp_verified(state);
    return state.valid ? 1 : 0;
}

bool carry_lossy_metadata(const std::vector<jpeg_segment>& segments, const image_context& ctx, bool trailer_kept,
                          std::uint64_t max_extended_xmp, jpeg_encoder::EncoderParam& param) {
    if (ctx.strip_level == strip_all) return true;
    param.ResetMetadata();
    const bool keep_all = ctx.strip_level == strip_keep_all;

    std::vector<icc_segment> chunks;
    if (ctx.keep_icc) {
        std::optional<std::vector<icc_segment>> gathered = gather_icc_chunks(segments);
        // An inconsistent profile says the metadata cannot be trusted: none goes over, and
        // where every segment was to be kept the file cannot be written at all. An orientation
        // the viewer must still apply stays, alone, so that the picture keeps showing upright.
        if (!gathered) {
            if (keep_all) return false;
            if (ctx.keep_exif && ctx.exif_orientation > 1 && ctx.exif_orientation <= max_orientation) {
                const orientation_exif exif = orientation_exif_segment(ctx.exif_orientation);
                param.exif.assign(exif.begin() + exif_signature_length, exif.end());
            }
            return true;
        }
        chunks = std::move(*gathered);
    }
    for (const icc_segment& chunk : chunks) param.iccp.append(reinterpret_cast<const char*>(chunk.payload), chunk.length);

    walk_state walk;
    walk.extended.xmp = &param.xmp;
    walk.extended.max_length = max_extended_xmp;
    walk.trailer_kept = trailer_kept;
    // A portion may come before its main packet: the packet is looked for over all of them.
    walk.keep_xmp_extension =
        trailer_kept && std::any_of(segments.begin(), segments.end(), [](const jpeg_segment& s) {
            return s.code == marker_app1 && xmp_names_trailing_data(s.data.data(), s.data.size());
        });
    for (const jpeg_segment& s : segments) {
        segment_kind kind = kind_of(s);
        if (keep_all) {
            keep_segment(s, kind, ctx, param, walk);
        } else {
            walk_segment(s, kind, ctx, param, walk);
        }
    }

    param.places = ordered_places(walk.placed);
    if (walk.extended.valid) {
        param.xmp.append(reinterpret_cast<const char*>(walk.extended.buffer.data()), walk.extended.buffer.size());
    }
    // An extension that did not come together, or portions left out of it, would be lost
    // while the main packet still points to it.
    return walk.extended_seen == 0 || (walk.extended.valid && walk.extended_taken == walk.extended_seen);
}
