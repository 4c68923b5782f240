// The target rule: which size "-resize=" asks for, whether to resize at all, and the clean-up
// of an RGBA image after it was resized.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/pixels/pixel_buffer.h"
#include "core/pixels/resize.h"

namespace {

constexpr unsigned rgb = 3;
constexpr unsigned rgba = 4;

// Faint pixels (alpha up to this) whose red differs from their green are mostly colour
// fringes that resampling and sharpening leave along transparent areas; clearing them to
// transparent black lets them compress like their transparent neighbours.
constexpr unsigned char faint_alpha_limit = 5;

// The stack rule: each of frame_count frames (top to bottom) becomes `target` high. Nothing when
// the stack should keep its size.
std::optional<target_size> stack_size_for_target(const image_context& ctx) {
    const unsigned target = ctx.resize_target;
    if (target < min_resize_target || target > max_resize_target) return std::nullopt;
    const auto w = static_cast<float>(ctx.width);
    const auto h = static_cast<float>(ctx.height);
    const auto t = static_cast<float>(target);
    const auto frames = static_cast<float>(ctx.frame_count);
    if (!(t < (h >= w ? h : w))) return std::nullopt;
    const float new_height = frames * t;
    const float new_width = std::round(w / h * new_height);
    if (!(new_width < w) || !(new_height < h)) return std::nullopt;
    return target_size{static_cast<unsigned>(new_width), static_cast<unsigned>(new_height)};
}

std::optional<target_size> size_for_target(const image_context& ctx) {
    if (ctx.frame_count <= 1) return still_size_for_target(ctx.width, ctx.height, ctx.resize_target);
    return stack_size_for_target(ctx);
}

void clear_faint_fringes(std::span<unsigned char> pixels, std::uint32_t pixel_count) {
    for (std::size_t i = 0; i < pixel_count; ++i) {
        unsigned char* px = pixels.data() + i * rgba;
        if (px[3] <= faint_alpha_limit && px[0] != px[1]) px[0] = px[1] = px[2] = px[3] = 0;
    }
}

pixel_status fail(image_context& ctx, pixel_status status) {
    ctx.error = result_failed;
    return status;
}

}  // namespace

// The rule works in single precision: the size a target gives is part of the output and must
// not drift. Rounding is to nearest with halves away from zero.
std::optional<target_size> still_size_for_target(unsigned width, unsigned height, unsigned target) {
    if (target < min_resize_target || target > max_resize_target) return std::nullopt;
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    const auto t = static_cast<float>(target);
    float new_width = 0.0f;
    float new_height = 0.0f;
    if (h >= w) {
        // Portrait or square: the height is the longer side.
        if (!(t < h)) return std::nullopt;
        new_height = t;
        new_width = std::round(w / h * t);
    } else {
        if (!(t < w)) return std::nullopt;
        new_width = t;
        new_height = std::round(h / w * t);
    }
    if (!(new_width < w) || !(new_height < h)) return std::nullopt;
    // Both are below a 32-bit width or height here, so the conversions are exact.
    return target_size{static_cast<unsigned>(new_width), static_cast<unsigned>(new_height)};
}

pixel_status resize_to_target(std::span<unsigned char> pixels, image_context& ctx, unsigned hardware_threads) {
    const std::optional<target_size> size = size_for_target(ctx);
    if (!size) {
        // Later decisions of the PNG and JPEG paths read a zero target as "not resized".
        ctx.resize_target = 0;
        return pixel_status::ok;
    }
    if (ctx.channels != rgb && ctx.channels != rgba) return fail(ctx, pixel_status::invalid_argument);
    if (!pixel_buffer::holds(pixels.size(), ctx.width, ctx.height, ctx.channels) ||
        std::uint64_t{ctx.width} * ctx.height > std::numeric_limits<std::uint32_t>::max()) {
        return fail(ctx, pixel_status::invalid_argument);
    }
    if (pixel_status s = image_resize(pixels, ctx.width, ctx.height, size->width, size->height, ctx.channels == rgb,
                                      resize_sharpen_amount, hardware_threads);
        s != pixel_status::ok) {
        return fail(ctx, s);
    }
    // A side that rounds to 0 leaves the image as it was; the target stays set and the clean-up
    // below still runs.
    ctx.pixel_count = ctx.width * ctx.height;
    if (ctx.channels == rgba) clear_faint_fringes(pixels, ctx.pixel_count);
    return pixel_status::ok;
}
