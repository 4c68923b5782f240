#include "core/apng/apng_decoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "core/apng/apng_chunks.h"
#include "core/apng/frame_inflate.h"
#include "core/png/chunks/png_chunk_walk.h"
#include "lodepng/byte_order.h"
#include "lodepng/checked_size.h"
#include "lodepng/chunks.h"
#include "lodepng/color_mode.h"

namespace apngopt {
namespace {

constexpr std::size_t palette_bytes = 3 * palette_capacity;
// The frame data vector grows in steps of at least this much, so that a frame of many small
// chunks is not copied once per chunk.
constexpr std::size_t frame_data_growth = 65'536;
// DEFLATE cannot expand by more than this: a 258-byte match costs at least a 1-bit length code
// and a 1-bit distance code.
constexpr std::uint64_t max_deflate_expansion = 1032;
using lodepng::saturating_add;
using lodepng::saturating_mul;

[[nodiscard]] bool stores_native(std::uint8_t colour_type) { return colour_type != lodepng::color_rgba; }
[[nodiscard]] bool stores_rgba(std::uint8_t colour_type) { return colour_type != lodepng::color_grey_alpha; }

struct decompressor_free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decode: the chunk walk's working state and the canvases until they are handed over.
class apng_decoder {
public:
    apng_decoder(context& ctx, const std::uint8_t* begin, const std::uint8_t* end, std::uint64_t memory_budget)
        : ctx_(ctx), file_(begin), size_(static_cast<std::size_t>(end - begin)), memory_budget_(memory_budget) {}

    decode_result run(decoded_apng& header) {
        if (const decode_result r = read_header(); r != decode_result::ok) return r;
        std::optional<decode_result> result;
        walk_png_chunks({file_, size_}, [&](const png_chunk& chunk) {
            if (chunk.offset == lodepng::png_signature_size) return true;  // the header, read above
            if (chunk.length > lodepng::max_chunk_length) return false;
            if (chunk.is("IEND")) {
                result = finish_animation(header);
                return true;
            }
            const std::size_t bytes_after = size_ - chunk.offset - chunk.whole_size();
            if (const decode_result r = read_chunk(chunk, bytes_after); r != decode_result::ok) result = r;
            return !result;
        });
        // Without a result the walk stopped at a chunk that runs past the end, or the file ended
        // before IEND.
        return result.value_or(decode_result::malformed);
    }

private:
    decode_result read_header() {
        const std::optional<image_header> ihdr = read_image_header({file_, size_});
        if (!ihdr) return decode_result::malformed;
        width_ = ihdr->width;
        height_ = ihdr->height;
        depth_ = ihdr->bit_depth;
        colour_type_ = ihdr->colour_type;
        if (ihdr->compression != 0 || ihdr->filter != 0 || ihdr->interlace != 0) return decode_result::malformed;
        // A colour type the format knows, at a bit depth it allows for that type.
        if (width_ == 0 || height_ == 0 || lodepng::check_color_validity(colour_type_, depth_) != 0) {
            return decode_result::malformed;
        }
        if (std::uint64_t{width_} * height_ > max_canvas_pixels) return decode_result::malformed;
        channels_ = lodepng::channel_count(colour_type_);
        bits_per_pixel_ = channels_ * depth_;
        pixel_bytes_ = std::max<std::uint32_t>(1, (bits_per_pixel_ + 7) / 8);
        full_row_bytes_ = packed_row_bytes(width_, bits_per_pixel_);
        // A default image before the first fcTL covers the canvas.
        current_.width = width_;
        current_.height = height_;

        return decode_result::ok;
    }

