#include "core/jpg/encoder/lossy_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/jpg/jpeg_constants.h"
#include "core/jpg/jpeg_error.h"
#include "core/jpg/jpeg_memory_sink.h"

namespace jpeg_encoder {

namespace {

using namespace jpeg_format;

constexpr int max_dimension = 65535;  // the frame header's 16-bit fields
constexpr float lowest_quality = 0.0f;
constexpr float highest_quality = 100.0f;
// The library's base tables tuned on photographs for perceived quality per bit (its table 3);
// table 0 is the standard's example.
constexpr int perceptual_base_tables = 3;
constexpr int standard_base_tables = 0;
// Room for the payload beside the signature that each kind of segment starts with.
constexpr std::size_t max_exif_payload = max_segment_data_length - exif_signature_length;
constexpr std::size_t max_xmp_payload = max_segment_data_length - xmp_header_length;
constexpr std::size_t max_icc_chunk_payload = max_segment_data_length - icc_chunk_header_length;
// An output this large could not be carried by the engine's 32-bit sizes.
constexpr std::size_t max_output_size = std::numeric_limits<std::uint32_t>::max();
// The first output block: a fair guess at a photograph's size (1.5 bits a pixel).
constexpr std::size_t expected_bits_per_pixel_x8 = 12;

// Everything the guarded part of an encode touches that must survive a jump out of it.
struct encode_session {
    jpeg_error_trap trap;
    jpeg_compress_struct compressor;
    jpeg_memory_sink sink;
};

j_common_ptr common(j_compress_ptr c) { return reinterpret_cast<j_common_ptr>(c); }

bool metadata_fits(const EncoderParam& param) {
    std::size_t icc_chunks = (param.iccp.size() + max_icc_chunk_payload - 1) / max_icc_chunk_payload;
    return param.exif.size() <= max_exif_payload && param.xmp.size() <= max_xmp_payload &&
           icc_chunks <= max_icc_chunks;
}

// True when `app_markers` is a sequence of whole APPn/COM segments.
bool app_markers_well_formed(const std::string& markers) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(markers.data());
    std::size_t at = 0;
    while (at < markers.size()) {
        if (markers.size() - at < 4 || p[at] != 0xFF) return false;
        int code = p[at + 1];
        if ((code < marker_app0 || code > marker_app15) && code != marker_com) return false;
        std::size_t length = (std::size_t {p[at + 2]} << 8) | p[at + 3];
        if (length < 2 || length > markers.size() - at - 2) return false;
        at += 2 + length;
    }
    return true;
}

void write_with_signature(j_compress_ptr c, int code, const void* signature, std::size_t signature_length,
                          const std::string& payload) {
    jpeg_write_m_header(c, code, static_cast<unsigned>(signature_length + payload.size()));
    const auto* s = static_cast<const std::uint8_t*>(signature);
    for (std::size_t i = 0; i < signature_length; ++i) jpeg_write_m_byte(c, s[i]);
    for (char byte : payload) jpeg_write_m_byte(c, static_cast<std::uint8_t>(byte));
}

void write_icc_chunks(j_compress_ptr c, const std::string& profile) {
    std::size_t chunks = (profile.size() + max_icc_chunk_payload - 1) / max_icc_chunk_payload;
    for (std::size_t i = 0; i < chunks; ++i) {
        std::size_t begin = i * max_icc_chunk_payload;
        std::size_t length = std::min(max_icc_chunk_payload, profile.size() - begin);
        jpeg_write_m_header(c, marker_app2, static_cast<unsigned>(icc_chunk_header_length + length));
        for (std::uint8_t byte : icc_signature) jpeg_write_m_byte(c, byte);
        jpeg_write_m_byte(c, static_cast<int>(i + 1));
        jpeg_write_m_byte(c, static_cast<int>(chunks));
        for (std::size_t k = 0; k < length; ++k) jpeg_write_m_byte(c, static_cast<std::uint8_t>(profile[begin + k]));
    }
}

// True when `markers` (well formed) hold a JFIF APP0 segment: then that one, the source's, is
// the file's JFIF header, and the encoder writes none of its own.
bool holds_jfif_segment(const std::string& markers) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(markers.data());
    std::size_t at = 0;
    while (at < markers.size()) {
        std::size_t length = (std::size_t {p[at + 2]} << 8) | p[at + 3];
        if (p[at + 1] == marker_app0 && length - 2 >= sizeof(jfif_signature) &&
            std::memcmp(p + at + 4, jfif_signature, sizeof(jfif_signature)) == 0) {
            return true;
        }
        at += 2 + length;
    }
    return false;
}

