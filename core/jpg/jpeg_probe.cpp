#include "core/jpg/jpeg_probe.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/jpg/jpeg_memory_source.h"
#include "core/jpg/jpeg_srgb.h"
#include "core/png/chunks/png_icc.h"
#include "core/jpg/encoder/quality_estimate.h"
#include "core/jpg/exif_orientation.h"
#include "core/jpg/jpeg_constants.h"
#include "core/jpg/jpeg_error.h"
#include "core/jpg/jpeg_file.h"
#include "core/jpg/jpeg_markers.h"

namespace {

using namespace jpeg_format;

constexpr int grey_components = 1;
constexpr int colour_components = 3;
constexpr int cmyk_components = 4;

// Everything the guarded part of the probe touches that must survive a jump out of it.
struct probe_session {
    jpeg_error_trap trap;
    jpeg_decompress_struct decompressor;
};

// The first APP1 segment that is an Exif one, wherever it sits: viewers find it behind an XMP
// packet too, and would show the picture turned while the engine took it as upright.
jpeg_saved_marker_ptr first_exif_marker(j_decompress_ptr decompressor) {
    for (jpeg_saved_marker_ptr m = decompressor->marker_list; m != nullptr; m = m->next) {
        if (m->marker == marker_app1 && is_exif_segment(m->data, m->data_length)) return m;
    }
    return nullptr;
}

void read_orientation(j_decompress_ptr decompressor, image_context* ctx) {
    jpeg_saved_marker_ptr exif = first_exif_marker(decompressor);
    std::uint8_t orientation = exif != nullptr ? exif_orientation(exif->data, exif->data_length) : 0;
    if (orientation != 0) {
        ctx->exif_orientation = orientation;
    } else {
        ctx->exif_orientation = 1;
        ctx->rotate = false;
    }
    // Orientation 1 leaves nothing to rotate.
    if (ctx->exif_orientation == 1) ctx->rotate = false;
}

// Any APP2 segment may carry the profile: other APP2 data (multi-picture indexes, FlashPix
// extensions) can come first, and a profile overlooked would be dropped.
void read_profile_flag(j_decompress_ptr decompressor, image_context* ctx) {
    for (jpeg_saved_marker_ptr m = decompressor->marker_list; m != nullptr; m = m->next) {
        if (m->marker == marker_app2 && m->data_length > icc_header_length &&
            std::memcmp(m->data, icc_signature_start, sizeof(icc_signature_start)) == 0) {
            ctx->has_icc = true;
        }
    }
}

// Decodes row by row until the first pixel whose three samples differ. Colour photographs stop
// within the first rows; only all-grey images are decoded to the end. The abandoned
// decompression is cleaned up by the caller's destroy.
void test_grey(j_decompress_ptr decompressor, image_context* ctx) {
    jpeg_start_decompress(decompressor);
    if (decompressor->output_components != colour_components) {
        ctx->grey = false;
        return;
    }
    JDIMENSION row_bytes = decompressor->output_width * colour_components;
    JSAMPARRAY row = (*decompressor->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(decompressor), JPOOL_IMAGE,
                                                         row_bytes, 1);
    while (decompressor->output_scanline < decompressor->output_height) {
        // Reading from memory never suspends; a row that does not come counts as colour.
        if (jpeg_read_scanlines(decompressor, row, 1) != 1) {
            ctx->grey = false;
            return;
        }
        const JSAMPLE* s = row[0];
        for (JDIMENSION i = 0; i < row_bytes; i += colour_components) {
            if (s[i] != s[i + 1] || s[i] != s[i + 2]) {
                ctx->grey = false;
                return;
            }
        }
    }
}

// The library part of the probe. No object with a destructor lives in this frame: a library
// error jumps back to the setjmp below.
bool read_with_library(probe_session* session, const std::uint8_t* data, std::size_t size, image_context* ctx) {
    j_decompress_ptr decompressor = &session->decompressor;
    if (setjmp(session->trap.jump) != 0) return false;
    jpeg_create_decompress(decompressor);
    limit_jpeg_resources(reinterpret_cast<j_common_ptr>(decompressor), session->trap);
    install_memory_source(decompressor, data, size);
    jpeg_save_markers(decompressor, marker_app1, max_saved_marker_length);
    jpeg_save_markers(decompressor, marker_app2, max_saved_marker_length);
    jpeg_read_header(decompressor, TRUE);

    read_orientation(decompressor, ctx);
    read_profile_flag(decompressor, ctx);
    ctx->width = decompressor->image_width;
    ctx->height = decompressor->image_height;
    ctx->pixel_count = ctx->width * ctx->height;  // at most 65535 x 65535: fits in 32 bits
    ctx->channels = static_cast<std::uint8_t>(decompressor->num_components);
    if (!jpeg_size_acceptable(ctx->width, ctx->height)) {
        fail_jpeg_object(reinterpret_cast<j_common_ptr>(decompressor), JERR_IMAGE_TOO_BIG);
    }

    if (decompressor->num_components == colour_components) test_grey(decompressor, ctx);
    return true;
}

// What the profile means for a grey picture. One stored in three components may lose its
// colour components only where its profile shows every grey as sRGB does: a one-component file
// cannot carry an RGB profile, and under any other profile (a wide-gamut working space, another
// tone curve) its stored greys are shown as other greys, which the profile-less file would no
// longer show; such a picture stays a colour picture on every road, its profile with it. A
// one-component file counts as having a profile only when it is a grey one: viewers apply no
// other kind to it. Runs after the guarded part: the profile is read from the saved segments
// without calling the library.
void settle_grey_under_profile(j_decompress_ptr decompressor, image_context* ctx) {
    if (!ctx->has_icc) return;
    const bool grey_file = ctx->channels == grey_components;
    if (!grey_file && !(ctx->grey && ctx->channels == colour_components)) return;
    std::vector<std::uint8_t> profile;
    const bool readable = read_icc_profile(decompressor, profile);
    if (grey_file) {
        ctx->has_icc = readable && profile_colour_space(profile) == icc_colour_space::grey;
    } else if (!readable || !profile_keeps_greys(profile)) {
        ctx->grey = false;
    }
}

// Under "-srgb": whether the picture is already shown as sRGB. CMYK samples never are; a grey
// picture in three components kept its grey flag only under a profile that shows its greys as
// sRGB does; otherwise the profile decides. A profile Little CMS cannot apply counts as none:
// nothing can convert from it, and viewers pass it over as well. Runs after the guarded part,
// like the grey rule above, and only when asked: the test costs a Little CMS transform.
void settle_shown_colours(j_decompress_ptr decompressor, image_context* ctx) {
    if (!ctx->to_srgb) return;
    if (ctx->channels == cmyk_components) {
        ctx->colours_not_srgb = true;
        return;
    }
    if (!ctx->has_icc || (ctx->channels == colour_components && ctx->grey)) return;
    std::vector<std::uint8_t> profile;
    if (!read_icc_profile(decompressor, profile)) return;
    const profile_samples samples = ctx->channels == grey_components ? profile_samples::grey : profile_samples::rgb;
    ctx->colours_not_srgb = view_under_profile(profile, samples) == profile_view::other_colours;
}

// A picture that already fits the resize target keeps every pixel: the target asks for
// nothing, and must not make the file take a lossy road it would not take without it.
void drop_idle_resize_target(image_context* ctx) {
    if (ctx->resize_target >= std::max(ctx->width, ctx->height)) ctx->resize_target = 0;
}

// A source already encoded below the target quality would only lose by re-encoding; resizing
// always re-encodes, so then the estimate is not needed.
void compare_source_quality(const std::uint8_t* data, std::size_t size, image_context* ctx) {
    if (ctx->channels != colour_components || ctx->resize_target != 0 || ctx->to_grey) return;
    jpeg_encoder::quantizer_tables tables;
    (void)jpeg_encoder::find_quantizer(data, size, tables);
    int estimate = jpeg_encoder::estimate_quality(tables.luma, jpeg_encoder::standard_luma_table);
    if (static_cast<std::uint8_t>(estimate) < ctx->quality) ctx->mode = mode_lossless;
}

}  // namespace

std::uint8_t probe_jpeg_memory(const std::uint8_t* data, std::size_t size, image_context* ctx) {
    probe_session session {};
    session.decompressor.err = arm_jpeg_error_trap(session.trap);
    bool read = read_with_library(&session, data, size, ctx);
    if (read) {
        settle_grey_under_profile(&session.decompressor, ctx);
        settle_shown_colours(&session.decompressor, ctx);
    }
    jpeg_destroy_decompress(&session.decompressor);
    if (!read) {
        ctx->error = result_failed;
        return ctx->error;
    }
    drop_idle_resize_target(ctx);
    compare_source_quality(data, size, ctx);
    return ctx->error;
}

std::uint8_t probe_jpeg(const char* path, image_context* ctx) {
    std::vector<std::uint8_t> bytes;
    if (!read_whole_file(path, bytes)) {
        ctx->error = result_failed;
        return ctx->error;
    }
    return probe_jpeg_memory(bytes.data(), bytes.size(), ctx);
}
