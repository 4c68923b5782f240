// The APNG chunks as both animation routes read and write them: the data sizes of IHDR, acTL
// and fcTL, the sequence number that opens fdAT, the dispose and blend ops, the fields of the
// header, one frame control record with its parser and the checks every frame must pass
// before it is drawn, and the count of sequence numbers every fcTL and fdAT must follow. The
// chunk framing itself (length, type, CRC) is the codec's. Owns nothing, never prints or throws.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/png/chunks/png_chunk_walk.h"
#include "core/png/chunks/png_colour_key.h"

namespace apngopt {

// Data bytes of the chunks whose size the format fixes.
inline constexpr std::uint32_t ihdr_length = 13;
inline constexpr std::uint32_t actl_length = 8;
inline constexpr std::uint32_t fctl_length = 26;
// Bytes of the sequence number that opens every fdAT (and fcTL) chunk's data.
inline constexpr std::uint32_t sequence_bytes = 4;

// What a frame leaves behind for the next one, and how it is drawn.
enum : std::uint8_t { dispose_none = 0, dispose_background = 1, dispose_previous = 2 };
enum : std::uint8_t { blend_source = 0, blend_over = 1 };

// Bytes of a row of `pixels` pixels at `bits_per_pixel` (the samples packed, a row starting on a
// byte), without the filter type byte.
[[nodiscard]] constexpr std::uint64_t packed_row_bytes(std::uint64_t pixels, std::uint32_t bits_per_pixel) {
    return (pixels * bits_per_pixel + 7) / 8;
}

// The IHDR fields, as the file states them.
struct image_header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t colour_type = 0;
    std::uint8_t compression = 0;
    std::uint8_t filter = 0;
    std::uint8_t interlace = 0;
};

// The header of `file`; nothing unless the file opens with the PNG signature and an IHDR chunk
// of 13 data bytes that lies whole in the file. The values are not judged.
[[nodiscard]] std::optional<image_header> read_image_header(std::span<const std::uint8_t> file);

// One fcTL chunk's fields.
struct frame_control {
    std::uint32_t sequence = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint16_t delay_num = 0;  // the delay is delay_num / delay_den seconds (0: hundredths)
    std::uint16_t delay_den = 0;
    std::uint8_t dispose = dispose_none;
    std::uint8_t blend = blend_source;
};

// The fields of fcTL data of `length` bytes; nothing unless it is exactly 26 bytes long.
[[nodiscard]] std::optional<frame_control> read_frame_control(const std::uint8_t* data, std::uint32_t length);

// Whether a frame can be drawn on a canvas of width x height as the format defines it: a
// rectangle of at least one pixel lying inside the canvas (its sums taken without wrap-around),
// a dispose op and a blend op the format knows, and, for the first frame, the whole canvas: the
// first frame is the default image, and a smaller one would leave the canvas around it to each
// viewer's own idea of an empty canvas.
[[nodiscard]] bool frame_fits_canvas(const frame_control& fc, std::uint32_t canvas_width,
                                     std::uint32_t canvas_height, bool first_frame);

// The first frame is drawn on a transparent canvas: over is source, and there is no picture
// before it to go back to, so previous is background.
void settle_first_frame(frame_control& fc);

// The 26 data bytes of an fcTL chunk.
[[nodiscard]] std::array<std::uint8_t, fctl_length> frame_control_bytes(const frame_control& fc);

// The sequence numbers that open the data of fcTL and fdAT chunks: one count shared by both
// kinds, 0, 1, 2, ... in file order, without a gap, a repeat or a swap. Viewers refuse a file
// whose numbers break the count, so both routes, and the "-strip" copy of an animation's own
// chunks, hold every file to it. No other rule would catch a repeated fdAT: its copy lies after
// the end of the frame's zlib stream, which inflation never reads.
class frame_sequence {
public:
    // Whether `chunk` may come next in the file: a chunk of another type, which takes no
    // number, or an fcTL or fdAT whose data opens with the number due (the count then moves
    // on). One with fewer data bytes than a number is refused.
    [[nodiscard]] bool take(const png_chunk& chunk);

private:
    std::uint32_t next_ = 0;
};

}  // namespace apngopt
