#include "core/apng/frame_decode.h"

#include "core/apng/apng_blend.h"
#include "core/apng/apng_chunks.h"
#include "core/apng/apng_limits.h"
#include "core/png/chunks/png_chunk_walk.h"
#include "lodepng/adam7.h"
#include "lodepng/byte_order.h"
#include "lodepng/checked_size.h"
#include "lodepng/chunks.h"
#include "lodepng/color_mode.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <vector>

namespace apngframes {

namespace {

constexpr std::array<std::uint8_t, 12> iend_chunk = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
using apngopt::actl_length;
using apngopt::blend_over;
using apngopt::dispose_background;
using apngopt::dispose_previous;
using apngopt::ihdr_length;
using apngopt::sequence_bytes;
using lodepng::chunk_overhead;
constexpr std::uint8_t max_bit_depth = 8;

using apngopt::frame_control;

// ---- inflated size ------------------------------------------------------------------------

// What one frame's zlib stream inflates to, counted piece by piece as its chunks arrive, without
// keeping it. libpng takes the rows it needs and ignores what a stream holds beyond them; the
// lossless route inflates a frame into a buffer of one canvas's raw rows and refuses a stream
// that holds more. Counted here too, the frame path refuses what the lossless route refuses.
class inflated_size {
public:
    inflated_size() = default;
    inflated_size(const inflated_size&) = delete;
    inflated_size& operator=(const inflated_size&) = delete;
    ~inflated_size() {
        if (ready_) inflateEnd(&stream_);
    }

    // A new frame's stream, which may inflate to at most `limit` bytes.
    bool start(std::uint64_t limit) {
        if (!ready_) {
            if (inflateInit(&stream_) != Z_OK) return false;
            ready_ = true;
            scratch_.resize(scratch_bytes);
        } else if (inflateReset(&stream_) != Z_OK) {
            return false;
        }
        limit_ = limit;
        total_ = 0;
        ended_ = false;
        return true;
    }

    // False when the stream is broken or inflates to more than the limit. Bytes after its end
    // are not looked at (the lossless route ignores them too).
    bool add(const std::uint8_t* data, std::size_t size) {
        if (!ready_) return false;
        while (size > 0 && !ended_) {
            const auto piece = static_cast<uInt>(std::min<std::size_t>(size, UINT32_MAX));
            stream_.next_in = const_cast<Bytef*>(data);
            stream_.avail_in = piece;
            do {
                stream_.next_out = scratch_.data();
                stream_.avail_out = static_cast<uInt>(scratch_.size());
                const int status = inflate(&stream_, Z_NO_FLUSH);
                total_ += scratch_.size() - stream_.avail_out;
                if (total_ > limit_) return false;
                if (status == Z_STREAM_END) {
                    ended_ = true;
                    break;
                }
                // Z_BUF_ERROR with all input taken only asks for the next chunk.
                if (status != Z_OK && !(status == Z_BUF_ERROR && stream_.avail_in == 0)) return false;
            } while (stream_.avail_in > 0 || stream_.avail_out == 0);
            data += piece;
            size -= piece;
        }
        return true;
    }

private:
    static constexpr std::size_t scratch_bytes = 64 * 1024;
    z_stream stream_{};
    std::vector<std::uint8_t> scratch_;
    std::uint64_t limit_ = 0;
    std::uint64_t total_ = 0;
    bool ready_ = false;
    bool ended_ = false;
};

// ---- libpng with silent handlers --------------------------------------------------------

[[noreturn]] void silent_error(png_structp png, png_const_charp /*message*/) { png_longjmp(png, 1); }
void silent_warning(png_structp /*png*/, png_const_charp /*message*/) {}

// What the progressive callbacks of one frame's reader write to.
struct frame_rows {
    std::uint8_t* rows = nullptr;
    std::size_t stride = 0;     // bytes per canvas row
    std::uint32_t width = 0;    // of the frame
    std::uint32_t height = 0;   // of the frame
    bool ended = false;
    // Palette frames arrive as indices, one byte each, `width` bytes a row, and are expanded
    // into `rows` once the frame has ended (see `expand_indices`).
    std::uint8_t* indices = nullptr;
    bool palette = false;
    std::uint32_t entries = 0;                        // of PLTE
    std::array<std::uint8_t, 256 * rgba_bytes> colours{};  // R, G, B and the tRNS alpha per entry
};

// The palette and its alphas as libpng read them from PLTE and tRNS.
void take_palette(png_structp png, png_infop info, frame_rows& target) {
    png_colorp plte = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &plte, &count) == 0 || plte == nullptr) count = 0;
    png_bytep alphas = nullptr;
    int alpha_count = 0;
    if (png_get_tRNS(png, info, &alphas, &alpha_count, nullptr) == 0 || alphas == nullptr) alpha_count = 0;
    target.entries = static_cast<std::uint32_t>(std::clamp(count, 0, 256));
    for (std::uint32_t i = 0; i < target.entries; ++i) {
        std::uint8_t* c = target.colours.data() + std::size_t{i} * rgba_bytes;
        c[0] = plte[i].red;
        c[1] = plte[i].green;
        c[2] = plte[i].blue;
        c[3] = static_cast<int>(i) < alpha_count ? alphas[i] : 0xFF;
    }
}