bool is_adobe_segment(int code, const std::uint8_t* data, std::size_t length) {
    return code == marker_app14 && length > adobe_transform_offset &&
           std::memcmp(data, adobe_signature, sizeof(adobe_signature)) == 0;
}

// Writes one whole segment of `app_markers` (checked well formed before the compressor started).
void write_whole_segment(j_compress_ptr c, const std::uint8_t* segment, bool ycbcr_output) {
    int code = segment[1];
    std::size_t length = ((std::size_t {segment[2]} << 8) | segment[3]) - 2;
    const std::uint8_t* data = segment + 4;
    jpeg_write_m_header(c, code, static_cast<unsigned>(length));
    bool patch_transform = ycbcr_output && is_adobe_segment(code, data, length);
    for (std::size_t k = 0; k < length; ++k) {
        jpeg_write_m_byte(c, patch_transform && k == adobe_transform_offset ? adobe_transform_ycbcr : data[k]);
    }
}

void write_string_segments(j_compress_ptr c, EncoderParam::metadata_kind kind, const EncoderParam& param) {
    switch (kind) {
    case EncoderParam::metadata_kind::exif:
        if (!param.exif.empty()) write_with_signature(c, marker_app1, exif_signature, exif_signature_length, param.exif);
        break;
    case EncoderParam::metadata_kind::icc:
        if (!param.iccp.empty()) write_icc_chunks(c, param.iccp);
        break;
    case EncoderParam::metadata_kind::xmp:
        if (!param.xmp.empty()) write_with_signature(c, marker_app1, xmp_namespace, xmp_header_length, param.xmp);
        break;
    }
}

// The segments of `app_markers` in their order, each string's in front of the segment its place
// names; what is placed at or past their end comes last.
void write_metadata(j_compress_ptr c, const EncoderParam& param, bool ycbcr_output) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(param.app_markers.data());
    std::size_t next_place = 0;
    auto write_places_up_to = [&](std::size_t offset) {
        while (next_place < param.places.size() && param.places[next_place].offset <= offset) {
            write_string_segments(c, param.places[next_place++].kind, param);
        }
    };
    std::size_t at = 0;
    while (at < param.app_markers.size()) {
        write_places_up_to(at);
        write_whole_segment(c, p + at, ycbcr_output);
        at += 2 + ((std::size_t {p[at + 2]} << 8) | p[at + 3]);
    }
    write_places_up_to(EncoderParam::behind_app_markers);
}

void set_chroma(j_compress_ptr c, int yuv_mode) {
    if (yuv_mode == yuv_400) {
        jpeg_set_colorspace(c, JCS_GRAYSCALE);
        return;
    }
    int luma_factor = yuv_mode == yuv_444 ? 1 : 2;
    c->comp_info[0].h_samp_factor = luma_factor;
    c->comp_info[0].v_samp_factor = luma_factor;
    for (int ci = 1; ci < c->num_components; ++ci) {
        c->comp_info[ci].h_samp_factor = 1;
        c->comp_info[ci].v_samp_factor = 1;
    }
}

