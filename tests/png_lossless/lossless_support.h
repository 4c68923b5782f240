// Shared by the lossless optimiser's tests and benchmark: test images built in code, the
// image context the still-PNG road would build for them (the analysis steps in the road's
// order), and one run of the optimiser on a copy of the pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/records/image_context.h"
#include "core/png/lossless/png_lossless_trace.h"

namespace lossless_support {

using bytes = std::vector<std::uint8_t>;

struct test_image {
    std::string name;
    std::uint32_t width;
    std::uint32_t height;
    bytes rgba;  // width * height * 4, rows packed
};

// Images of every kind the optimiser routes differently; `seed` makes the noisy ones.
[[nodiscard]] test_image noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed);
[[nodiscard]] test_image photo_like(std::uint32_t width, std::uint32_t height, std::uint32_t seed);
[[nodiscard]] test_image grey_graded_alpha(std::uint32_t width, std::uint32_t height);
[[nodiscard]] test_image grey_opaque(std::uint32_t width, std::uint32_t height, std::uint32_t seed);
// Smooth grey shading in `levels` grey levels with a little noise, opaque: a grey photograph of
// palette size.
[[nodiscard]] test_image grey_shading(std::uint32_t width, std::uint32_t height, unsigned levels,
                                      std::uint32_t seed);
// Every pixel fully transparent black.
[[nodiscard]] test_image fully_transparent(std::uint32_t width, std::uint32_t height);
// `colours` opaque colours in blocks (a palette image), `translucent` of them with alpha < 255
// and one fully transparent when `transparent` is set.
[[nodiscard]] test_image palette_art(std::uint32_t width, std::uint32_t height, unsigned colours,
                                     unsigned translucent, bool transparent);
// Opaque RGB noise with a transparent hole whose pixels have colours of their own.
[[nodiscard]] test_image transparent_hole(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

// The context the road builds for the image in lossless mode at `png_level`, with
// `image_threads` threads.
[[nodiscard]] image_context analysed_context(const test_image& image, std::uint8_t png_level,
                                             std::uint8_t image_threads);

struct run_result {
    std::uint8_t error;
    bytes file;
    image_context ctx;  // as the optimiser left it
    std::vector<lossless_step> steps;
};

// Runs the optimiser on a copy of the image's pixels with `ctx`.
[[nodiscard]] run_result optimise(const test_image& image, const image_context& ctx);

// The same for a caller that has a file of `size_to_beat` bytes already (no steps recorded).
[[nodiscard]] run_result optimise_to_beat(const test_image& image, const image_context& ctx,
                                          std::uint64_t size_to_beat);

// The image as an RGBA PNG written by libpng: the reference the output is compared with.
[[nodiscard]] bytes reference_file(const test_image& image);

}  // namespace lossless_support