void frame_info(png_structp png, png_infop info) {
    auto* target = static_cast<frame_rows*>(png_get_progressive_ptr(png));
    if (png_get_bit_depth(png, info) > max_bit_depth) png_error(png, "16-bit frame");
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE) {
        // libpng would show an index beyond the palette as black; the lossless route refuses
        // such a file, and so does this one: the indices are expanded here.
        target->palette = true;
        take_palette(png, info, *target);
        png_set_packing(png);
        (void)png_set_interlace_handling(png);
        png_read_update_info(png, info);
        if (png_get_rowbytes(png, info) != target->width || png_get_bit_depth(png, info) != 8) {
            png_error(png, "unexpected row layout");
        }
        return;
    }
    // Palettes and low bit depths to 8 bits, tRNS to alpha, grey to RGB, an opaque alpha where
    // there is none: rows arrive as RGBA.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    (void)png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t{target->width} * rgba_bytes || png_get_bit_depth(png, info) != 8) {
        png_error(png, "unexpected row layout");
    }
}

void frame_row(png_structp png, png_bytep new_row, png_uint_32 row_number, int /*pass*/) {
    auto* target = static_cast<frame_rows*>(png_get_progressive_ptr(png));
    if (new_row == nullptr || row_number >= target->height) return;
    std::uint8_t* row = target->palette ? target->indices + std::size_t{row_number} * target->width
                                        : target->rows + std::size_t{row_number} * target->stride;
    png_progressive_combine_row(png, row, new_row);
}

// The indices of an ended palette frame as RGBA rows; false for an index beyond the palette.
bool expand_indices(const frame_rows& target) {
    for (std::uint32_t y = 0; y < target.height; ++y) {
        const std::uint8_t* index = target.indices + std::size_t{y} * target.width;
        std::uint8_t* out = target.rows + std::size_t{y} * target.stride;
        for (std::uint32_t x = 0; x < target.width; ++x) {
            if (index[x] >= target.entries) return false;
            std::memcpy(out + std::size_t{x} * rgba_bytes, target.colours.data() + std::size_t{index[x]} * rgba_bytes,
                        rgba_bytes);
        }
    }
    return true;
}

void frame_end(png_structp png, png_infop /*info*/) {
    static_cast<frame_rows*>(png_get_progressive_ptr(png))->ended = true;
}

// One progressive reader; destroyed with its owner.
class frame_reader {
public:
    frame_reader() = default;
    frame_reader(const frame_reader&) = delete;
    frame_reader& operator=(const frame_reader&) = delete;
    ~frame_reader() { reset(); }

    void reset() {
        if (png_ != nullptr) png_destroy_read_struct(&png_, &info_, nullptr);
        png_ = nullptr;
        info_ = nullptr;
    }

    // A new reader writing into `rows`; false when libpng cannot make one.
    bool begin(frame_rows* rows) {
        reset();
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, silent_error, silent_warning);
        if (png_ == nullptr) return false;
        info_ = png_create_info_struct(png_);
        if (info_ == nullptr) {
            reset();
            return false;
        }
        if (!configure(rows)) {
            reset();
            return false;
        }
        return true;
    }

    [[nodiscard]] bool active() const { return png_ != nullptr; }

    // Feeds bytes; false (and the reader is gone) when libpng raised an error.
    bool feed(const std::uint8_t* data, std::size_t size) {
        if (png_ == nullptr) return false;
        if (!process(png_, info_, data, size)) {
            reset();
            return false;
        }
        return true;
    }

