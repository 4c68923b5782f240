#include "core/jpg/jpeg_pixel_orientation.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace {

constexpr std::uint8_t upright = 1;
constexpr std::uint8_t last_orientation = 8;
// Orientations from here on show the stored columns as rows.
constexpr std::uint8_t first_quarter_turn = 5;

struct source_point {
    std::uint32_t x;
    std::uint32_t y;
};

// The stored pixel (in a `width` x `height` picture) that a viewer shows at (x, y) of the
// oriented picture.
source_point source_of(std::uint8_t orientation, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                       std::uint32_t height) {
    switch (orientation) {
    case 2: return {width - 1 - x, y};               // mirrored left to right
    case 3: return {width - 1 - x, height - 1 - y};  // turned by 180 degrees
    case 4: return {x, height - 1 - y};              // mirrored top to bottom
    case 5: return {y, x};                           // mirrored about the main diagonal
    case 6: return {y, height - 1 - x};              // to be turned a quarter clockwise
    case 7: return {width - 1 - y, height - 1 - x};  // mirrored about the other diagonal
    case 8: return {width - 1 - y, x};               // to be turned a quarter anticlockwise
    default: return {x, y};
    }
}

}  // namespace

void orient_pixels(std::uint8_t orientation, std::vector<std::uint8_t>& pixels, std::uint32_t& width,
                   std::uint32_t& height, std::uint32_t channels) {
    if (orientation <= upright || orientation > last_orientation) return;
    const bool swaps = orientation >= first_quarter_turn;
    const std::uint32_t shown_width = swaps ? height : width;
    const std::uint32_t shown_height = swaps ? width : height;
    std::vector<std::uint8_t> shown(pixels.size());
    for (std::uint32_t y = 0; y < shown_height; ++y) {
        std::uint8_t* out = shown.data() + std::size_t {y} * shown_width * channels;
        for (std::uint32_t x = 0; x < shown_width; ++x, out += channels) {
            source_point s = source_of(orientation, x, y, width, height);
            std::memcpy(out, pixels.data() + (std::size_t {s.y} * width + s.x) * channels, channels);
        }
    }
    pixels = std::move(shown);
    width = shown_width;
    height = shown_height;
}
