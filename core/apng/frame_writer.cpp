/*
 * Builds the output APNG from a frame_set. apng_writer writes the header chunks, measures
 * candidate encodings of each frame with one reusable zdeflate trial stream, and compresses only
 * the chosen one with the frame_compressor. Frame k's trials are measured before frame k - 1's
 * fcTL is written, because the dispose op stored there picks the base frame k is drawn on; frame k
 * - 1's blend op was fixed by the round before. So final_data_ always holds the one frame still
 * waiting to be written, while before_previous, previous_rect and previous_blend carry the
 * viewer's canvas state between rounds.
 */
#include "core/apng/frame_writer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "bdeflate/bdeflate.h"
#include "core/apng/apng_layout.h"
#include "core/apng/apng_records.h"
#include "zdeflate/zdeflate.h"
#include "zopfli/zopfli.h"
#include "lodepng/color_mode.h"

namespace apngframes {

namespace {

// PNG's filter type numbers for None and Average.
constexpr std::uint8_t filter_none = 0;
constexpr std::uint8_t filter_average = 3;
// Three bases per frame: the previous frame kept, cleared to the key, or restored to the canvas
// before it; the dispose op written equals the variant number.
constexpr std::size_t variants = 3;

// Trials measure with zdeflate level 2 (greedy, short chains): fast, and its ranking of the
// candidates follows the strong compressor's closely enough.
constexpr int trial_level = 2;
constexpr int trial_window_bits = 15;
constexpr int trial_memory_level = 8;
// The strategy numbers match zlib's Z_DEFAULT_STRATEGY and Z_FILTERED.
constexpr int strategy_default = 0;
constexpr int strategy_filtered = 1;  // rows that were re-filtered hold small residuals
// The flush numbers match zlib's Z_NO_FLUSH and Z_FINISH, the only two flush modes the trials use.
constexpr int flush_none = 0;
constexpr int flush_finish = 4;

struct bdeflate_row {
    std::uint8_t png_level;
    int bdeflate_level;
};
// Indexed by effort level; the levels above use zopfli.
constexpr std::array<bdeflate_row, 3> bdeflate_levels = {{{0, 7}, {1, 8}, {2, 88}}};
// Only effort level 3 gets a single zopfli iteration; compressor_for_level gives every other level
// missing from the table two.
constexpr std::uint8_t zopfli_one_iteration_level = 3;
constexpr std::uint32_t zopfli_level = 2;
constexpr std::int32_t zopfli_mode_flag = 1;

// Sizes out to bdeflate's bound, compresses, then shrinks out to the real size; a size of 0 means
// failure and leaves out empty. The unique_ptr frees the compressor on every path.
bool compress_bdeflate(int level, std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& out) {
    out.clear();
    std::unique_ptr<bdeflate_compressor, decltype(&bdeflate_free_compressor)> c(bdeflate_alloc_compressor(level),
                                                                               bdeflate_free_compressor);
    if (!c) return false;
    out.resize(bdeflate_zlib_compress_bound(c.get(), raw.size()));
    const std::size_t size = bdeflate_zlib_compress(c.get(), raw.data(), raw.size(), out.data(), out.size());
    out.resize(size);
    return size != 0;
}

// Copies zopfli's output into out only when the status is ok and the size nonzero, and frees the
// stream buffer with std::free either way.
bool compress_zopfli(std::int32_t iterations, std::uint8_t threads, std::span<const std::uint8_t> raw,
                     std::vector<std::uint8_t>& out) {
    out.clear();
    Zopflioptions options{};
    zopfli_init_options(&options, zopfli_level, threads, zopfli_mode_flag, iterations, 0);
    zopfli_bit_output stream;
    const zopfli_status status = zopfli_zlib_compress(options, raw.data(), raw.size(), &stream);
    const bool ok = status == zopfli_status::ok && stream.size != 0;
    if (ok) out.assign(stream.data, stream.data + stream.size);
    std::free(stream.data);
    return ok;
}

// The key: the value that shows as fully transparent, in the frames' own bytes.
struct frame_key {
    bool present = false;
    std::array<std::uint8_t, 3> bytes{};
};

// A grey key needs a two-byte tRNS and an RGB key six, and each channel takes the low byte of its
// two-byte big-endian sample. For a palette the key is the first index whose alpha is 0; with no
// such index, present stays false and no blend-over trial is made.
frame_key key_of(const frame_set& fs) {
    frame_key k;
    if (fs.colour_type == lodepng::color_grey && fs.trns_count == 2) {
        k.present = true;
        k.bytes[0] = fs.trns[1];
    } else if (fs.colour_type == lodepng::color_rgb && fs.trns_count == 6) {
        k.present = true;
        k.bytes = {fs.trns[1], fs.trns[3], fs.trns[5]};
    } else if (fs.colour_type == lodepng::color_palette) {
        for (std::uint32_t i = 0; i < fs.trns_count; ++i) {
            if (fs.trns[i] == 0) {
                k.present = true;
                k.bytes[0] = static_cast<std::uint8_t>(i);
                break;
            }
        }
    }
    return k;
}

using apngopt::frame_rect;

// Holds references to the caller's frames, settings and compressor, which must outlive it, plus
// the scratch buffers every frame's trials reuse. Copying is deleted so the owned stream is ended
// only once.
class apng_writer {
public:
    apng_writer(const frame_set& fs, const writer_settings& settings, const frame_compressor& compress)
        : fs_(fs), settings_(settings), compress_(compress), key_(key_of(fs)), bpp_(fs.bytes_per_pixel),
          row_bytes_(std::size_t{fs.width} * fs.bytes_per_pixel) {}
    ~apng_writer() {
        // The trial stream is ended only if open_stream succeeded.
        if (stream_open_) (void)zdeflate_end(&stream_);
    }
    apng_writer(const apng_writer&) = delete;
    apng_writer& operator=(const apng_writer&) = delete;