private:
    bool configure(frame_rows* rows) {
        if (setjmp(png_jmpbuf(png_))) return false;
        // The header fed to later frames is patched without a new CRC.
        png_set_crc_action(png_, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
        // A damaged stream is a "benign" error to libpng, which would then hand back rows
        // it never decoded: here it fails the file.
        png_set_benign_errors(png_, 0);
        png_set_progressive_read_fn(png_, rows, frame_info, frame_row, frame_end);
        return true;
    }

    // Only trivially destructible locals live here, so the jump back skips no destructor.
    static bool process(png_structp png, png_infop info, const std::uint8_t* data, std::size_t size) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_process_data(png, info, const_cast<png_bytep>(data), size);
        return true;
    }

    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// ---- composition ------------------------------------------------------------------------

void blend_rect_rows(std::uint8_t* canvas, std::size_t canvas_stride, const std::uint8_t* frame,
                     std::size_t frame_stride, const frame_control& fc) {
    const std::size_t row_bytes = std::size_t{fc.width} * rgba_bytes;
    for (std::uint32_t r = 0; r < fc.height; ++r) {
        std::uint8_t* dst = canvas + (std::size_t{fc.y} + r) * canvas_stride + std::size_t{fc.x} * rgba_bytes;
        const std::uint8_t* src = frame + std::size_t{r} * frame_stride;
        if (fc.blend != blend_over) {
            std::memcpy(dst, src, row_bytes);
            continue;
        }
        for (std::uint32_t i = 0; i < fc.width; ++i) {
            const std::uint8_t* s = src + std::size_t{i} * rgba_bytes;
            (void)apngopt::draw_pixel(dst + std::size_t{i} * rgba_bytes, s, s[3], 3, true);
        }
    }
}

void clear_rect(std::uint8_t* canvas, std::size_t stride, const frame_control& fc) {
    for (std::uint32_t r = 0; r < fc.height; ++r) {
        std::memset(canvas + (std::size_t{fc.y} + r) * stride + std::size_t{fc.x} * rgba_bytes, 0,
                    std::size_t{fc.width} * rgba_bytes);
    }
}

// ---- the walk ---------------------------------------------------------------------------

class frame_walk {
public:
    frame_walk(std::span<const std::uint8_t> file, snapshot_stack& out) : file_(file), out_(out) {}

    frame_status run(const frame_admission& admit);

private:
    bool start_reader(bool replay);
    bool finish_frame();
    bool read_frame_control(const png_chunk& c);
    bool feed_chunk(const png_chunk& c) { return reader_.feed(c.start, c.whole_size()); }
    bool feed_fdat(const png_chunk& c);
    std::optional<frame_status> take_chunk(const png_chunk& c);
    [[nodiscard]] bool key_beyond_depth(const png_chunk& trns) const;
    [[nodiscard]] bool feeds_readers(const png_chunk& c) const;

    std::span<const std::uint8_t> file_;
    snapshot_stack& out_;
    std::array<std::uint8_t, ihdr_length + chunk_overhead> ihdr_{};
    std::vector<png_chunk> stored_;
    std::vector<std::uint8_t> canvas_;
    std::vector<std::uint8_t> previous_;  // the canvas before the frame, for dispose op 2
    std::vector<std::uint8_t> rows_;      // the frame's rows, canvas stride
    std::vector<std::uint8_t> indices_;   // a palette frame's indices, frame stride
    frame_rows target_;
    frame_reader reader_;
    frame_control control_;
    std::uint8_t colour_type_ = 0;
    std::uint8_t bit_depth_ = 0;
    std::uint32_t declared_frames_ = 0;  // acTL num_frames
    std::uint32_t controls_read_ = 0;    // fcTL chunks taken so far
    std::uint64_t raw_limit_ = 0;  // the raw rows of one canvas at the file's own depth
    inflated_size inflated_;
    bool animated_ = false;
    bool decoding_ = false;
    bool have_control_ = false;
    bool frame_has_data_ = false;  // image data since the last fcTL
    bool key_out_of_range_ = false;
    apngopt::frame_sequence sequence_;
};

bool frame_walk::key_beyond_depth(const png_chunk& trns) const {
    return ::key_beyond_depth(colour_type_, bit_depth_, trns.data(), trns.length);
}