    // The canvases are allocated once, when the image data begins: by then the frame count is
    // known (an acTL after image data is refused), so a file never holds two sets at once, and a
    // file that ends before its image data allocates nothing. The whole set is held against the
    // budget, and the first frame's raw size against what the file's bytes can inflate to, before
    // anything of it is allocated.
    decode_result ensure_canvases() {
        if (canvas_count_ != 0) return decode_result::ok;
        const std::uint64_t canvas_count = actl_seen_ ? std::uint64_t{num_frames_} + 1 : 1;
        const std::uint64_t raw_bytes = (full_row_bytes_ + 1) * height_;
        if (raw_bytes / max_deflate_expansion > size_) return decode_result::malformed;
        const std::uint64_t bytes = canvas_set_bytes(width_, height_, colour_type_, depth_, canvas_count);
        if (bytes > memory_budget_) return decode_result::over_budget;
        decompressor_.reset(libdeflate_alloc_decompressor());
        if (!decompressor_) return decode_result::out_of_memory;
        // Within the budget, so every size below fits in memory and in size_t.
        raw_.assign(static_cast<std::size_t>(raw_bytes), 0);
        const std::uint64_t pixels = std::uint64_t{width_} * height_;
        native_canvas_bytes_ = stores_native(colour_type_) ? static_cast<std::size_t>(pixels * channels_) : 0;
        rgba_canvas_bytes_ = stores_rgba(colour_type_) ? static_cast<std::size_t>(pixels * 4) : 0;
        native_.assign(static_cast<std::size_t>(canvas_count) * native_canvas_bytes_, 0);
        rgba_.assign(static_cast<std::size_t>(canvas_count) * rgba_canvas_bytes_, 0);
        delays_.assign(static_cast<std::size_t>(canvas_count) * 2, 0);
        canvas_count_ = canvas_count;
        return decode_result::ok;
    }

    decode_result read_chunk(const png_chunk& chunk, std::size_t bytes_after) {
        const std::uint8_t* data = chunk.data();
        const std::uint32_t length = chunk.length;
        // A frame control or frame data out of its place in the count: a repeated one would
        // otherwise be read as if it were not there.
        if (!sequence_.take(chunk)) return decode_result::malformed;
        if (chunk.is("IDAT")) return read_idat(data, length);
        if (chunk.is("fdAT")) return read_fdat(data, length);
        if (chunk.is("fcTL")) return read_fctl(data, length);
        if (chunk.is("acTL")) return read_actl(data, length, bytes_after);
        if (chunk.is("PLTE")) return read_plte(data, length);
        if (chunk.is("tRNS")) return read_trns(data, length);
        // A second header would redefine the canvas under frames already drawn.
        if (chunk.is("IHDR")) return decode_result::malformed;
        if (!chunk.letters_only()) return decode_result::malformed;
        // A critical chunk this decoder does not know may change what the pixels mean: no
        // decoder may show the file without it, and no rebuilt file could keep it.
        if (chunk.critical()) return decode_result::malformed;
        return decode_result::ok;
    }

    decode_result read_plte(const std::uint8_t* data, std::uint32_t length) {
        // A palette that changes under frames already drawn would recolour them.
        if (image_seen_) return decode_result::malformed;
        const std::size_t stored = std::min<std::size_t>(length, palette_bytes);
        std::memcpy(ctx_.palette, data, stored);
        ctx_.palette_count = static_cast<std::uint32_t>((stored + 2) / 3);
        return decode_result::ok;
    }

    decode_result read_trns(const std::uint8_t* data, std::uint32_t length) {
        if (image_seen_) return decode_result::malformed;
        const std::size_t stored = std::min<std::size_t>(length, palette_capacity);
        std::memcpy(ctx_.trns.data(), data, stored);
        ctx_.trns_count = static_cast<std::uint32_t>(stored);
        key_out_of_range_ = key_beyond_depth(colour_type_, depth_, data, length);
        switch (colour_type_) {
            case lodepng::color_palette:
                for (std::size_t i = 0; i < stored && ctx_.transparent_fill < 0; ++i) {
                    if (ctx_.trns[i] == 0) ctx_.transparent_fill = static_cast<std::int32_t>(i);
                }
                break;
            case lodepng::color_grey:
                ctx_.grey_key = stored == grey_key_length ? static_cast<std::uint16_t>(lodepng::read_be16(data)) : 0;
                // A key outside the samples' range matches no pixel: the file shows no
                // transparency, and a fill with it would paint a visible value.
                if (stored != grey_key_length || key_out_of_range_) {
                    ctx_.trns_count = 0;
                    break;
                }
                ctx_.trns[0] = 0;
                ctx_.trns[1] = sample_to_8bit(ctx_.grey_key, depth_);
                ctx_.transparent_fill = ctx_.trns[1];
                break;
            case lodepng::color_rgb: {
                if (stored != rgb_key_length) {
                    ctx_.trns_count = 0;
                    break;
                }
                for (int c = 0; c < 3; ++c) ctx_.rgb_key[c] = static_cast<std::uint16_t>(lodepng::read_be16(data + 2 * c));
                if (key_out_of_range_) {
                    ctx_.trns_count = 0;
                    break;
                }
                for (int c = 0; c < 3; ++c) {
                    ctx_.trns[2 * c] = 0;
                    ctx_.trns[2 * c + 1] = static_cast<std::uint8_t>(depth_ == 16 ? ctx_.rgb_key[c] >> 8 : ctx_.rgb_key[c]);
                }
                break;
            }
            default:
                // Colour types with an alpha channel carry no tRNS; viewers ignore one.
                ctx_.trns_count = 0;
                break;
        }
        return decode_result::ok;
    }

