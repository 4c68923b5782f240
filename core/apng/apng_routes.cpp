// The choice between the two routes of an animation in the automatic and lossy modes: the
// lossless route first, while the file's bytes are in memory, then the frame path, which reads
// the file itself; the frame path's file is kept by the rule of exact_or_lossy_rule.h.
#include <optional>

#include "core/apng/apng.h"
#include "core/apng/frame_path.h"
#include "core/png/png_result.h"
#include "core/records/exact_or_lossy_rule.h"
#include "lodepng/file_io.h"

namespace {

using byte_vector = std::vector<unsigned char>;

// Whether the lossless route gives the picture the frame path gives: it resizes nothing, and
// converts the colours of palette animations only.
bool same_picture_on_both_routes(const image_context& ctx) { return !animation_resize_asked(ctx) && !ctx.to_srgb; }

// The lossless route's file where it could be written; empty where the route cannot read the
// file, leaves it as it is, or does not make it smaller.
byte_vector lossless_candidate(std::span<const unsigned char> input, const image_context& ctx) {
    image_context lossless = ctx;
    byte_vector file;
    if (rebuild_apng(input, &lossless, 0, file) != result_ok) return {};
    if (file.size() >= input.size() || file.size() <= min_result_size) return {};
    return file;
}

}  // namespace

std::uint8_t write_smaller_animation(const char* path, const byte_vector& file, std::uint8_t left,
                                     image_context* ctx) {
    if (file.size() >= ctx->input_size || file.size() <= min_result_size) return left;
    if (lodepng::write_whole_file(file, path) != platform::write_status::ok) return result_failed;
    ctx->output_size = static_cast<std::uint32_t>(file.size());
    return result_ok;
}

std::uint8_t optimize_apng_frames(const char* path, byte_vector& input, std::optional<std::size_t> left_size,
                                  image_context* ctx) {
    // The smallest exact file: the lossless route's, or the one the road leaves where it writes
    // nothing, where that is not the input itself.
    byte_vector exact;
    std::uint64_t exact_size = no_file;
    if (same_picture_on_both_routes(*ctx)) {
        exact = lossless_candidate(input, *ctx);
        if (left_size) exact_size = *left_size;
        if (!exact.empty() && exact.size() < exact_size) {
            exact_size = exact.size();
        } else {
            exact.clear();
        }
    }
    byte_vector().swap(input);
    byte_vector frames;
    // Where the frame path fails (an odd file fails on both routes alike), the lossless route's
    // file, if there is one, is still written.
    // A frame file no smaller than the exact one would not be kept: its writing stops there.
    const std::uint8_t left =
        apngframes::build_frames(path, frames, ctx, nullptr, exact.size(), size_lossy_must_beat(exact_size));
    const bool frames_kept = !frames.empty() && lossy_result_kept(frames.size(), exact_size);
    ctx->error = write_smaller_animation(path, frames_kept ? frames : exact, left, ctx);
    return ctx->error;
}