// Whether the readers need this palette or transparency chunk. A tRNS the colour type cannot use
// (on a type with alpha, a key of the wrong length) and a palette on a grey type show nothing to
// any viewer and are left out, as the lossless route ignores them; libpng would fail the file
// over them. A key beyond the bit depth is left out too: such a file is left as it is anyway.
bool frame_walk::feeds_readers(const png_chunk& c) const {
    if (c.is("PLTE")) return colour_type_ != lodepng::color_grey && colour_type_ != lodepng::color_grey_alpha;
    if (colour_type_ == lodepng::color_grey_alpha || colour_type_ == lodepng::color_rgba) return false;
    if (colour_type_ == lodepng::color_grey && c.length != grey_key_length) return false;
    if (colour_type_ == lodepng::color_rgb && c.length != rgb_key_length) return false;
    return !key_beyond_depth(c);
}

bool frame_walk::start_reader(bool replay) {
    target_ = frame_rows{rows_.data(), std::size_t{out_.width} * rgba_bytes, control_.width, control_.height, false};
    target_.indices = indices_.data();
    if (!reader_.begin(&target_)) return false;
    if (!reader_.feed(lodepng::png_signature, lodepng::png_signature_size)) return false;
    if (!reader_.feed(ihdr_.data(), ihdr_.size())) return false;
    if (replay) {
        for (const png_chunk& c : stored_) {
            if (!feed_chunk(c)) return false;
        }
    }
    return true;
}

// Ends the current frame's reader, composes the frame onto the canvas, keeps the snapshot and
// applies the dispose op for the next frame.
bool frame_walk::finish_frame() {
    if (!reader_.active()) return false;
    if (!reader_.feed(iend_chunk.data(), iend_chunk.size()) || !target_.ended) return false;
    reader_.reset();
    if (target_.palette && !expand_indices(target_)) return false;
    const std::size_t stride = std::size_t{out_.width} * rgba_bytes;
    if (control_.dispose == dispose_previous) previous_ = canvas_;
    blend_rect_rows(canvas_.data(), stride, rows_.data(), stride, control_);
    out_.pixels.insert(out_.pixels.end(), canvas_.begin(), canvas_.end());
    out_.delays.push_back(frame_delay{control_.delay_num, control_.delay_den});
    if (control_.dispose == dispose_background) clear_rect(canvas_.data(), stride, control_);
    if (control_.dispose == dispose_previous) canvas_.swap(previous_);
    return true;
}

bool frame_walk::read_frame_control(const png_chunk& c) {
    std::optional<frame_control> fc = apngopt::read_frame_control(c.data(), c.length);
    if (!fc || !apngopt::frame_fits_canvas(*fc, out_.width, out_.height, controls_read_ == 0)) return false;
    ++controls_read_;
    if (out_.count() == 0) apngopt::settle_first_frame(*fc);
    control_ = *fc;
    have_control_ = true;
    return true;
}

// An fdAT is fed to libpng as the IDAT it carries, without its sequence number.
bool frame_walk::feed_fdat(const png_chunk& c) {
    if (c.length < sequence_bytes) return false;
    std::array<std::uint8_t, 8> header{};
    lodepng::write_be32(header.data(), c.length - sequence_bytes);
    std::memcpy(header.data() + 4, "IDAT", 4);
    if (!inflated_.add(c.data() + sequence_bytes, std::size_t{c.length} - sequence_bytes)) return false;
    if (!reader_.feed(header.data(), header.size())) return false;
    // The data after the sequence number, and the (now meaningless) CRC, which is not checked.
    return reader_.feed(c.data() + sequence_bytes, std::size_t{c.length} - sequence_bytes + lodepng::chunk_crc_bytes);
}