    decode_result read_actl(const std::uint8_t* data, std::uint32_t length, std::size_t bytes_after) {
        // A second acTL, or one after image data, would move the canvases under frames already
        // counted.
        if (actl_seen_ || image_seen_ || length != actl_length) return decode_result::malformed;
        actl_seen_ = true;
        const std::uint32_t frames = lodepng::read_be32(data);
        if (frames < 1 || frames > max_animation_frames) return decode_result::malformed;
        // Every frame needs an fcTL chunk: a count the rest of the file cannot hold is a lie, and
        // believing it would reserve canvases for frames that never come.
        if (saturating_mul(frames, min_bytes_per_frame) > bytes_after) return decode_result::malformed;
        num_frames_ = frames;
        play_count_ = lodepng::read_be32(data + 4);
        return decode_result::ok;
    }

    decode_result append_frame_data(const std::uint8_t* data, std::size_t length) {
        if (frame_data_.capacity() - frame_data_.size() < length) {
            frame_data_.reserve(frame_data_.size() + length + frame_data_growth);
        }
        frame_data_.insert(frame_data_.end(), data, data + length);
        return decode_result::ok;
    }

    decode_result read_idat(const std::uint8_t* data, std::uint32_t length) {
        // IDAT belongs to the default image, which is either before the first fcTL or the first
        // frame itself; later frames use fdAT.
        const bool default_image = counter_ == 0 || (counter_ == 1 && first_canvas_ == 1);
        if (!default_image) return decode_result::malformed;
        image_seen_ = true;
        if (const decode_result r = ensure_canvases(); r != decode_result::ok) return r;
        return append_frame_data(data, length);
    }

    decode_result read_fdat(const std::uint8_t* data, std::uint32_t length) {
        if (length < sequence_bytes) return decode_result::malformed;
        const bool later_frame = counter_ > 1 || (counter_ == 1 && first_canvas_ == 0);
        if (!later_frame) return decode_result::malformed;
        image_seen_ = true;
        return append_frame_data(data + sequence_bytes, length - sequence_bytes);
    }

    decode_result read_fctl(const std::uint8_t* data, std::uint32_t length) {
        std::optional<frame_control> read = read_frame_control(data, length);
        if (!read) return decode_result::malformed;
        image_seen_ = true;
        frame_control& next = *read;
        const bool first_frame = counter_ == 0;
        // Everything about the new frame is checked before the pending one is finished: finishing
        // writes the next canvas, which exists only when the new frame is within num_frames.
        if (!frame_fits_canvas(next, width_, height_, first_frame)) return decode_result::malformed;
        if (std::uint64_t{counter_} + 1 > num_frames_) return decode_result::malformed;
        if (const decode_result r = ensure_canvases(); r != decode_result::ok) return r;
        if (!frame_data_.empty()) {
            if (const decode_result r = finish_frame(true); r != decode_result::ok) return r;
        } else if (first_frame) {
            first_canvas_ = 1;
        } else {
            // A frame without data would leave its canvas unpainted.
            return decode_result::malformed;
        }
        if (first_frame) settle_first_frame(next);
        const bool may_be_transparent = colour_type_ == lodepng::color_grey_alpha || colour_type_ == lodepng::color_rgba || ctx_.trns_count != 0;
        if (!may_be_transparent) next.blend = blend_source;
        ++counter_;
        canvas_ = counter_;
        delays_[2 * std::size_t{canvas_}] = next.delay_num;
        delays_[2 * std::size_t{canvas_} + 1] = next.delay_den;
        current_ = next;
        frame_data_.clear();
        return decode_result::ok;
    }