// The library part of an encode. No object with a destructor lives in this frame: a library
// error jumps back to the setjmp below, and the caller destroys the compressor.
bool run_encode(encode_session* s, const std::uint8_t* rgb, int width, int height, int stride,
                const EncoderParam* param) {
    j_compress_ptr c = &s->compressor;
    if (setjmp(s->trap.jump) != 0) return false;
    jpeg_create_compress(c);
    limit_jpeg_resources(common(c), s->trap);
    // The fastest profile keeps the output sequential and leaves every costly search to the
    // switches of the record (and the progressive scans to the lossless transcode after it).
    jpeg_c_set_int_param(c, JINT_COMPRESS_PROFILE, JCP_FASTEST);
    c->image_width = static_cast<JDIMENSION>(width);
    c->image_height = static_cast<JDIMENSION>(height);
    c->input_components = 3;
    c->in_color_space = JCS_RGB;
    jpeg_set_defaults(c);
    set_chroma(c, param->yuv_mode);
    jpeg_c_set_int_param(c, JINT_BASE_QUANT_TBL_IDX,
                         param->adaptive_quantization ? perceptual_base_tables : standard_base_tables);
    jpeg_set_quality(c, static_cast<int>(std::lround(param->quality())), TRUE);
    // The library's trellis passes without its Huffman optimisation write scans that its own
    // decoder reads as corrupt ("bad Huffman code") whenever the chroma is subsampled, with or
    // without the DC pass; full-resolution chroma and grey pictures come out sound. So the
    // 4:2:0 encode rounds by trellis only together with the image's own tables.
    const bool trellis = param->use_trellis && (param->Huffman_compress || param->yuv_mode != yuv_420);
    jpeg_c_set_bool_param(c, JBOOLEAN_TRELLIS_QUANT, trellis ? TRUE : FALSE);
    jpeg_c_set_bool_param(c, JBOOLEAN_TRELLIS_QUANT_DC, trellis && param->adaptive_bias ? TRUE : FALSE);
    c->optimize_coding = param->Huffman_compress ? TRUE : FALSE;
    // The file opens with a JFIF header, the source's when it is carried over, else one of the
    // library's; the Adobe segment is only ever the source's.
    c->write_JFIF_header = holds_jfif_segment(param->app_markers) ? FALSE : TRUE;
    c->write_Adobe_marker = FALSE;

    std::uint64_t expected = std::uint64_t {static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height) *
                             expected_bits_per_pixel_x8 / 64;
    install_memory_sink(c, &s->sink, static_cast<std::size_t>(std::min<std::uint64_t>(expected, max_output_size)),
                        max_output_size);
    jpeg_start_compress(c, TRUE);

    // Behind the JFIF header: the segments copied whole and those of the strings, in the order
    // the places give.
    write_metadata(c, *param, param->yuv_mode != yuv_400);

    while (c->next_scanline < c->image_height) {
        // The library takes rows as writable pointers but only reads them.
        auto* row = const_cast<JSAMPLE*>(rgb + std::size_t {c->next_scanline} * static_cast<std::size_t>(stride));
        jpeg_write_scanlines(c, &row, 1);
    }
    jpeg_finish_compress(c);
    return true;
}

}  // namespace

void EncoderParam::SetQuality(float quality) {
    quality_ = std::isnan(quality) ? lowest_quality : std::clamp(quality, lowest_quality, highest_quality);
}

void EncoderParam::ResetMetadata() {
    exif.clear();
    xmp.clear();
    iccp.clear();
    app_markers.clear();
    places = default_places;
}

bool Encode(const std::uint8_t* rgb, int width, int height, int stride, const EncoderParam& param,
            std::string* output) {
    output->clear();
    if (rgb == nullptr || width <= 0 || height <= 0 || width > max_dimension || height > max_dimension ||
        stride < width * 3) {
        return false;
    }
    if (!metadata_fits(param) || !app_markers_well_formed(param.app_markers)) return false;

    encode_session session {};
    session.compressor.err = arm_jpeg_error_trap(session.trap);
    bool done = run_encode(&session, rgb, width, height, stride, &param);
    jpeg_destroy_compress(&session.compressor);
    if (done) {
        try {
            output->assign(reinterpret_cast<const char*>(session.sink.data), session.sink.size);
        } catch (const std::bad_alloc&) {
            done = false;
        }
    }
    release_memory_sink(&session.sink);
    return done;
}

}  // namespace jpeg_encoder