frame_status frame_walk::run(const frame_admission& admit) {
    const std::optional<apngopt::image_header> ihdr = apngopt::read_image_header(file_);
    if (!ihdr) return frame_status::malformed;
    out_.width = ihdr->width;
    out_.height = ihdr->height;
    if (out_.width < 1 || out_.width > max_canvas_side || out_.height < 1 || out_.height > max_canvas_side) {
        return frame_status::malformed;
    }
    bit_depth_ = ihdr->bit_depth;
    colour_type_ = ihdr->colour_type;
    if (bit_depth_ > max_bit_depth) return frame_status::unsupported;
    const std::uint32_t bits_per_pixel = lodepng::channel_count(colour_type_) * bit_depth_;
    // An interlaced frame holds a filter byte per row of each of its seven passes.
    raw_limit_ = lodepng::filtered_image_size(out_.width, out_.height, bits_per_pixel, ihdr->interlace != 0);

    // Every frame needs an fcTL: their count bounds the snapshots before any canvas exists.
    std::uint64_t controls = 0;
    walk_png_chunks(file_, [&](const png_chunk& c) {
        if (c.length > max_frame_chunk_length) return false;
        if (c.is("fcTL")) ++controls;
        return true;
    });
    if (controls == 0) return frame_status::malformed;
    if (!admit(frame_path_bytes(out_.width, out_.height, controls))) return frame_status::over_budget;

    std::memcpy(ihdr_.data(), file_.data() + lodepng::png_signature_size, ihdr_.size());
    const std::size_t canvas_bytes = std::size_t{out_.width} * out_.height * rgba_bytes;
    canvas_.assign(canvas_bytes, 0);
    rows_.assign(canvas_bytes, 0);
    if (colour_type_ == lodepng::color_palette) indices_.assign(std::size_t{out_.width} * out_.height, 0);
    out_.pixels.reserve(canvas_bytes * controls);
    control_.width = out_.width;
    control_.height = out_.height;
    if (!start_reader(false)) return frame_status::malformed;

    std::optional<frame_status> result;
    walk_png_chunks(file_, [&](const png_chunk& c) {
        if (c.offset == lodepng::png_signature_size) return true;  // the header, read above
        if (c.length > max_frame_chunk_length) return false;
        result = take_chunk(c);
        return !result;
    });
    // Without a result the data ended, or a chunk was cut short or oversized, before IEND.
    return result.value_or(frame_status::malformed);
}

// One chunk of the walk: nothing while the walk goes on, else what it ends with. The structure
// rules are the lossless route's: a file that one route refuses, the other refuses too.
std::optional<frame_status> frame_walk::take_chunk(const png_chunk& c) {
    // libpng never sees the numbers: a frame control or frame data out of its place in the
    // count would be read as if it stood where it belongs.
    if (!sequence_.take(c)) return frame_status::malformed;
    if (c.is("acTL")) {
        // A second acTL, or one after the first frame began, would recount frames already seen.
        if (animated_ || have_control_ || decoding_ || c.length != actl_length) return frame_status::malformed;
        declared_frames_ = lodepng::read_be32(c.data());
        if (declared_frames_ < 1 || declared_frames_ > apngopt::max_animation_frames) return frame_status::malformed;
        animated_ = true;
        out_.play_count = lodepng::read_be32(c.data() + 4);
    } else if (c.is("fcTL")) {
        // Every frame is counted by acTL and has image data of its own.
        if (!animated_ || controls_read_ >= declared_frames_) return frame_status::malformed;
        if (have_control_ && !frame_has_data_) return frame_status::malformed;
        const bool ends_frame = decoding_;
        if (ends_frame && !finish_frame()) return frame_status::malformed;
        if (!read_frame_control(c) || !inflated_.start(raw_limit_)) return frame_status::malformed;
        frame_has_data_ = false;
        if (ends_frame) {
            lodepng::write_be32(ihdr_.data() + 8, control_.width);
            lodepng::write_be32(ihdr_.data() + 12, control_.height);
            if (!start_reader(true)) return frame_status::malformed;
        }
    } else if (c.is("IDAT")) {
        // Image data before the first frame control would be a default image outside the
        // animation (the still road's inspection sends no such file here); IDAT after the
        // second frame control would belong to a frame that must use fdAT.
        if (!have_control_ || controls_read_ > 1) return frame_status::malformed;
        decoding_ = true;
        frame_has_data_ = true;
        if (!inflated_.add(c.data(), c.length) || !feed_chunk(c)) return frame_status::malformed;
    } else if (c.is("fdAT")) {
        if (controls_read_ < 2 || !decoding_ || !feed_fdat(c)) return frame_status::malformed;
        frame_has_data_ = true;
    } else if (c.is("IEND")) {
        if (!decoding_ || !frame_has_data_ || controls_read_ != declared_frames_ || !finish_frame()) {
            return frame_status::malformed;
        }
        return key_out_of_range_ ? frame_status::key_out_of_range : frame_status::ok;
    } else {
        if (!c.letters_only()) return frame_status::malformed;
        // A critical chunk PNG does not know means the pixels cannot be read as the file
        // meant them; a second header, palette or transparency would change frames already
        // drawn.
        const bool colour_data = c.is("PLTE") || c.is("tRNS");
        if (c.critical() && !colour_data) return frame_status::malformed;
        if (colour_data && (have_control_ || decoding_)) return frame_status::malformed;
        if (c.is("tRNS")) key_out_of_range_ = key_beyond_depth(c);
        // Other chunks are metadata: they would only give libpng's chunk checks a say over
        // files whose pixels are sound.
        if (colour_data && feeds_readers(c)) {
            if (!feed_chunk(c)) return frame_status::malformed;
            stored_.push_back(c);
        }
    }
    return std::nullopt;
}