    decode_result finish_animation(decoded_apng& header) {
        if (frame_data_.empty()) return decode_result::malformed;
        if (const decode_result r = finish_frame(false); r != decode_result::ok) return r;
        if (counter_ != num_frames_) return decode_result::malformed;
        header.width = width_;
        header.height = height_;
        header.colour_type = colour_type_;
        header.bit_depth = depth_;
        header.first_canvas = first_canvas_;
        header.frame_count = num_frames_;
        header.play_count = play_count_;
        header.key_out_of_range = key_out_of_range_;
        header.native_canvases = std::move(native_);
        header.rgba_canvases = std::move(rgba_);
        header.delays = std::move(delays_);
        return decode_result::ok;
    }

    [[nodiscard]] std::uint8_t* native_canvas(std::uint64_t index) {
        return native_.empty() ? nullptr : native_.data() + index * native_canvas_bytes_;
    }
    [[nodiscard]] std::uint8_t* rgba_canvas(std::uint64_t index) {
        return rgba_.empty() ? nullptr : rgba_.data() + index * rgba_canvas_bytes_;
    }

    void copy_canvas(std::uint64_t from, std::uint64_t to) {
        if (!native_.empty()) std::memcpy(native_canvas(to), native_canvas(from), native_canvas_bytes_);
        if (!rgba_.empty()) std::memcpy(rgba_canvas(to), rgba_canvas(from), rgba_canvas_bytes_);
    }

    // Dispose op background on canvas `index`: the frame's rectangle becomes transparent. A
    // native type without a transparent value cannot show that; the RGBA canvases still can.
    void clear_rectangle(std::uint64_t index) {
        const frame_control& f = current_;
        if (std::uint8_t* rgba = rgba_canvas(index)) {
            for (std::uint32_t r = 0; r < f.height; ++r) {
                std::uint8_t* row = rgba + (std::size_t{f.y} + r) * width_ * 4 + std::size_t{f.x} * 4;
                std::memset(row, 0, std::size_t{f.width} * 4);
            }
        }
        std::uint8_t* native = native_canvas(index);
        if (native == nullptr) return;
        const std::size_t stride = std::size_t{width_} * channels_;
        auto row_at = [&](std::uint32_t r) { return native + (std::size_t{f.y} + r) * stride + std::size_t{f.x} * channels_; };
        switch (colour_type_) {
            case lodepng::color_grey_alpha:
                for (std::uint32_t r = 0; r < f.height; ++r) std::memset(row_at(r), 0, std::size_t{f.width} * 2);
                return;
            case lodepng::color_grey:
            case lodepng::color_palette:
                if (ctx_.transparent_fill < 0 || (colour_type_ == lodepng::color_grey && ctx_.trns_count == 0)) {
                    ctx_.native_exact = 0;
                    return;
                }
                for (std::uint32_t r = 0; r < f.height; ++r) {
                    std::memset(row_at(r), ctx_.transparent_fill & 0xFF, f.width);
                }
                return;
            case lodepng::color_rgb:
                if (ctx_.trns_count == 0) {
                    ctx_.native_exact = 0;
                    return;
                }
                for (std::uint32_t r = 0; r < f.height; ++r) {
                    std::uint8_t* px = row_at(r);
                    for (std::uint32_t i = 0; i < f.width; ++i, px += 3) {
                        px[0] = ctx_.trns[1];
                        px[1] = ctx_.trns[3];
                        px[2] = ctx_.trns[5];
                    }
                }
                return;
            default:
                return;
        }
    }

