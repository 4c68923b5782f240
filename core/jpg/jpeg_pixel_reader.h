// Decodes a JPEG held in memory to 8-bit pixels for the lossy road and the preview picture:
// the header first (so that the caller can choose the decode scale from the image size), then
// every row at 1/1, 1/2, 1/4 or 1/8 of the size, with the APPn and comment segments of the
// file copied out.
// Owns one decompressor for its lifetime; the source bytes stay the caller's. A library error
// or a declared size beyond the engine's limit makes a call return false, after which only the
// destructor may be used. Prints nothing, throws nothing but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/jpg/jpeg_colour_coding.h"
#include "core/jpg/jpeg_error.h"

// One APPn or comment segment of a source: its marker code (0xE0..0xEF, 0xFE) and its data.
struct jpeg_segment {
    int code;
    std::vector<std::uint8_t> data;
};

class jpeg_pixel_reader {
public:
    jpeg_pixel_reader(const std::uint8_t* data, std::size_t size);
    ~jpeg_pixel_reader();
    jpeg_pixel_reader(const jpeg_pixel_reader&) = delete;
    jpeg_pixel_reader& operator=(const jpeg_pixel_reader&) = delete;

    // Reads the header, saving every APPn and comment segment when `save_markers`. False for a damaged
    // header or an image beyond the engine's size limit.
    [[nodiscard]] bool read_header(bool save_markers);
    [[nodiscard]] std::uint32_t header_width() const { return decompressor_.image_width; }
    [[nodiscard]] std::uint32_t header_height() const { return decompressor_.image_height; }
    [[nodiscard]] int source_components() const { return decompressor_.num_components; }
    // How the header says the components are coded (YCbCr, RGB, grey, CMYK, YCCK).
    [[nodiscard]] J_COLOR_SPACE colour_space() const { return decompressor_.jpeg_color_space; }
    // The frame's component count and numbers, which that reading may have gone by.
    [[nodiscard]] frame_components components() const;
    // True when the first component's sampling factor is 2 either way (4:2:0 or 4:2:2 chroma).
    [[nodiscard]] bool source_subsampled() const;
    // The segments saved by read_header, in file order. Take them before `decode`: the end of
    // the decode releases what the library saved.
    [[nodiscard]] std::vector<jpeg_segment> saved_segments() const;

    // Decodes the whole image at 1/`scale` (1, 2, 4 or 8) into `pixels`, rows packed: a grey JPEG
    // as RGB, others in the library's default output (RGB, or inverted CMYK for four
    // components). The kept size is the header size divided by `scale` (rounded down): the
    // decoder's rows can be one pixel wider, and that pixel is dropped. Fills `width`, `height`
    // and `channels`. False on a library error or an empty kept image.
    [[nodiscard]] bool decode(std::uint8_t scale, std::vector<std::uint8_t>& pixels, std::uint32_t& width,
                              std::uint32_t& height, std::uint8_t& channels);

    // Decodes every row at full size and throws the pixels away: true when the whole image
    // decodes without error or damage. Call after read_header instead of decode.
    [[nodiscard]] bool decodes_whole();

private:
    [[nodiscard]] bool start(std::uint8_t scale);
    [[nodiscard]] bool read_rows(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height);

    const std::uint8_t* data_;
    std::size_t size_;
    jpeg_error_trap trap_ {};
    jpeg_decompress_struct decompressor_ {};
};

// Bytes of a `width` x `height` x `channels` pixel buffer, in 64-bit arithmetic; 0 when the
// image is empty or larger than the engine accepts (jpeg_limits::max_pixels).
[[nodiscard]] std::size_t jpeg_pixel_buffer_size(std::uint32_t width, std::uint32_t height, std::uint32_t channels);