// ---- read-back --------------------------------------------------------------------------

struct memory_source {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
};

void read_from_buffer(png_structp png, png_bytep out, png_size_t length) {
    auto* src = static_cast<memory_source*>(png_get_io_ptr(png));
    if (src->size - src->position < length) png_error(png, "read past end of PNG buffer");
    std::memcpy(out, src->data + src->position, length);
    src->position += length;
}

struct read_info {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t colour_type = 0;
    std::uint32_t channels = 0;
    std::size_t row_bytes = 0;
};

class png_memory_reader {
public:
    ~png_memory_reader() {
        if (png_ != nullptr) png_destroy_read_struct(&png_, &info_, nullptr);
    }
    bool open(memory_source* src) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, silent_error, silent_warning);
        if (png_ == nullptr) return false;
        info_ = png_create_info_struct(png_);
        if (info_ == nullptr) return false;
        return configure(png_, info_, src);
    }

    // Header, transformations, palette and key into `out`; false on a libpng error.
    static bool read_header(png_structp png, png_infop info, read_info& ri, frame_set& out) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_read_info(png, info);
        const int depth = png_get_bit_depth(png, info);
        const int type = png_get_color_type(png, info);
        if (depth < 8) {
            if (type == PNG_COLOR_TYPE_PALETTE) {
                png_set_packing(png);
            } else {
                png_set_expand(png);
            }
        }
        (void)png_set_interlace_handling(png);
        png_read_update_info(png, info);
        ri.width = png_get_image_width(png, info);
        ri.height = png_get_image_height(png, info);
        ri.colour_type = static_cast<std::uint8_t>(png_get_color_type(png, info));
        ri.channels = png_get_channels(png, info);
        ri.row_bytes = png_get_rowbytes(png, info);
        if (png_get_bit_depth(png, info) != 8) return false;
        png_colorp palette = nullptr;
        int entries = 0;
        out.palette_count = 0;
        out.trns_count = 0;
        if (png_get_PLTE(png, info, &palette, &entries) != 0 && entries > 0) {
            out.palette_count = std::min<std::uint32_t>(static_cast<std::uint32_t>(entries), max_palette_entries);
            for (std::uint32_t i = 0; i < out.palette_count; ++i) {
                out.palette[i][0] = palette[i].red;
                out.palette[i][1] = palette[i].green;
                out.palette[i][2] = palette[i].blue;
            }
        }
        png_bytep alphas = nullptr;
        int alpha_count = 0;
        png_color_16p key = nullptr;
        if (png_get_tRNS(png, info, &alphas, &alpha_count, &key) != 0) {
            if (ri.colour_type == PNG_COLOR_TYPE_PALETTE && alphas != nullptr) {
                out.trns_count = std::min<std::uint32_t>(static_cast<std::uint32_t>(alpha_count), max_palette_entries);
                std::memcpy(out.trns, alphas, out.trns_count);
            } else if (ri.colour_type == PNG_COLOR_TYPE_GRAY && key != nullptr) {
                out.trns[0] = 0;
                out.trns[1] = static_cast<std::uint8_t>(key->gray & 0xFF);
                out.trns_count = 2;
            } else if (ri.colour_type == PNG_COLOR_TYPE_RGB && key != nullptr) {
                const std::uint16_t samples[3] = {key->red, key->green, key->blue};
                for (int k = 0; k < 3; ++k) {
                    out.trns[2 * k] = 0;
                    out.trns[2 * k + 1] = static_cast<std::uint8_t>(samples[k] & 0xFF);
                }
                out.trns_count = 6;
            }
        }
        return true;
    }

    static bool read_rows(png_structp png, png_infop info, png_bytepp rows) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_read_image(png, rows);
        png_read_end(png, info);
        return true;
    }

    png_structp png_ = nullptr;
    png_infop info_ = nullptr;

