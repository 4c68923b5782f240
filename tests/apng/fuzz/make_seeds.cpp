// Writes the seed animations of the decoder's fuzz corpus: every colour type and bit depth, every
// dispose and blend op, frames smaller than the canvas, a separate default image, split data.
#include <cstdio>
#include <string>

#include "tests/apng/apng_test_support.h"
#include "tests/support/file_bytes.h"

// Takes the output folder as its only argument and returns 2 otherwise. For each kind it writes
// one plain seed and one with a default image and 5-byte data chunks, giving 28 seeds for the
// fourteen kinds.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string folder = argv[1];
    struct kind {
        const char* name;
        std::uint8_t type, depth;
    };
    const kind kinds[] = {{"grey1", 0, 1}, {"grey2", 0, 2}, {"grey4", 0, 4}, {"grey8", 0, 8}, {"grey16", 0, 16},
                          {"rgb8", 2, 8},  {"rgb16", 2, 16}, {"pal1", 3, 1},  {"pal4", 3, 4},  {"pal8", 3, 8},
                          {"ga8", 4, 8},   {"ga16", 4, 16},  {"rgba8", 6, 8}, {"rgba16", 6, 16}};
    int n = 0;
    for (const kind& k : kinds) {
        apng_test::animation_recipe recipe;
        recipe.width = 5;
        recipe.height = 4;
        recipe.colour_type = k.type;
        recipe.bit_depth = k.depth;
        // The palette gets six entries and two alpha values. Grey tRNS holds one 16-bit value, 1,
        // and RGB tRNS holds three 16-bit values, 1, 2 and 3.
        if (k.type == 3) {
            for (int i = 0; i < 6; ++i) recipe.palette.insert(recipe.palette.end(), {std::uint8_t(i * 40), 7, 9});
            recipe.trns = {0, 128};
        } else if (k.type == 0) {
            recipe.trns = {0, 1};
        } else if (k.type == 2) {
            recipe.trns = {0, 1, 0, 2, 0, 3};
        }
        const std::uint32_t top = k.depth == 16 ? 65535 : (1u << k.depth) - 1;
        // Palette samples stay at or below 5, so every index names one of the six entries.
        const std::uint32_t limit = k.type == 3 ? 5 : top;
        // The rectangles lie within the 5 x 4 canvas: the whole canvas first, then a 3 x 2 block
        // at (1, 1), the bottom two rows and the last column.
        const std::uint32_t rects[][4] = {{0, 0, 5, 4}, {1, 1, 3, 2}, {0, 2, 5, 2}, {4, 0, 1, 4}};
        for (int f = 0; f < 4; ++f) {
            apng_test::frame_recipe frame;
            frame.x = rects[f][0];
            frame.y = rects[f][1];
            frame.width = rects[f][2];
            frame.height = rects[f][3];
            // Dispose runs 0, 1, 2, 0 and blend runs 0, 1, 0, 1 over the four frames.
            frame.dispose = static_cast<std::uint8_t>(f % 3);
            frame.blend = static_cast<std::uint8_t>(f % 2);
            const std::uint32_t samples = frame.width * frame.height * apng_test::channels_of(k.type);
            // Each sample is (i x 7 + f) mod (limit + 1), so 1-bit grey frame 0 gets 0, 1, 0, 1
            // and so on.
            for (std::uint32_t i = 0; i < samples; ++i) frame.samples.push_back(static_cast<std::uint16_t>((i * 7 + f) % (limit + 1)));
            recipe.frames.push_back(frame);
        }
        test_support::write_file(folder + "/" + k.name + ".png", apng_test::write_apng(recipe));
        // Reuses the same recipe, so the second seed has the same frames as the first.
        recipe.data_chunk_bytes = 5;
        // 20 pixels fill the 5 x 4 canvas, with every sample 1.
        recipe.default_image = std::vector<std::uint16_t>(20 * apng_test::channels_of(k.type), 1);
        test_support::write_file(folder + "/" + k.name + "_split_default.png", apng_test::write_apng(recipe));
        n += 2;
    }
    std::printf("%d seeds\n", n);
    return 0;
}
