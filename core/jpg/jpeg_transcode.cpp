#include "core/jpg/jpeg_transcode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "core/jpg/jpeg_constants.h"
#include "core/jpg/exif_orientation.h"
#include "core/jpg/jpeg_error.h"
#include "core/jpg/jpeg_memory_source.h"
#include "core/jpg/jpeg_file.h"
#include "core/jpg/jpeg_markers.h"
#include "core/jpg/jpeg_memory_sink.h"
#include "core/jpg/jpeg_scan_mode.h"
#include "core/jpg/jpeg_size_floor.h"
#include "core/jpg/jpeg_srgb.h"
#include "core/jpg/jpeg_trailer.h"
#include "core/jpg/jpeg_trailer_index.h"
#include "core/jpg/jpeg_verify.h"
#include "platform/platform.h"

extern "C" {
#include <transupp.h>
}

namespace {

// A block from malloc, freed with free: the form in which the memory sink hands outputs over.
struct free_deleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
struct jpeg_bytes {
    std::unique_ptr<std::uint8_t, free_deleter> data;
    std::size_t size = 0;
};

using namespace jpeg_format;

constexpr std::uint8_t strip_keep_all = 0;
constexpr std::uint8_t fastest_level = 0;
// Above this level the profile's progressive script is set up for the source's components
// before the grey transform removes two of them, so the conversion runs at the fastest level
// first and the grey result is transcoded again at the full level.
constexpr std::uint8_t max_single_pass_grey_level = 2;
// Sizes are carried as 32-bit numbers: no output may reach 4 GiB.
constexpr std::size_t max_output_size = std::numeric_limits<std::uint32_t>::max();

// Lossless transform that puts the pixels the way an Exif orientation (the index, 1..8; 0 is
// taken as 1) says a viewer should show them.
constexpr JXFORM_CODE orientation_transforms[] = {
    JXFORM_NONE,    JXFORM_NONE,      JXFORM_FLIP_H, JXFORM_ROT_180, JXFORM_FLIP_V,
    JXFORM_TRANSPOSE, JXFORM_ROT_90, JXFORM_TRANSVERSE, JXFORM_ROT_270,
};
static_assert(std::size(orientation_transforms) == max_orientation + 1);

enum class pass_kind : std::uint8_t {
    first,        // from the source: transforms, markers by strip level
    grey_second,  // from the first pass's grey output: re-coded only, its markers all kept
};

// Everything the guarded part of a pass touches that must survive a jump out of it.
struct transcode_session {
    jpeg_error_trap trap;
    jpeg_decompress_struct decompressor;
    jpeg_compress_struct compressor;
    jpeg_decompress_struct checker;  // reads the output back
    jpeg_transform_info transform;
    jpeg_memory_sink sink;
    bool transform_used;
    bool out_of_reach;  // the output could not have come below the limit
};

struct pass_request {
    pass_kind kind;
    std::uint8_t strip_level;   // of the markers saved and carried
    std::size_t useful_below;   // an output of this size or more is of no use
    std::size_t expected_size;  // of the output, to size its first block
    // The source's data after the image goes along: so do the segments that index it.
    bool trailer_kept = false;
    // That data holds a picture laid over this one's pixels as stored: the orientation stays
    // with the viewer, who applies it to both.
    bool orientation_stays = false;
};

// The floor under a coding comes to some 75 to 93% of a sequential one's size, 60 to 70% of a
// progressive one's (camera photographs, wallpapers, screenshots). Against a limit near the
// source's own size, as the lossless road alone sets, it could only reach a transcode well
// larger than the source; its count (a tenth of a sequential pass) is spent where the limit
// lies this far below the source: a smaller result to beat, such as a re-encode's.
constexpr std::size_t floor_limit_share_numerator = 15;
constexpr std::size_t floor_limit_share_denominator = 16;

j_common_ptr common(j_decompress_ptr d) { return reinterpret_cast<j_common_ptr>(d); }

// The floors are those of the coefficients as they stand: a transform moves them.
bool floor_worth_computing(const pass_request* request, std::size_t source_size, bool transform_used) {
    return !transform_used &&
           request->useful_below * floor_limit_share_denominator < source_size * floor_limit_share_numerator;
}
j_common_ptr common(j_compress_ptr c) { return reinterpret_cast<j_common_ptr>(c); }

// The transform library drops the colour components only of YCbCr data whose luminance is
// at full resolution; for any other file the grey conversion is not attempted.
bool grey_conversion_possible(j_decompress_ptr d) {
    return d->jpeg_color_space == JCS_YCbCr && d->num_components == 3 &&
           d->comp_info[0].h_samp_factor == d->max_h_samp_factor &&
           d->comp_info[0].v_samp_factor == d->max_v_samp_factor;
}

// Decides the transform of the first pass and asks the library for its workspace. Runs
// inside the guarded part: no objects with destructors.
void plan_transform(transcode_session* s, const pass_request* request, image_context* ctx) {
    j_decompress_ptr d = &s->decompressor;
    if (ctx->grey && d->num_components > 1 && grey_conversion_possible(d)) ctx->to_grey = true;
    // A gain map behind the image maps onto its pixels as they are stored: turned alone, the
    // image would lie across it. Both stay as they are, and the kept orientation shows them
    // upright, as where a turn cannot be exact.
    if (request->orientation_stays) ctx->rotate = false;
    if (!ctx->rotate && !ctx->to_grey) return;

    // The orientation goes into the pixels only where a turn was asked for ("-rotate", or "strip
    // all", which drops the Exif segment): a grey conversion alone keeps the pixels as stored and
    // the Exif segment whole beside them, as a colour file keeps it. When every marker is kept as
    // it is, the pixels stay as they are (else viewers would apply the orientation twice).
    bool orientation_applies = ctx->rotate && ctx->strip_level != strip_keep_all &&
                               ctx->exif_orientation <= max_orientation && !request->orientation_stays;
    jpeg_transform_info& t = s->transform;
    t.transform = orientation_applies ? orientation_transforms[ctx->exif_orientation] : JXFORM_NONE;
    // Only what can be kept exactly is transformed: no partial block is dropped or left unturned.
    t.perfect = TRUE;
    t.trim = FALSE;
    t.force_grayscale = ctx->to_grey ? TRUE : FALSE;
    t.crop = FALSE;
    if (!jtransform_request_workspace(d, &t)) {
        ctx->rotate = false;
        ctx->to_grey = false;
        return;
    }
    s->transform_used = true;
    if (t.transform != JXFORM_NONE) {
        // The orientation is in the pixels now; an Exif segment would only repeat it.
        ctx->exif_orientation = 1;
        ctx->keep_exif = false;
    }
}

std::uint8_t pass_level(pass_kind kind, const image_context* ctx) {
    if (kind == pass_kind::grey_second) return ctx->jpeg_level;
    if (ctx->to_grey && ctx->jpeg_level > max_single_pass_grey_level) return fastest_level;
    return ctx->jpeg_level;
}

// True when the source's ICC profile shows its pixels otherwise than sRGB does, so that
// stripping it would change the colours shown. Calls nothing of the JPEG library: the vectors
// here cannot be skipped by a jump out of it.
bool profile_must_stay(j_decompress_ptr d) {
    std::vector<std::uint8_t> profile;
    return read_icc_profile(d, profile) && !profile_shows_as_srgb(profile);
}

// True when an XMP packet among the saved markers names the data after the image.
bool xmp_names_trailer(j_decompress_ptr d) {
    for (jpeg_saved_marker_ptr m = d->marker_list; m != nullptr; m = m->next) {
        if (m->marker == marker_app1 && xmp_names_trailing_data(m->data, m->data_length)) return true;
    }
    return false;
}

// Which of the source's segments the pass carries, with the context's choices as the transform
// plan left them (an orientation now in the pixels drops the Exif segment). Where every segment
// is stripped, a profile that is not sRGB stays, and at every level what decides how the
// components are read stays where the output would be read otherwise without it: both decide
// what a viewer shows. Calls nothing of the JPEG library: the vectors here cannot be skipped by
// a jump out of it.
marker_policy pass_policy(transcode_session* s, const pass_request* request, const image_context* ctx) {
    j_compress_ptr c = &s->compressor;
    marker_policy policy {request->strip_level, ctx->keep_exif, ctx->keep_icc, false};
    policy.keep_colour_transform = c->jpeg_color_space != JCS_YCbCr && c->jpeg_color_space != JCS_GRAYSCALE;
    policy.keep_trailer_index = request->trailer_kept;
    policy.keep_xmp_extension = request->trailer_kept && xmp_names_trailer(&s->decompressor);
    if (request->strip_level == strip_all) {
        policy.keep_icc = ctx->keep_icc && ctx->has_icc && profile_must_stay(&s->decompressor);
    }
    std::vector<marker_segment> segments;
    for (jpeg_saved_marker_ptr m = s->decompressor.marker_list; m != nullptr; m = m->next) {
        segments.push_back({m->marker, m->data, m->data_length});
    }
    return keeping_colour_coding(policy, segments, frame_components_of(c->comp_info, c->num_components),
                                 c->jpeg_color_space);
}

// Carries the source's segments the pass policy keeps. Where every segment is stripped, an
// orientation the pixels could not take exactly stays as an Exif segment of its own.
void write_kept_markers(transcode_session* s, const pass_request* request, const image_context* ctx) {
    j_compress_ptr c = &s->compressor;
    const marker_policy policy = pass_policy(s, request, ctx);
    if (request->strip_level == strip_all && ctx->exif_orientation > 1 && ctx->exif_orientation <= max_orientation) {
        const orientation_exif exif = orientation_exif_segment(ctx->exif_orientation);
        jpeg_write_marker(c, marker_app1, exif.data(), static_cast<unsigned>(exif.size()));
    }
    marker_selection selection(policy);
    for (jpeg_saved_marker_ptr m = s->decompressor.marker_list; m != nullptr; m = m->next) {
        if (selection.kept(m->marker, m->data, m->data_length)) {
            jpeg_write_marker(c, m->marker, m->data, m->data_length);
        }
    }
}

// One pass from `data` into the session's sink. No object with a destructor lives in this
// frame: a library error jumps back to the setjmp below, and the caller destroys the objects.
bool run_pass(transcode_session* s, const std::uint8_t* data, std::size_t size, const pass_request* request,
              image_context* ctx) {
    j_decompress_ptr d = &s->decompressor;
    j_compress_ptr c = &s->compressor;
    if (setjmp(s->trap.jump) != 0) return false;

    jpeg_create_decompress(d);
    limit_jpeg_resources(common(d), s->trap);
    install_memory_source(d, data, size);
    for (int code = marker_app0; code <= marker_app15; ++code) jpeg_save_markers(d, code, max_saved_marker_length);
    if (request->strip_level == strip_keep_all) jpeg_save_markers(d, marker_com, max_saved_marker_length);
    jpeg_read_header(d, TRUE);
    if (!jpeg_size_acceptable(d->image_width, d->image_height)) fail_jpeg_object(common(d), JERR_IMAGE_TOO_BIG);

    if (request->kind == pass_kind::first) plan_transform(s, request, ctx);
    std::uint8_t level = pass_level(request->kind, ctx);
    jvirt_barray_ptr* source_coefficients = jpeg_read_coefficients(d);
    check_progression_complete(d);
    check_coefficient_range(d, source_coefficients);
    // Coefficients whose coding cannot come below the limit are not worth the compressor's
    // passes, nor at the highest levels its scan search, which no limit stops once started.
    const jpeg_coding coding = jpeg_level_is_sequential(level) ? jpeg_coding::sequential : jpeg_coding::any;
    if (floor_worth_computing(request, size, s->transform_used) &&
        jpeg_coding_reaches(d, source_coefficients, coding, request->useful_below)) {
        s->out_of_reach = true;
        return false;
    }

    c->err = &s->trap.manager;
    jpeg_create_compress(c);
    limit_jpeg_resources(common(c), s->trap);
    set_jpeg_compress_profile(c, level);
    jpeg_copy_critical_parameters(d, c);
    jvirt_barray_ptr* output_coefficients = source_coefficients;
    if (s->transform_used) output_coefficients = jtransform_adjust_parameters(d, c, source_coefficients, &s->transform);
    set_jpeg_scan_mode(c, level);
    // An output of no use may stop as soon as it reaches that size, except where the scan
    // search must not be interrupted.
    std::size_t limit = jpeg_level_searches_scans(level) ? max_output_size : request->useful_below;
    install_memory_sink(c, &s->sink, request->expected_size, limit);
    jpeg_write_coefficients(c, output_coefficients);
    write_kept_markers(s, request, ctx);
    if (s->transform_used) jtransform_execute_transform(d, c, source_coefficients, &s->transform);
    jpeg_finish_compress(c);
    if (s->sink.size >= request->useful_below) return true;

    // A transform may have changed the source's arrays in place: then the output is only read.
    s->checker.err = &s->trap.manager;
    jpeg_create_decompress(&s->checker);
    limit_jpeg_resources(common(&s->checker), s->trap);
    verify_transcoded(&s->checker, s->sink.data, s->sink.size, c->jpeg_color_space, d,
                      s->transform_used ? nullptr : source_coefficients);
    return true;
}

struct pass_result {
    jpeg_bytes output;       // empty when the pass failed
    bool not_smaller = false;  // it failed only because the output reached the request's limit
};

// Runs one pass and hands back its output.
pass_result transcode_pass(const std::uint8_t* data, std::size_t size, const pass_request& request,
                           image_context* ctx) {
    transcode_session session {};
    session.decompressor.err = arm_jpeg_error_trap(session.trap);
    bool done = run_pass(&session, data, size, &request, ctx);
    // The compressor reads the decompressor's coefficient arrays: it goes before the
    // decompressor. All three are safe to destroy whether or not they were created.
    jpeg_destroy_decompress(&session.checker);
    jpeg_destroy_compress(&session.compressor);
    jpeg_destroy_decompress(&session.decompressor);

    pass_result result;
    if (done) {
        result.output.size = session.sink.size;
        result.output.data.reset(session.sink.data);
    } else {
        result.not_smaller = session.sink.limit_reached || session.out_of_reach;
        release_memory_sink(&session.sink);
    }
    return result;
}

// What the caller wants of the new file.
struct transcode_goal {
    std::size_t size_to_beat;   // the new file must be smaller (no_size_limit: any size will do)
    bool image_alone_allowed;   // a preview: where the data after the image cannot follow, the image alone
};
constexpr std::size_t no_size_limit = std::numeric_limits<std::size_t>::max();

// The new file of `result`, followed by the data the source kept after its image, into `file`
// when it beats the goal's size. A source whose data after the image cannot go along with
// pointers intact stays as it is (a preview then shows the image alone).
void finish_file(const jpeg_bytes& result, const jpeg_trailer& trailer, const transcode_goal& goal,
                 image_context* ctx, std::vector<std::uint8_t>& file) {
    const std::span<const std::uint8_t> image(result.data.get(), result.size);
    if (!new_file_bytes(trailer, image, goal.image_alone_allowed, file)) {
        ctx->output_size = ctx->input_size;
        return;
    }
    ctx->output_size = static_cast<std::uint32_t>(std::min(file.size(), max_output_size));
    if (file.size() >= goal.size_to_beat) file.clear();
}

// The second grey pass on the first pass's output (taken over and freed here), and the choice
// between the two: whichever is smaller becomes the new file, and only when it beats the goal
// (the first pass runs at the fastest level and may well be larger than the source). A second
// pass that failed for any other reason than size says the first pass's output cannot be
// trusted: nothing comes of it.
void transcode_jpeg_memory(jpeg_bytes first, const jpeg_trailer& trailer, const transcode_goal& goal,
                           image_context* ctx, std::vector<std::uint8_t>& file) {
    std::size_t useful_below = std::min<std::size_t>(first.size, goal.size_to_beat);
    // The first pass kept what the strip level keeps; all of it goes over again.
    pass_request request {pass_kind::grey_second, strip_keep_all, useful_below, first.size};
    pass_result second = transcode_pass(first.data.get(), first.size, request, ctx);
    if (second.output.data && second.output.size < useful_below) {
        finish_file(second.output, trailer, goal, ctx, file);
    } else if (second.output.data || second.not_smaller) {
        finish_file(first, trailer, goal, ctx, file);
    }
}

// The transcode of the whole file `input` into `file`, as the goal asks.
void transcode_whole_file(std::span<const std::uint8_t> input, const transcode_goal& goal, image_context* ctx,
                          std::vector<std::uint8_t>& file) {
    file.clear();
    // What the source carries after its image goes along wherever metadata are kept.
    jpeg_trailer trailer;
    if (ctx->strip_level != strip_all) trailer = read_trailer(input.data(), input.size());

    // The first pass of a two-pass grey conversion is of use whatever its size, and so is a
    // result that is taken anyway.
    bool two_pass_possible = ctx->jpeg_level > max_single_pass_grey_level && ctx->grey && ctx->channels > 1;
    // The data after the image comes on top of the new image.
    std::size_t useful_below = goal.size_to_beat == no_size_limit || two_pass_possible
                                   ? max_output_size
                                   : std::min(max_output_size,
                                              goal.size_to_beat - std::min(goal.size_to_beat, trailer.bytes.size()));
    pass_request request {pass_kind::first, ctx->strip_level, useful_below, input.size()};
    request.trailer_kept = !trailer.bytes.empty();
    request.orientation_stays = trailer.holds_image;
    pass_result first_pass = transcode_pass(input.data(), input.size(), request, ctx);
    // A pass that failed for any other reason than its size met a damaged or hostile file
    // (every damage warning of the library fails it): the file stays as it is, and fails.
    if (!first_pass.output.data) {
        if (!first_pass.not_smaller) ctx->error = result_failed;
        return;
    }
    if (ctx->to_grey && ctx->jpeg_level > max_single_pass_grey_level) {
        transcode_jpeg_memory(std::move(first_pass.output), trailer, goal, ctx, file);
        return;
    }
    finish_file(first_pass.output, trailer, goal, ctx, file);
}

}  // namespace