private:
    static bool configure(png_structp png, png_infop /*info*/, memory_source* src) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_set_benign_errors(png, 0);
        png_set_read_fn(png, src, read_from_buffer);
        return true;
    }
};

}  // namespace

std::uint64_t frame_path_bytes(std::uint32_t width, std::uint32_t height, std::uint64_t frames) {
    // The snapshots, and beside them in mode 2 the encoder's filtered rows, its stored stream and
    // the file it appends to (the frames read back later take the snapshots' place); four
    // canvases more for the decoder's and the writer's working images.
    constexpr std::uint64_t stack_copies = 4;
    constexpr std::uint64_t working_canvases = 4;
    const std::uint64_t canvas = lodepng::saturating_mul(std::uint64_t{width} * height, rgba_bytes);
    const std::uint64_t copies =
        lodepng::saturating_add(lodepng::saturating_mul(frames, stack_copies), working_canvases);
    return lodepng::saturating_mul(canvas, copies);
}

frame_status decode_frames(std::span<const std::uint8_t> file, const frame_admission& admit, snapshot_stack& out) {
    out = snapshot_stack{};
    frame_walk walk(file, out);
    const frame_status status = walk.run(admit);
    if (status != frame_status::ok) out = snapshot_stack{};
    return status;
}

bool read_back_frames(std::span<const std::uint8_t> png, const std::vector<frame_delay>& delays,
                      std::uint32_t canvas_height, frame_set& out) {
    if (png.size() < lodepng::png_signature_size || delays.empty()) return false;
    memory_source src{png.data(), png.size(), 0};
    png_memory_reader reader;
    if (!reader.open(&src)) return false;
    read_info ri;
    if (!png_memory_reader::read_header(reader.png_, reader.info_, ri, out)) return false;
    const std::uint64_t n = delays.size();
    if (ri.height < n || ri.height % n != 0 || ri.channels != lodepng::channel_count(ri.colour_type) ||
        ri.row_bytes != std::size_t{ri.width} * ri.channels) {
        return false;
    }
    const std::uint32_t slice = static_cast<std::uint32_t>(ri.height / n);
    const std::uint32_t frame_height = std::min(slice, canvas_height);
    out.width = ri.width;
    out.height = frame_height;
    out.colour_type = ri.colour_type;
    out.bytes_per_pixel = ri.channels;
    out.frames.assign(delays.size(), apng_frame{});
    const std::size_t frame_bytes = out.frame_bytes();
    std::vector<std::uint8_t> spare(ri.row_bytes);
    std::vector<png_bytep> rows(ri.height);
    // Rows go straight into their frames; rows of a slice beyond the frame height into a spare.
    for (std::size_t i = 0; i < delays.size(); ++i) {
        out.frames[i].delay = delays[i];
        out.frames[i].pixels.resize(frame_bytes);
        for (std::uint32_t r = 0; r < slice; ++r) {
            rows[i * slice + r] = r < frame_height ? out.frames[i].pixels.data() + std::size_t{r} * ri.row_bytes
                                                   : spare.data();
        }
    }
    return png_memory_reader::read_rows(reader.png_, reader.info_, rows.data());
}

void cut_rgba_stack(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t frame_height,
                    const std::vector<frame_delay>& delays, frame_set& out) {
    out.width = width;
    out.height = frame_height;
    out.colour_type = 6;
    out.bytes_per_pixel = rgba_bytes;
    out.palette_count = 0;
    out.trns_count = 0;
    const std::size_t frame_bytes = out.frame_bytes();
    out.frames.assign(delays.size(), apng_frame{});
    for (std::size_t i = 0; i < delays.size(); ++i) {
        out.frames[i].delay = delays[i];
        const auto* begin = pixels.data() + i * frame_bytes;
        out.frames[i].pixels.assign(begin, begin + frame_bytes);
    }
}

}  // namespace apngframes