    // Draws the pending frame into the current canvas and, with `dispose`, prepares the next
    // canvas as the picture the following frame is drawn on.
    decode_result finish_frame(bool dispose) {
        if (colour_type_ == lodepng::color_palette && ctx_.palette_count == 0) return decode_result::malformed;
        const frame_control& f = current_;
        const std::uint64_t next = std::uint64_t{canvas_} + 1;
        if (dispose && next >= canvas_count_) return decode_result::malformed;
        if (dispose && f.dispose == dispose_previous) copy_canvas(canvas_, next);
        const std::uint64_t row_bytes = packed_row_bytes(f.width, bits_per_pixel_);
        if (!inflate_unfilter(decompressor_.get(), raw_.data(), raw_.size(), frame_data_.data(), frame_data_.size(),
                              f.height, static_cast<std::size_t>(row_bytes), pixel_bytes_)) {
            return decode_result::malformed;
        }
        frame_target target;
        const std::size_t native_stride = std::size_t{width_} * channels_;
        const std::size_t rgba_stride = std::size_t{width_} * 4;
        if (std::uint8_t* n = native_canvas(canvas_)) {
            target.native = n + std::size_t{f.y} * native_stride + std::size_t{f.x} * channels_;
        }
        if (std::uint8_t* c = rgba_canvas(canvas_)) target.rgba = c + std::size_t{f.y} * rgba_stride + std::size_t{f.x} * 4;
        target.native_stride = native_stride;
        target.rgba_stride = rgba_stride;
        target.raw = raw_.data();
        target.raw_stride = static_cast<std::size_t>(row_bytes) + 1;
        target.width = f.width;
        target.height = f.height;
        target.blend_over = f.blend == blend_over;
        target.bit_depth = depth_;
        switch (colour_type_) {
            case lodepng::color_grey: unpack_rows_grey(ctx_, target); break;
            case lodepng::color_rgb: unpack_rows_rgb(ctx_, target); break;
            case lodepng::color_palette:
                if (!unpack_rows_palette(ctx_, target)) return decode_result::malformed;
                break;
            case lodepng::color_grey_alpha: unpack_rows_grey_alpha(ctx_, target); break;
            default: unpack_rows_rgba(ctx_, target); break;
        }
        if (dispose && f.dispose != dispose_previous) {
            copy_canvas(canvas_, next);
            if (f.dispose == dispose_background) clear_rectangle(next);
        }
        return decode_result::ok;
    }

    context& ctx_;
    const std::uint8_t* file_;
    std::size_t size_;
    std::uint64_t memory_budget_;

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint8_t depth_ = 0;
    std::uint8_t colour_type_ = 0;
    std::uint32_t channels_ = 0;
    std::uint32_t bits_per_pixel_ = 0;
    std::uint32_t pixel_bytes_ = 1;
    std::uint64_t full_row_bytes_ = 0;

    std::unique_ptr<libdeflate_decompressor, decompressor_free> decompressor_;
    std::vector<std::uint8_t> native_;
    std::vector<std::uint8_t> rgba_;
    std::vector<std::uint16_t> delays_;
    std::vector<std::uint8_t> raw_;
    std::vector<std::uint8_t> frame_data_;
    std::size_t native_canvas_bytes_ = 0;
    std::size_t rgba_canvas_bytes_ = 0;
    std::uint64_t canvas_count_ = 0;

    std::uint32_t num_frames_ = 0;
    std::uint32_t play_count_ = 0;
    std::uint32_t counter_ = 0;  // frames whose fcTL has been read
    std::uint32_t canvas_ = 0;   // canvas the pending frame is drawn into
    std::uint32_t first_canvas_ = 0;
    bool actl_seen_ = false;
    bool image_seen_ = false;  // some IDAT, fdAT or fcTL has been read
    bool key_out_of_range_ = false;
    frame_control current_;
    frame_sequence sequence_;
};

}  // namespace

std::uint64_t canvas_set_bytes(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type,
                               std::uint8_t bit_depth, std::uint64_t canvas_count) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    const std::uint64_t channels = lodepng::channel_count(colour_type);
    const std::uint64_t per_pixel = (stores_native(colour_type) ? channels : 0) + (stores_rgba(colour_type) ? 4 : 0);
    const std::uint64_t canvases = saturating_mul(saturating_mul(pixels, per_pixel), canvas_count);
    const std::uint64_t delays = saturating_mul(canvas_count, 2 * sizeof(std::uint16_t));
    const std::uint64_t row = packed_row_bytes(width, static_cast<std::uint32_t>(channels * bit_depth));
    const std::uint64_t raw = saturating_mul(saturating_add(row, 1), height);
    return saturating_add(saturating_add(canvases, delays), raw);
}

decode_result decode_apng(context& ctx, const std::uint8_t* begin, const std::uint8_t* end, decoded_apng& header,
                          std::uint64_t memory_budget) {
    if (begin == nullptr || end < begin) return decode_result::malformed;
    try {
        apng_decoder decoder(ctx, begin, end, memory_budget);
        return decoder.run(header);
    } catch (const std::bad_alloc&) {
        return decode_result::out_of_memory;
    } catch (const std::length_error&) {
        return decode_result::out_of_memory;
    }
}

}  // namespace apngopt
