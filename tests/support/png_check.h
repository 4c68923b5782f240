// The end-to-end oracle of the PNG paths: libpng decodes an input and its optimised output,
// and the two must show the same picture; an independent chunk walk checks every CRC and that
// the file ends with IEND. Every PNG test that runs the engine over a file uses it:
//
//   png_check::decode_rgba8(file)        libpng's decode to 8-bit RGBA (palette and grey
//                                        expanded, tRNS to alpha, 16-bit samples to their high
//                                        byte, interlace undone); empty when libpng refuses it.
//   png_check::list_chunks(file)         every chunk in file order with its CRC checked, and
//                                        whether the walk ended cleanly at IEND.
//   png_check::valid_png(file)           signature, every CRC, IEND last with nothing after
//                                        it, and libpng decodes the whole image.
//   png_check::same_visible_pixels(a, b) both decode; same size; alpha equal everywhere and
//                                        R, G, B equal wherever alpha is above 0.
//   png_check::smaller_or_untouched(in, out)  `out` is byte for byte `in`, or it is a valid PNG
//                                        strictly smaller than `in` with the same visible
//                                        pixels: what a lossless run may leave behind.
//   png_check::chunk_order_valid(file)   pngcheck (Debian's pngcheck) finds no error: every
//                                        chunk where PNG and APNG allow it, and no more often.
//   png_check::pillow_loads(files)       Pillow (Debian's python3-pil) opens each file and
//                                        loads its picture: a reader that refuses some files
//                                        libpng only warns about.
//
// The verdicts are GoogleTest assertion results, so a failure says what differs and where.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace png_check {

using bytes = std::vector<std::uint8_t>;

struct rgba_image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bytes pixels;  // width * height * 4 bytes, rows packed
};

[[nodiscard]] std::optional<rgba_image> decode_rgba8(const bytes& file);

struct chunk {
    std::string type;     // the four type letters
    std::size_t offset;   // of the length field within the file
    bytes data;
    bool crc_ok;
};

struct chunk_list {
    bool signature_ok = false;
    // The walk reached IEND, and IEND's CRC is the last byte of the file.
    bool ends_at_iend = false;
    // Why the walk stopped early (a length running past the end, bytes after IEND ...); empty
    // when it ended cleanly.
    std::string problem;
    std::vector<chunk> chunks;

    [[nodiscard]] std::vector<std::string> types() const;
    // The chunks of one type in file order.
    [[nodiscard]] std::vector<chunk> of_type(const std::string& type) const;
};

[[nodiscard]] chunk_list list_chunks(const bytes& file);

[[nodiscard]] ::testing::AssertionResult valid_png(const bytes& file);
[[nodiscard]] ::testing::AssertionResult same_visible_pixels(const bytes& expected, const bytes& actual);
[[nodiscard]] ::testing::AssertionResult smaller_or_untouched(const bytes& input, const bytes& output);

// pngcheck 3.0 is older than the code points, mastering display and light level chunks (cICP,
// mDCV, cLLI, and the draft names mDCv, cLLi), calls each an unknown public chunk and checks
// nothing after it. They are handed to it under private names, which it accepts anywhere, and
// their own rule (at most one of each, in front of PLTE and the image data) is checked here.
[[nodiscard]] bool pngcheck_available();
[[nodiscard]] ::testing::AssertionResult chunk_order_valid(const bytes& file);

// Whether Pillow opens and loads each of `files`, all in one Python process (its start-up
// dominates the time of small files); empty when Pillow is not installed.
[[nodiscard]] std::optional<std::vector<bool>> pillow_loads(const std::vector<bytes>& files);

}  // namespace png_check