std::uint8_t transcode_jpeg(const char* source, const char* destination, image_context* ctx) {
    std::vector<std::uint8_t> input;
    if (!read_whole_file(source, input)) return ctx->error;
    // The size to beat is never above what is there to replace.
    ctx->input_size = static_cast<std::uint32_t>(std::min<std::size_t>(ctx->input_size, input.size()));
    // A preview (into the preview result file) writes whatever comes out; a preview aimed at its
    // own source does not.
    const bool must_write = ctx->preview && std::strcmp(source, destination) != 0;
    const transcode_goal goal {must_write ? no_size_limit : ctx->input_size, must_write};
    std::vector<std::uint8_t> file;
    transcode_whole_file(input, goal, ctx, file);
    input = {};
    // A failed write leaves the destination as it was and fails the file.
    if (!file.empty() && platform::replace_file(destination, file.data(), file.size()) != platform::write_status::ok) {
        ctx->error = result_failed;
    }
    return ctx->error;
}

std::uint8_t transcode_jpeg_bytes(std::span<const std::uint8_t> input, std::size_t size_to_beat, image_context* ctx,
                                  std::vector<std::uint8_t>& file) {
    transcode_whole_file(input, transcode_goal {size_to_beat, ctx->preview}, ctx, file);
    return ctx->error;
}