    bool write(std::vector<std::uint8_t>& out);

private:
    bool open_stream();
    void write_header(std::vector<std::uint8_t>& out);
    bool opaque(const std::uint8_t* px) const;
    void diff_frames_rect(const std::uint8_t* base, const std::uint8_t* current, std::size_t variant);
    bool deflate_rect_trial(const std::uint8_t* image, const frame_rect& r, std::size_t index);
    void filter_rect_row(const std::uint8_t* image, const frame_rect& r, std::uint32_t row, std::uint8_t* out) const;
    bool compress_best_rect(std::size_t index);
    void write_fctl(std::vector<std::uint8_t>& out, const frame_rect& r, const frame_delay& delay, std::uint8_t dispose,
                    std::uint8_t blend);
    void fill_key(std::uint8_t* image, const frame_rect& r) const;
    // Empties `out` and says so where it reached the size limit.
    bool reached_limit(std::vector<std::uint8_t>& out) const;

    const frame_set& fs_;
    const writer_settings& settings_;
    const frame_compressor& compress_;
    const frame_key key_;
    // Bytes per pixel of the unpacked frames: with 1 or 3, blend over can use the key; 2 and 4 are
    // taken to end in an alpha byte.
    const std::uint32_t bpp_;
    // One full canvas row, without a filter byte.
    const std::size_t row_bytes_;
    apngopt::context layout_;  // the shared sequence counter of fcTL and fdAT
    z_stream stream_{};
    bool stream_open_ = false;
    // Output buffer of the trial stream, sized once in write so it can hold a whole-canvas trial.
    std::vector<std::uint8_t> trial_out_;
    // One filtered row, filter byte first, fed to the trial stream.
    std::vector<std::uint8_t> row_none_;
    mutable std::vector<std::uint8_t> row_average_;  // scratch of the Average candidate
    // Results of the current frame's trials, indexed 2 x variant + blend op; every entry is marked
    // invalid before each frame.
    std::array<rect_trial, trial_count> trials_{};
    // One difference image per variant, so the winner's image pointer stays valid until
    // compress_best_rect reads it.
    std::array<std::vector<std::uint8_t>, variants> difference_;
    std::vector<std::uint8_t> cleared_base_;  // the previous frame with its rectangle cleared
    // Filtered bytes of the winning rectangle, the input of the strong compressor.
    std::vector<std::uint8_t> raw_;
    // The compressed data of the frame still waiting to be written.
    std::vector<std::uint8_t> final_data_;
    // Raw size of the whole canvas including the filter bytes, passed along with every image data
    // chunk.
    std::uint64_t raw_size_ = 0;
};

bool apng_writer::open_stream() {
    // Re-filtered rows get the filtered strategy and all-None rows the default; both use level 2
    // and a 32 KiB window.
    const int strategy = settings_.refilter ? strategy_filtered : strategy_default;
    stream_ = z_stream{};
    if (zdeflate_init2(&stream_, trial_level, Z_DEFLATED, trial_window_bits, trial_memory_level, strategy,
                       zdeflate_version, static_cast<int>(sizeof(z_stream))) != Z_OK) {
        return false;
    }
    stream_open_ = true;
    return true;
}

void apng_writer::write_header(std::vector<std::uint8_t>& out) {
    apngopt::write_header(layout_, out, fs_.width, fs_.height, fs_.colour_type);
    out.insert(out.end(), settings_.colour_chunks.begin(), settings_.colour_chunks.end());
    if (fs_.frames.size() > 1) {
        apngopt::write_animation_control(layout_, out, static_cast<std::uint32_t>(fs_.frames.size()),
                                         settings_.play_count);
    }
    apngopt::write_palette(layout_, out, &fs_.palette[0][0], fs_.palette_count, fs_.trns, fs_.trns_count);
}

// A pixel a blend over draws as it is: an opaque palette entry, or any grey or RGB value but
// the key. Translucent entries would be mixed with the canvas, other transparent ones dropped.
bool apng_writer::opaque(const std::uint8_t* px) const {
    // An index at or past trns_count has no tRNS entry and so is opaque.
    if (fs_.colour_type == lodepng::color_palette) return *px >= fs_.trns_count || fs_.trns[*px] == 255;
    // For grey and RGB, any pixel that differs from the key in one of its bpp_ bytes is opaque.
    return std::memcmp(px, key_.bytes.data(), bpp_) != 0;
}

// Overwrites every pixel of r with the key, the value the writer uses for what a dispose to
// background leaves.
void apng_writer::fill_key(std::uint8_t* image, const frame_rect& r) const {
    for (std::uint32_t row = 0; row < r.height; ++row) {
        std::uint8_t* p = image + (std::size_t{r.y} + row) * row_bytes_ + std::size_t{r.x} * bpp_;
        for (std::uint32_t i = 0; i < r.width; ++i) std::memcpy(p + std::size_t{i} * bpp_, key_.bytes.data(), bpp_);
    }
}

// Measures one base. It finds the bounding box of pixels that differ between base and current, and
// fills difference_[variant] with the changed pixels and the key elsewhere. It then measures
// current over that box as source blend (trial 2v) and, when every changed pixel is opaque, the
// difference image as blend over (trial 2v + 1).
void apng_writer::diff_frames_rect(const std::uint8_t* base, const std::uint8_t* current, std::size_t variant) {
    const bool with_alpha = bpp_ == 2 || bpp_ == 4;
    // Blend over relies on the key to leave unchanged pixels alone, so without a key, or with an
    // alpha byte, no difference image is built.
    const bool over_possible = key_.present && !with_alpha;
    std::uint8_t* diff = over_possible ? difference_[variant].data() : nullptr;
    bool over = over_possible;
    std::uint32_t min_x = fs_.width;
    std::uint32_t max_x = 0;
    std::uint32_t min_y = fs_.height;
    std::uint32_t max_y = 0;
    for (std::uint32_t y = 0; y < fs_.height; ++y) {
        const std::uint8_t* b = base + std::size_t{y} * row_bytes_;
        const std::uint8_t* c = current + std::size_t{y} * row_bytes_;
        std::uint8_t* d = diff != nullptr ? diff + std::size_t{y} * row_bytes_ : nullptr;
        for (std::uint32_t x = 0; x < fs_.width; ++x) {
            const std::uint8_t* bp = b + std::size_t{x} * bpp_;
            const std::uint8_t* cp = c + std::size_t{x} * bpp_;
            bool changed = std::memcmp(bp, cp, bpp_) != 0;
            // Two fully transparent pixels show the same, whatever their colour bytes.
            if (changed && with_alpha && bp[bpp_ - 1] == 0 && cp[bpp_ - 1] == 0) changed = false;
            if (changed) {
                min_x = std::min(min_x, x);
                max_x = std::max(max_x, x);
                min_y = std::min(min_y, y);
                max_y = std::max(max_y, y);
                // One changed pixel that would not draw as-is under blend over rules out the over
                // trial for this base.
                if (over && !opaque(cp)) over = false;
            }
            // Unchanged pixels become the key, so blending over leaves the canvas there untouched.
            if (d != nullptr) std::memcpy(d + std::size_t{x} * bpp_, changed ? cp : key_.bytes.data(), bpp_);
        }
    }
    // Identical frames still need a rectangle, a 1x1 one at the origin. Otherwise, changes at x
    // 3..7 on row 2 alone give x 3, y 2, width 5, height 1.
    frame_rect r{0, 0, 1, 1};
    if (min_x <= max_x) r = frame_rect{min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
    (void)deflate_rect_trial(current, r, 2 * variant);
    if (over) (void)deflate_rect_trial(diff, r, 2 * variant + 1);
}

// One filtered row of the rectangle, filter type byte first.
void apng_writer::filter_rect_row(const std::uint8_t* image, const frame_rect& r, std::uint32_t row,
                                  std::uint8_t* out) const {
    const std::size_t width_bytes = std::size_t{r.width} * bpp_;
    const std::uint8_t* line = image + (std::size_t{r.y} + row) * row_bytes_ + std::size_t{r.x} * bpp_;
    out[0] = filter_none;
    std::memcpy(out + 1, line, width_bytes);
    // Without re-filtering every row is None. The rectangle's first row is always None as well,
    // having no row above it inside the rectangle.
    if (!settings_.refilter || row == 0) return;
    // The same columns one canvas row up, which lies inside the rectangle from row 1 on.
    const std::uint8_t* above = line - row_bytes_;
    // Cost of a filtered byte: its distance from 0 modulo 256. Average wins only when strictly
    // cheaper; its sum is abandoned once it passes None's.
    std::uint64_t none_cost = 0;
    // For example, byte 250 costs 6 and byte 3 costs 3.
    for (std::size_t i = 0; i < width_bytes; ++i) none_cost += std::min<unsigned>(line[i], 256u - line[i]);
    std::uint64_t average_cost = 0;
    std::uint8_t* avg = row_average_.data();
    // When the loop stops early, avg holds only part of the row, but average_cost then exceeds
    // none_cost and avg is not used.
    for (std::size_t i = 0; i < width_bytes && average_cost <= none_cost; ++i) {
        // The first pixel's bytes have no left neighbour in the rectangle and use 0.
        const unsigned left = i >= bpp_ ? line[i - bpp_] : 0;
        const auto v = static_cast<std::uint8_t>(line[i] - ((left + above[i]) >> 1));
        avg[i] = v;
        average_cost += std::min<unsigned>(v, 256u - v);
    }
    if (average_cost < none_cost) {
        out[0] = filter_average;
        std::memcpy(out + 1, avg, width_bytes);
    }
}

// Streams the rectangle's rows, filtered exactly as compress_best_rect will filter them, through
// the trial stream, and records total_out as the trial size. The reset readies the stream and
// zeroes its count for the next trial. The record is stored even when a step failed, with valid
// false.
bool apng_writer::deflate_rect_trial(const std::uint8_t* image, const frame_rect& r, std::size_t index) {
    const std::size_t line = std::size_t{r.width} * bpp_ + 1;
    // Every trial writes over the same output buffer; only its size is kept.
    stream_.next_out = trial_out_.data();
    stream_.avail_out = static_cast<uInt>(trial_out_.size());
    bool ok = true;
    for (std::uint32_t row = 0; row < r.height && ok; ++row) {
        filter_rect_row(image, r, row, row_none_.data());
        stream_.next_in = row_none_.data();
        stream_.avail_in = static_cast<uInt>(line);
        ok = zdeflate_write(&stream_, flush_none) == Z_OK;
    }
    if (ok) ok = zdeflate_write(&stream_, flush_finish) == Z_STREAM_END;
    const std::uint64_t size = stream_.total_out;
    if (zdeflate_reset(&stream_) != Z_OK) ok = false;
    trials_[index] = rect_trial{image, size, r.x, r.y, r.width, r.height, ok};
    return ok;
}

// Re-filters the winner's rectangle into raw_, one filter byte plus width x bpp bytes per row, and
// hands it to the strong compressor. final_data_ then holds the frame until write emits it.
bool apng_writer::compress_best_rect(std::size_t index) {
    const rect_trial& t = trials_[index];
    const frame_rect r{t.x, t.y, t.width, t.height};
    const std::size_t line = std::size_t{r.width} * bpp_ + 1;
    raw_.resize(line * r.height);
    for (std::uint32_t row = 0; row < r.height; ++row) filter_rect_row(t.image, r, row, raw_.data() + row * line);
    return compress_(raw_, final_data_) && !final_data_.empty();
}

void apng_writer::write_fctl(std::vector<std::uint8_t>& out, const frame_rect& r, const frame_delay& delay,
                             std::uint8_t dispose, std::uint8_t blend) {
    apngopt::frame_control fc;
    fc.width = r.width;
    fc.height = r.height;
    fc.x = r.x;
    fc.y = r.y;
    // fit_delay has brought the delay into the fields' 16 bits.
    fc.delay_num = static_cast<std::uint16_t>(delay.num);
    fc.delay_den = static_cast<std::uint16_t>(delay.den);
    fc.dispose = dispose;
    fc.blend = blend;
    // write_frame_control takes its sequence number from layout_, the counter it shares with fdAT,
    // so chunks must be written in file order.
    apngopt::write_frame_control(layout_, out, fc);
}

bool apng_writer::write(std::vector<std::uint8_t>& out) {
    out.clear();
    // With no frames or a zero pixel size there is nothing to write; out stays empty and the call
    // fails.
    if (fs_.frames.empty() || bpp_ == 0) return false;
    const std::uint64_t raw = std::uint64_t{fs_.height} * (row_bytes_ + 1);
    raw_size_ = raw;
    // Output room for one whole-canvas trial: a raw size of 1000 gives 1000 + 125 + 16 + 11 = 1152
    // bytes.
    const std::uint64_t room = raw + (raw + 7) / 8 + (raw + 63) / 64 + 11;
    if (room > UINT32_MAX) return false;  // zdeflate counts its output room in 32 bits
    if (!open_stream()) return false;
    trial_out_.resize(room);
    row_none_.resize(row_bytes_ + 1);
    row_average_.resize(row_bytes_ + 1);
    // Difference images are allocated only where over trials can run, matching over_possible in
    // diff_frames_rect.
    if (key_.present && bpp_ != 2 && bpp_ != 4) {
        for (auto& d : difference_) d.resize(fs_.frame_bytes());
    }
    write_header(out);

    const frame_rect whole{0, 0, fs_.width, fs_.height};
    const std::uint8_t* first = fs_.frames[0].pixels.data();
    // The first frame always covers the whole canvas; it is measured only to fill trials_[0] for
    // compress_best_rect.
    if (!deflate_rect_trial(first, whole, 0) || !compress_best_rect(0)) return false;
    if (fs_.frames.size() == 1) {
        // The flag is false for frame 0 and true for every later frame.
        apngopt::write_image_data(layout_, out, false, final_data_.data(), final_data_.size(), raw_size_);
        apngopt::write_chunk(layout_, out, "IEND", nullptr, 0);
        (void)reached_limit(out);
        return true;
    }

    // State of frame k - 1, whose fcTL is still unwritten: its rectangle and its blend op.
    frame_rect previous_rect = whole;
    std::uint8_t previous_blend = 0;
    // The canvas as it was before the previous frame was drawn (dispose op "previous").
    std::vector<std::uint8_t> before_previous(fs_.frame_bytes(), 0);
    for (std::size_t k = 1; k < fs_.frames.size(); ++k) {
        const std::uint8_t* prev = fs_.frames[k - 1].pixels.data();
        const std::uint8_t* current = fs_.frames[k].pixels.data();
        for (rect_trial& t : trials_) t.valid = false;
        diff_frames_rect(prev, current, 0);
        // Base 1, the previous frame cleared to the key over its rectangle, is tried only when
        // there is a key.
        if (key_.present) {
            cleared_base_.assign(prev, prev + fs_.frame_bytes());
            fill_key(cleared_base_.data(), previous_rect);
            diff_frames_rect(cleared_base_.data(), current, 1);
        }
        // Base 2 needs a canvas from before frame k - 1, so at k = 1 only dispose 0 and 1 can win.
        // before_previous is therefore assigned at k = 1, and its zero fill is never measured.
        if (k > 1) diff_frames_rect(before_previous.data(), current, 2);
        const int winner = choose_trial(trials_);
        if (winner < 0) return false;
        // For example, winner 3 gives dispose 1 and blend 1: frame k - 1 is cleared, and frame k's
        // difference image is blended over it.
        const auto dispose = static_cast<std::uint8_t>(winner / 2);
        const auto blend = static_cast<std::uint8_t>(winner % 2);

        // Frame k - 1's fcTL carries the dispose chosen now and the blend chosen last round; its
        // data is the final_data_ compressed last round.
        write_fctl(out, previous_rect, fs_.frames[k - 1].delay, dispose, previous_blend);
        apngopt::write_image_data(layout_, out, k - 1 != 0, final_data_.data(), final_data_.size(), raw_size_);
        // The rest only adds to the file: one already too large is given up before its other
        // frames are compressed.
        if (reached_limit(out)) return true;

        // What the viewer's canvas holds before frame k is drawn.
        if (dispose == apngopt::dispose_none) {
            before_previous.assign(prev, prev + fs_.frame_bytes());
        } else if (dispose == apngopt::dispose_background) {
            // For a dispose to background, the base is the previous frame with its rectangle
            // turned to the key.
            before_previous.assign(prev, prev + fs_.frame_bytes());
            fill_key(before_previous.data(), previous_rect);
        }
        // For a dispose to previous, before_previous stays as it was, since the canvas returns to
        // it. previous_rect changes only after fill_key above has used frame k - 1's rectangle.
        const rect_trial& w = trials_[static_cast<std::size_t>(winner)];
        previous_rect = frame_rect{w.x, w.y, w.width, w.height};
        previous_blend = blend;
        // Overwrites final_data_, which was already written above.
        if (!compress_best_rect(static_cast<std::size_t>(winner))) return false;
    }
    // The last frame's dispose is 0, since nothing is drawn after it.
    write_fctl(out, previous_rect, fs_.frames.back().delay, 0, previous_blend);
    apngopt::write_image_data(layout_, out, true, final_data_.data(), final_data_.size(), raw_size_);
    apngopt::write_chunk(layout_, out, "IEND", nullptr, 0);
    (void)reached_limit(out);
    return true;
}

bool apng_writer::reached_limit(std::vector<std::uint8_t>& out) const {
    if (out.size() < settings_.size_limit) return false;
    out.clear();
    return true;
}

}  // namespace

// The lambdas capture the level, or the iteration count and thread count, by value, so the
// returned compressor does not depend on this call.
frame_compressor compressor_for_level(std::uint8_t png_level, std::uint8_t threads) {
    for (const bdeflate_row& row : bdeflate_levels) {
        if (row.png_level == png_level) {
            const int level = row.bdeflate_level;
            return [level](std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& out) {
                return compress_bdeflate(level, raw, out);
            };
        }
    }
    const std::int32_t iterations = png_level == zopfli_one_iteration_level ? 1 : 2;
    return [iterations, threads](std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& out) {
        return compress_zopfli(iterations, threads, raw, out);
    };
}

int choose_trial(std::span<const rect_trial, trial_count> trials) {
    int best = -1;
    for (std::size_t i = 0; i < trials.size(); ++i) {
        if (!trials[i].valid) continue;
        if (best < 0 || trials[i].size < trials[static_cast<std::size_t>(best)].size) best = static_cast<int>(i);
    }
    return best;
}

bool write_apng(const frame_set& frames, const writer_settings& settings, const frame_compressor& compress,
                std::vector<std::uint8_t>& out) {
    apng_writer writer(frames, settings, compress);
    const bool ok = writer.write(out);
    // out is cleared on failure, so a false result never leaves partial bytes behind.
    if (!ok) out.clear();
    return ok;
}

}  // namespace apngframes
