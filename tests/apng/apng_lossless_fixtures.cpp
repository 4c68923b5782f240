/*
 * Builds the animations the lossless tests run on: small recipes painted in code, animations cut
 * from sprite sheets on disk, a noisy photo-like animation and a grey picture stored as RGB, each
 * turned into file bytes by apng_test::write_apng. Sheet pixels and reference canvases both come
 * from one /usr/bin/python3 run with PIL per call, which exchanges data through files in a temp
 * folder. When that run fails, every entry comes back empty or nullopt, so callers must check each
 * one. The last two helpers splice ready-made chunks into an existing file.
 */
#include "tests/apng/apng_lossless_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace apng_lossless {

// Copies the arguments into a frame_recipe field by field. dispose and blend are the fcTL codes as
// the compose script reads them: dispose 0 none, 1 background, 2 previous; blend 0 source, 1 over.
// The samples are taken by value and moved in.
apng_test::frame_recipe frame(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint8_t dispose,
                              std::uint8_t blend, std::vector<std::uint16_t> s, std::uint16_t delay_num,
                              std::uint16_t delay_den) {
    apng_test::frame_recipe f;
    f.x = x;
    f.y = y;
    f.width = w;
    f.height = h;
    f.dispose = dispose;
    f.blend = blend;
    f.samples = std::move(s);
    f.delay_num = delay_num;
    f.delay_den = delay_den;
    return f;
}

namespace {

using apng_test::animation_recipe;
using apng_test::bytes;
using apng_test::frame_recipe;
using samples = std::vector<std::uint16_t>;

// Fixed interpreter path. When it or PIL is missing, the run exits non-zero and the callers below
// return all-empty results instead of failing.
constexpr const char* system_python = "/usr/bin/python3";

// Samples of a w x h rectangle, `per_pixel(x, y)` giving each pixel's channels.
template <class F>
samples paint(std::uint32_t w, std::uint32_t h, std::uint32_t channels, F per_pixel) {
    samples s;
    s.reserve(std::size_t{w} * h * channels);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto p = per_pixel(x, y);
            for (std::uint32_t c = 0; c < channels; ++c) s.push_back(p[c]);
        }
    }
    return s;
}

using px = std::array<std::uint16_t, 4>;

// A full first frame whose left four columns are transparent, then four 8 x 6 frames blended over
// with dispose none. Each one moves 3 right and 2 down; the last spans x 11..18 and y 7..12 on the
// 24 x 20 canvas. Delays run 3/100 to 6/100.
animation_recipe rgba_over_small_frames() {
    animation_recipe a;
    a.width = 24;
    a.height = 20;
    a.colour_type = 6;
    a.plays = 2;
    a.frames.push_back(frame(0, 0, 24, 20, 0, 0, paint(24, 20, 4, [](std::uint32_t x, std::uint32_t y) {
        return x < 4 ? px{0, 0, 0, 0} : px{std::uint16_t(x * 9), std::uint16_t(y * 11), 90, 255};
    })));
    for (std::uint32_t k = 0; k < 4; ++k) {
        // Opaque pixels over, with transparent holes that leave the canvas showing.
        a.frames.push_back(frame(2 + 3 * k, 1 + 2 * k, 8, 6, 0, 1, paint(8, 6, 4, [k](std::uint32_t x, std::uint32_t y) {
            return (x + y) % 3 == 0 ? px{7, 7, 7, 0} : px{200, std::uint16_t(40 * k), std::uint16_t(x * 20), 255};
        }), std::uint16_t(3 + k), 100));
    }
    return a;
}

// Every frame disposes to background, so each rectangle is cleared after it shows. The first frame
// is a checkerboard of transparent 4 x 4 squares. The last 9 x 7 frame at (6, 4) still fits the 20
// x 16 canvas.
animation_recipe rgba_dispose_background() {
    animation_recipe a;
    a.width = 20;
    a.height = 16;
    a.colour_type = 6;
    a.frames.push_back(frame(0, 0, 20, 16, 1, 0, paint(20, 16, 4, [](std::uint32_t x, std::uint32_t y) {
        return (x / 4 + y / 4) % 2 ? px{0, 0, 0, 0} : px{30, 60, std::uint16_t(x * 10), 255};
    })));
    for (std::uint32_t k = 0; k < 3; ++k) {
        // Translucent pixels drawn with blend op source: the canvas takes them as they are.
        a.frames.push_back(frame(3 * k, 2 * k, 9, 7, 1, 0, paint(9, 7, 4, [k](std::uint32_t x, std::uint32_t y) {
            return px{std::uint16_t(100 + 10 * x), std::uint16_t(50 * k), std::uint16_t(y * 30), std::uint16_t(x % 2 ? 255 : 128)};
        })));
    }
    return a;
}

// Even frames (k = 0, 2) dispose to previous and odd ones to none, so the canvas restored after
// one frame is the one the next overlapping square draws on. k = 3 puts a 6 x 6 square at (9, 6),
// inside the 18 x 18 canvas.
animation_recipe rgba_dispose_previous() {
    animation_recipe a;
    a.width = 18;
    a.height = 18;
    a.colour_type = 6;
    a.frames.push_back(frame(0, 0, 18, 18, 0, 0, paint(18, 18, 4, [](std::uint32_t x, std::uint32_t y) {
        return px{std::uint16_t(x * 14), std::uint16_t(y * 14), 128, 255};
    })));
    for (std::uint32_t k = 0; k < 4; ++k) {
        a.frames.push_back(frame(k * 3, k * 2, 6, 6, k % 2 ? 0 : 2, 1, paint(6, 6, 4, [k](std::uint32_t x, std::uint32_t) {
            return px{250, std::uint16_t(60 * k), std::uint16_t(x * 40), 255};
        })));
    }
    return a;
}

// Three full frames with blend source. The left half is opaque and the right half has alpha 40 + y
// * 8, which gives 40 to 224 over the 24 rows.
animation_recipe rgba_translucent_many_values() {
    animation_recipe a;
    a.width = 24;
    a.height = 24;
    a.colour_type = 6;
    for (std::uint32_t k = 0; k < 3; ++k) {
        a.frames.push_back(frame(0, 0, 24, 24, 0, 0, paint(24, 24, 4, [k](std::uint32_t x, std::uint32_t y) {
            return px{std::uint16_t((x * 11 + k * 5) & 255), std::uint16_t(y * 10), std::uint16_t(x * y & 255),
                      std::uint16_t(x < 12 ? 255 : 40 + y * 8)};
        })));
    }
    return a;
}

// Frames 1 and 2 repeat frame 0 exactly, and frames 3 and 4 repeat each other, so consecutive
// duplicates appear twice. Frame 2 carries the delay 7/0.
animation_recipe rgba_opaque_few_colours_identical_frames() {
    animation_recipe a;
    a.width = 16;
    a.height = 16;
    a.colour_type = 6;
    const samples still = paint(16, 16, 4, [](std::uint32_t x, std::uint32_t y) {
        return px{std::uint16_t((x / 4) * 60), std::uint16_t((y / 4) * 60), 0, 255};
    });
    a.frames.push_back(frame(0, 0, 16, 16, 0, 0, still));
    a.frames.push_back(frame(0, 0, 16, 16, 0, 0, still));
    a.frames.push_back(frame(0, 0, 16, 16, 0, 0, still, 7, 0));
    samples changed = still;
    // Index 4 * (5 * 16 + 5) = 340 is the red sample of pixel (5, 5), which was (5 / 4) * 60 = 60.
    // Only that one pixel differs.
    changed[4 * (5 * 16 + 5)] = 255;
    a.frames.push_back(frame(0, 0, 16, 16, 0, 0, changed));
    a.frames.push_back(frame(0, 0, 16, 16, 0, 0, changed));
    return a;
}

// Translucent palette entries drawn with blend op source: they must replace the canvas, so a
// rebuilt frame may not draw them with blend op over.
animation_recipe palette_translucent_entries() {
    animation_recipe a;
    a.width = 20;
    a.height = 20;
    a.colour_type = 3;
    // Nine RGB entries; the ninth has no tRNS value and so stays opaque.
    a.palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 40, 40, 40, 200, 10, 10, 9, 9, 9, 5, 5, 5};
    // Per entry: 0 to 3 opaque, 4 alpha 128, 5 alpha 200, 6 and 7 alpha 0.
    a.trns = {255, 255, 255, 255, 128, 200, 0, 0};
    const auto background = [](std::uint32_t x, std::uint32_t y) {
        return px{std::uint16_t(1 + (x * 7 + y * 13 + x * y) % 3)};
    };
    // The background uses only entries 1 to 3, since 1 + n % 3 ranges over 1..3.
    a.frames.push_back(frame(0, 0, 20, 20, 0, 0, paint(20, 20, 1, background)));
    // Far corners turn translucent (entries 4 and 5) and transparent (entry 7, not the first
    // entry of alpha 0) over a busy picture: blending them over would be the cheaper rebuild,
    // and a wrong one.
    a.frames.push_back(frame(0, 0, 20, 20, 0, 0, paint(20, 20, 1, [&](std::uint32_t x, std::uint32_t y) {
        if (x == 0 && y == 0) return px{4};
        if (x == 19 && y == 19) return px{5};
        if (x == 19 && y == 0) return px{7};
        return background(x, y);
    })));
    a.frames.push_back(frame(4, 4, 8, 8, 0, 0, paint(8, 8, 1, [](std::uint32_t x, std::uint32_t) {
        return px{std::uint16_t(x % 2 ? 4 : 5)};
    })));
    // Blend over with dispose background: entry 6 is fully transparent, so those pixels leave the
    // canvas as it was, and the whole rectangle is cleared afterwards.
    a.frames.push_back(frame(10, 2, 6, 6, 1, 1, paint(6, 6, 1, [](std::uint32_t x, std::uint32_t y) {
        return px{std::uint16_t((x + y) % 2 ? 3 : 6)};
    })));
    // Dispose previous with blend source: the translucent entry 4 replaces the left half of this
    // rectangle, and the canvas from before is restored afterwards.
    a.frames.push_back(frame(0, 10, 10, 10, 2, 0, paint(10, 10, 1, [](std::uint32_t x, std::uint32_t) {
        return px{std::uint16_t(x < 5 ? 4 : 2)};
    })));
    a.frames.push_back(frame(2, 2, 4, 4, 0, 0, paint(4, 4, 1, [](std::uint32_t, std::uint32_t) { return px{1}; })));
    return a;
}

// At 4 bits, rows of 21 pixels take 84 bits, so each row ends half-way through its eleventh byte.
// Twelve entries, with samples 0..11, fit the depth.
animation_recipe palette_4bit_dispose_ops() {
    animation_recipe a;
    a.width = 21;
    a.height = 13;
    a.colour_type = 3;
    a.bit_depth = 4;
    for (int e = 0; e < 12; ++e) {
        a.palette.push_back(static_cast<std::uint8_t>(e * 20));
        a.palette.push_back(static_cast<std::uint8_t>(255 - e * 20));
        a.palette.push_back(static_cast<std::uint8_t>(e * 7));
    }
    // A one-byte tRNS makes entry 0 fully transparent and leaves the other eleven opaque.
    a.trns = {0};
    a.frames.push_back(frame(0, 0, 21, 13, 1, 0, paint(21, 13, 1, [](std::uint32_t x, std::uint32_t y) {
        return px{std::uint16_t((x * 3 + y) % 12)};
    })));
    for (std::uint32_t k = 0; k < 4; ++k) {
        // k = 0..3 gives dispose 0, 1, 2, 0 and blend 0, 1, 0, 1, so every dispose meets both
        // blends. k = 3 places a 7 x 5 frame at (12, 6), inside the 21 x 13 canvas.
        a.frames.push_back(frame(k * 4, k * 2, 7, 5, static_cast<std::uint8_t>(k % 3), static_cast<std::uint8_t>(k % 2),
                                 paint(7, 5, 1, [k](std::uint32_t x, std::uint32_t) { return px{std::uint16_t((x + k) % 12)}; })));
    }
    return a;
}

animation_recipe grey_key_dispose_background() {
    animation_recipe a;
    a.width = 17;
    a.height = 11;
    a.colour_type = 0;
    // tRNS for grey is a 16-bit big-endian key, so grey value 7 is transparent. It falls on the
    // diagonal, and also at x = 0, y = 7, where x * 12 + y = 7.
    a.trns = {0, 7};
    a.frames.push_back(frame(0, 0, 17, 11, 1, 0, paint(17, 11, 1, [](std::uint32_t x, std::uint32_t y) {
        return px{std::uint16_t(x == y ? 7 : x * 12 + y)};
    })));
    for (std::uint32_t k = 0; k < 3; ++k) {
        // Blend over with dispose background. Samples where (x + y) % 4 == 0 hit the key and leave
        // the canvas showing; the rest are 200 + k * 10 + x, at most 225.
        a.frames.push_back(frame(k * 3, k * 2, 6, 5, 1, 1, paint(6, 5, 1, [k](std::uint32_t x, std::uint32_t y) {
            return px{std::uint16_t((x + y) % 4 == 0 ? 7 : 200 + k * 10 + x)};
        })));
    }
    return a;
}

// Values 0..3 fit 2 bits. A 13-pixel row is 26 bits, so each row is padded out to 4 bytes.
animation_recipe grey_two_bit() {
    animation_recipe a;
    a.width = 13;
    a.height = 9;
    a.colour_type = 0;
    a.bit_depth = 2;
    for (std::uint32_t k = 0; k < 3; ++k) {
        a.frames.push_back(frame(0, 0, 13, 9, 0, 0, paint(13, 9, 1, [k](std::uint32_t x, std::uint32_t y) {
            return px{std::uint16_t((x + y + k) % 4)};
        })));
    }
    return a;
}

// A six-byte tRNS is a 16-bit key per channel, (10, 20, 30). The first frame's three left columns
// and every later pixel of that colour are transparent.
animation_recipe rgb_key() {
    animation_recipe a;
    a.width = 16;
    a.height = 12;
    a.colour_type = 2;
    a.trns = {0, 10, 0, 20, 0, 30};
    a.frames.push_back(frame(0, 0, 16, 12, 1, 0, paint(16, 12, 3, [](std::uint32_t x, std::uint32_t y) {
        return x < 3 ? px{10, 20, 30} : px{std::uint16_t(x * 15), std::uint16_t(y * 20), 99};
    })));
    // Blend over leaves the canvas under key pixels. The next frame, with blend source, writes its
    // key pixels (odd columns) as transparent ones.
    a.frames.push_back(frame(4, 4, 6, 6, 0, 1, paint(6, 6, 3, [](std::uint32_t x, std::uint32_t y) {
        return (x + y) % 3 == 0 ? px{10, 20, 30} : px{255, std::uint16_t(x * 40), 0};
    })));
    a.frames.push_back(frame(8, 2, 8, 8, 0, 0, paint(8, 8, 3, [](std::uint32_t x, std::uint32_t) {
        return x % 2 ? px{10, 20, 30} : px{0, 255, 0};
    })));
    return a;
}

// No tRNS, so every pixel is opaque. The three 10 x 8 frames step by (5, 3) and cover various
// colours drawn from many values.
animation_recipe rgb_opaque_many_colours() {
    animation_recipe a;
    a.width = 32;
    a.height = 20;
    a.colour_type = 2;
    a.frames.push_back(frame(0, 0, 32, 20, 0, 0, paint(32, 20, 3, [](std::uint32_t x, std::uint32_t y) {
        return px{std::uint16_t(x * 8), std::uint16_t(y * 12), std::uint16_t((x * y) & 255)};
    })));
    for (std::uint32_t k = 0; k < 3; ++k) {
        a.frames.push_back(frame(5 * k, 3 * k, 10, 8, 0, 0, paint(10, 8, 3, [k](std::uint32_t x, std::uint32_t y) {
            return px{std::uint16_t(255 - x * 9), std::uint16_t(k * 70), std::uint16_t(y * 30)};
        })));
    }
    return a;
}

// Grey plus alpha, two samples per pixel. Rows 0 to 3 are transparent, rows 4 to 7 opaque, and the
// rest have alpha 60 + x * 10, up to 190.
animation_recipe grey_alpha_translucent() {
    animation_recipe a;
    a.width = 14;
    a.height = 14;
    a.colour_type = 4;
    a.frames.push_back(frame(0, 0, 14, 14, 0, 0, paint(14, 14, 2, [](std::uint32_t x, std::uint32_t y) {
        return px{std::uint16_t(x * 18), std::uint16_t(y < 4 ? 0 : (y < 8 ? 255 : 60 + x * 10))};
    })));
    // Blend source with dispose background: the 90-alpha columns replace the canvas, and the
    // rectangle is cleared afterwards.
    a.frames.push_back(frame(2, 2, 8, 8, 1, 0, paint(8, 8, 2, [](std::uint32_t x, std::uint32_t y) {
        return px{std::uint16_t(y * 30), std::uint16_t(x % 2 ? 255 : 90)};
    })));
    a.frames.push_back(frame(5, 5, 5, 5, 0, 1, paint(5, 5, 2, [](std::uint32_t x, std::uint32_t) {
        return px{240, std::uint16_t(x % 2 ? 255 : 0)};
    })));
    return a;
}

// Translucent discs (alpha 128) blended over a canvas that is opaque on the left and translucent
// on the right, overlapping one another, disposed alternately to none and to previous: each
// blend is the format's integer over operation on the 8-bit canvas the frame before left.
animation_recipe rgba_translucent_over_stacked() {
    animation_recipe a;
    a.width = 48;
    a.height = 40;
    a.colour_type = 6;
    a.frames.push_back(frame(0, 0, 48, 40, 0, 0, paint(48, 40, 4, [](std::uint32_t x, std::uint32_t y) {
        return px{std::uint16_t(x * 5), std::uint16_t(200 - y * 4), 90, std::uint16_t(x < 24 ? 255 : 150 + y * 2)};
    })));
    for (std::uint32_t k = 0; k < 5; ++k) {
        // Discs of radius 4 (dx² + dy² ≤ 16) centred in 9 x 9 frames, with odd k disposing to
        // previous. The last one, at (28, 20), reaches x 36 and y 28 on the 48 x 40 canvas.
        a.frames.push_back(frame(12 + 4 * k, 8 + 3 * k, 9, 9, k % 2 ? 2 : 0, 1, paint(9, 9, 4, [k](std::uint32_t x, std::uint32_t y) {
            const int dx = static_cast<int>(x) - 4;
            const int dy = static_cast<int>(y) - 4;
            if (dx * dx + dy * dy > 16) return px{0, 0, 0, 0};
            return px{std::uint16_t(250 - 40 * k), std::uint16_t(30 + 45 * k), std::uint16_t(x * 25), 128};
        })));
    }
    return a;
}

// Each sheet as RGBA pixels, all read by one Python run; an entry is empty when that sheet
// could not be read.
struct sheet {
    // Width and height are as Python reported them. pixels holds width * height * 4 RGBA bytes, or
    // nothing when the sheet failed.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bytes pixels;
};
// Passes one triple (source, pixel file, size file) per path to a single Python run. The script
// has no error handling, so one unreadable sheet makes the run exit non-zero and leaves every
// entry empty. The result always has one entry per path, in order.
std::vector<sheet> raw_sheets(const std::vector<std::string>& paths) {
    static const char* script =
        "import sys\n"
        "from PIL import Image\n"
        "args = sys.argv[1:]\n"
        "for i in range(0, len(args), 3):\n"
        "    im = Image.open(args[i]).convert('RGBA')\n"
        "    open(args[i + 1], 'wb').write(im.tobytes())\n"
        "    open(args[i + 2], 'w').write('%d %d\\n' % im.size)\n";
    test_support::temp_folder folder;
    std::vector<std::string> args = {"-c", script};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        args.insert(args.end(), {paths[i], folder / ("px" + std::to_string(i)), folder / ("size" + std::to_string(i))});
    }
    std::vector<sheet> sheets(paths.size());
    // With no paths, Python is not started at all.
    if (paths.empty() || test_support::run_process(system_python, args).exit_code != 0) return sheets;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::ifstream size(folder / ("size" + std::to_string(i)));
        sheet s;
        // A missing or malformed size file leaves that entry empty.
        if (!(size >> s.width >> s.height)) continue;
        s.pixels = test_support::read_file(folder / ("px" + std::to_string(i)));
        // Keeps the pixels only when their count matches the reported size, so a short file is not
        // later indexed past its end.
        if (s.pixels.size() == std::size_t{s.width} * s.height * 4) sheets[i] = std::move(s);
    }
    return sheets;
}

// Every cell of a sheet of square cells (the side is the sheet's height for a one-row sheet,
// else the side the folder's name gives) as one full frame.
std::vector<samples> sheet_cells(const bytes& sheet, std::uint32_t width, std::uint32_t height, std::uint32_t side) {
    std::vector<samples> cells;
    for (std::uint32_t cy = 0; cy + side <= height; cy += side) {
        for (std::uint32_t cx = 0; cx + side <= width; cx += side) {
            samples s;
            for (std::uint32_t y = 0; y < side; ++y) {
                for (std::uint32_t x = 0; x < side; ++x) {
                    const std::uint8_t* p = &sheet[((std::size_t{cy} + y) * width + cx + x) * 4];
                    s.insert(s.end(), {p[0], p[1], p[2], p[3]});
                }
            }
            cells.push_back(std::move(s));
        }
    }
    return cells;
}

// The RGBA cells as palette frames, when they hold at most 256 values.
std::optional<animation_recipe> as_palette(const animation_recipe& rgba) {
    std::map<std::array<std::uint16_t, 4>, std::uint16_t> index;
    animation_recipe p = rgba;
    p.colour_type = 3;
    for (frame_recipe& f : p.frames) {
        samples out;
        for (std::size_t i = 0; i < f.samples.size(); i += 4) {
            const std::array<std::uint16_t, 4> c = {f.samples[i], f.samples[i + 1], f.samples[i + 2], f.samples[i + 3]};
            auto it = index.find(c);
            if (it == index.end()) {
                // The 257th distinct value gives up on the palette form.
                if (index.size() == 256) return std::nullopt;
                it = index.emplace(c, static_cast<std::uint16_t>(index.size())).first;
                p.palette.insert(p.palette.end(), {std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2])});
                p.trns.push_back(std::uint8_t(c[3]));
            }
            out.push_back(it->second);
        }
        f.samples = std::move(out);
    }
    return p;
}

// Composes each file named on the command line (pairs: APNG path, output path) into raw RGBA
// frames after a line "width height frames".
const char* const compose_script = R"PY(
import io, struct, sys, zlib
from PIL import Image

def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)

def compose(path, out_path):
    data = open(path, 'rb').read()
    pos, chunks = 8, []
    while pos + 12 <= len(data):
        n = struct.unpack('>I', data[pos:pos + 4])[0]
        t = data[pos + 4:pos + 8]
        chunks.append((t, data[pos + 8:pos + 8 + n]))
        pos += 12 + n
        if t == b'IEND':
            break
    ihdr = chunks[0][1]
    W, H = struct.unpack('>II', ihdr[:8])
    head = [(t, d) for t, d in chunks if t in (b'PLTE', b'tRNS')]
    frames, current = [], None
    for t, d in chunks:
        if t == b'fcTL':
            current = {'fc': struct.unpack('>IIIIIHHBB', d), 'data': b''}
            frames.append(current)
        elif t == b'IDAT' and current is not None:
            current['data'] += d
        elif t == b'fdAT' and current is not None:
            current['data'] += d[4:]
    canvas = bytearray(W * H * 4)
    with open(out_path, 'wb') as out:
        out.write(b'%d %d %d\n' % (W, H, len(frames)))
        for i, f in enumerate(frames):
            _, w, h, x, y, _, _, dispose, blend = f['fc']
            still = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>II', w, h) + ihdr[8:])
            still += b''.join(chunk(t, d) for t, d in head) + chunk(b'IDAT', f['data']) + chunk(b'IEND', b'')
            px = Image.open(io.BytesIO(still)).convert('RGBA').tobytes()
            if i == 0:
                blend = 0
                if dispose == 2:
                    dispose = 1
            saved = bytes(canvas) if dispose == 2 else None
            for r in range(h):
                o = ((y + r) * W + x) * 4
                row = px[r * w * 4:(r + 1) * w * 4]
                if blend == 0:
                    canvas[o:o + w * 4] = row
                    continue
                for c in range(w):
                    s = row[c * 4:c * 4 + 4]
                    a = s[3]
                    if a == 255:
                        canvas[o + c * 4:o + c * 4 + 4] = s
                    elif a != 0:
                        d = canvas[o + c * 4:o + c * 4 + 4]
                        if d[3] == 0:
                            canvas[o + c * 4:o + c * 4 + 4] = s
                        else:
                            u = 255 * a
                            v = (255 - a) * d[3]
                            t = u + v
                            canvas[o + c * 4:o + c * 4 + 4] = bytes(
                                [(s[j] * u + d[j] * v) // t for j in range(3)] + [t // 255])
            out.write(canvas)
            for r in range(h):
                o = ((y + r) * W + x) * 4
                if dispose == 1:
                    canvas[o:o + w * 4] = bytes(w * 4)
                elif dispose == 2:
                    canvas[o:o + w * 4] = saved[o:o + w * 4]

args = sys.argv[1:]
for i in range(0, len(args), 2):
    try:
        compose(args[i], args[i + 1])
    except Exception:
        pass
)PY";

}  // namespace

// Writes each file as inN.png and reads back outN. The whole result is nullopt when the run exits
// non-zero. A single entry is nullopt when its output is missing, its header line does not parse,
// a frame has zero bytes, or the byte count differs from frame_bytes * n. Example: 24 x 20 with 5
// frames needs 1920 * 5 = 9600 bytes after the header line; this check also rejects the partial
// output of a file the script gave up on.
std::vector<std::optional<apng_test::pillow_frames>> compose_frames(const std::vector<bytes>& files) {
    test_support::temp_folder folder;
    std::vector<std::string> args = {"-c", compose_script};
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string in = folder / ("in" + std::to_string(i) + ".png");
        test_support::write_file(in, files[i]);
        args.push_back(in);
        args.push_back(folder / ("out" + std::to_string(i)));
    }
    std::vector<std::optional<apng_test::pillow_frames>> result(files.size());
    if (test_support::run_process(system_python, args).exit_code != 0) return result;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string out = folder / ("out" + std::to_string(i));
        if (!std::filesystem::exists(out)) continue;
        const bytes raw = test_support::read_file(out);
        const auto newline = std::find(raw.begin(), raw.end(), '\n');
        if (newline == raw.end()) continue;
        std::uint64_t w = 0, h = 0, n = 0;
        if (std::sscanf(std::string(raw.begin(), newline).c_str(), "%lu %lu %lu", &w, &h, &n) != 3) continue;
        const std::size_t at = static_cast<std::size_t>(newline - raw.begin()) + 1;
        const std::uint64_t frame_bytes = w * h * 4;
        if (frame_bytes == 0 || raw.size() - at != frame_bytes * n) continue;
        apng_test::pillow_frames f;
        f.width = static_cast<std::uint32_t>(w);
        f.height = static_cast<std::uint32_t>(h);
        for (std::uint64_t k = 0; k < n; ++k) {
            const auto begin = raw.begin() + static_cast<std::ptrdiff_t>(at + k * frame_bytes);
            f.frames.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(frame_bytes));
        }
        result[i] = std::move(f);
    }
    return result;
}

// Each recipe is written once, under its builder's name.
std::vector<named_animation> crafted_animations() {
    const std::pair<const char*, animation_recipe> recipes[] = {
        {"rgba_over_small_frames", rgba_over_small_frames()},
        {"rgba_dispose_background", rgba_dispose_background()},
        {"rgba_dispose_previous", rgba_dispose_previous()},
        {"rgba_translucent_many_values", rgba_translucent_many_values()},
        {"rgba_opaque_few_colours_identical_frames", rgba_opaque_few_colours_identical_frames()},
        {"palette_translucent_entries", palette_translucent_entries()},
        {"palette_4bit_dispose_ops", palette_4bit_dispose_ops()},
        {"grey_key_dispose_background", grey_key_dispose_background()},
        {"grey_two_bit", grey_two_bit()},
        {"rgb_key", rgb_key()},
        {"rgb_opaque_many_colours", rgb_opaque_many_colours()},
        {"grey_alpha_translucent", grey_alpha_translucent()},
        {"rgba_translucent_over_stacked", rgba_translucent_over_stacked()},
    };
    std::vector<named_animation> out;
    for (const auto& [name, recipe] : recipes) out.push_back({name, apng_test::write_apng(recipe)});
    return out;
}

namespace {

// The sizes of the sheets taken, and where each lies (gnome-spinner is a link to process-working
// at every size).
constexpr std::uint32_t sprite_sheet_sides[] = {16, 22, 32, 48};
// Example: side 16 gives sprite_sheet_folder + "/16x16/animations/process-working.png".
std::string sprite_sheet_path(std::uint32_t side) {
    const std::string size = std::to_string(side) + "x" + std::to_string(side);
    return std::string(sprite_sheet_folder) + "/" + size + "/animations/process-working.png";
}

}  // namespace

// Lets a caller name the absent sheets when it skips.
std::vector<std::string> missing_sprite_sheets() {
    std::vector<std::string> missing;
    for (const std::uint32_t side : sprite_sheet_sides) {
        if (!std::filesystem::exists(sprite_sheet_path(side))) missing.push_back(sprite_sheet_path(side));
    }
    return missing;
}

// sides stays parallel to paths, and raw_sheets returns one entry per path in the same order, so
// sheets[i] pairs with sides[i]. A sheet with fewer than two cells yields no animation. The cell
// cycle is repeated `repeat` times at 1/30 s per frame. Each sheet gives an _rgba animation and,
// when the cells hold at most 256 RGBA values, a _palette one.
std::vector<named_animation> sprite_sheet_animations(std::uint32_t repeat) {
    std::vector<std::string> paths;
    std::vector<std::uint32_t> sides;
    for (const std::uint32_t side : sprite_sheet_sides) {
        const std::string path = sprite_sheet_path(side);
        if (!std::filesystem::exists(path)) continue;
        paths.push_back(path);
        sides.push_back(side);
    }
    const std::vector<sheet> sheets = raw_sheets(paths);
    std::vector<named_animation> out;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        if (sheets[i].pixels.empty()) continue;
        const std::uint32_t side = sides[i];
        const auto cells = sheet_cells(sheets[i].pixels, sheets[i].width, sheets[i].height, side);
        if (cells.size() < 2) continue;
        animation_recipe a;
        a.width = side;
        a.height = side;
        a.colour_type = 6;
        for (std::uint32_t r = 0; r < repeat; ++r) {
            for (const auto& cell : cells) a.frames.push_back(frame(0, 0, side, side, 0, 0, cell, 1, 30));
        }
        const std::string name = "process_working_" + std::to_string(side);
        out.push_back({name + "_rgba", apng_test::write_apng(a)});
        if (const auto p = as_palette(a)) out.push_back({name + "_palette", apng_test::write_apng(*p)});
    }
    return out;
}

namespace {

// Animation size: 24 frames of 192 x 144 RGB.
constexpr std::uint32_t photo_width = 192;
constexpr std::uint32_t photo_height = 144;
constexpr std::uint32_t photo_frames = 24;

// A noisy gradient, shifted `pan` pixels to the right, with a green square at `square` (none
// when negative): smooth colours with sensor-like noise, as photographs have.
samples photo_frame(std::uint32_t pan, int square) {
    samples s;
    for (std::uint32_t y = 0; y < photo_height; ++y) {
        for (std::uint32_t x = 0; x < photo_width; ++x) {
            const std::uint32_t u = x + pan;
            std::uint32_t h = u * 2654435761u ^ y * 40503u;
            h ^= h >> 13;
            const std::uint32_t noise = (h * 2246822519u >> 27);
            const bool in_square = square >= 0 && x >= std::uint32_t(square) && x < std::uint32_t(square) + 24 &&
                                   y >= 60 && y < 84;
            if (in_square) {
                s.insert(s.end(), {30, 200, 40});
            } else {
                s.insert(s.end(), {std::uint16_t((u + noise) % 256), std::uint16_t((y * 3 / 2 + noise) % 256),
                                   std::uint16_t((u / 2 + y + noise) % 256)});
            }
        }
    }
    return s;
}

}  // namespace

// With pan, frame k uses pan = k and has no square. Otherwise the background stays still and the
// square moves 6 columns per frame, reaching x = 138..161 in the last frame, inside the 192 width.
// Each frame lasts 1/12 s.
bytes photo_animation(bool pan) {
    animation_recipe recipe;
    recipe.width = photo_width;
    recipe.height = photo_height;
    recipe.colour_type = 2;
    for (std::uint32_t k = 0; k < photo_frames; ++k) {
        recipe.frames.push_back(frame(0, 0, photo_width, photo_height, 0, 0,
                                      pan ? photo_frame(k, -1) : photo_frame(0, static_cast<int>(k * 6)), 1, 12));
    }
    return apng_test::write_apng(recipe);
}

// R = G = B in every pixel. The values are 20, 70, 120, 170 and 220 in bands 6 wide and 8 tall,
// shifted one band per frame, so the picture needs only grey yet is stored as colour type 2.
bytes grey_in_rgb_animation() {
    animation_recipe a;
    a.width = 48;
    a.height = 32;
    a.colour_type = 2;
    for (std::uint32_t k = 0; k < 3; ++k) {
        samples s;
        for (std::uint32_t y = 0; y < 32; ++y) {
            for (std::uint32_t x = 0; x < 48; ++x) {
                const auto v = std::uint16_t(((x / 6 + y / 8 + k) % 5) * 50 + 20);
                s.insert(s.end(), {v, v, v});
            }
        }
        a.frames.push_back(frame(0, 0, 48, 32, 0, 0, s));
    }
    return apng_test::write_apng(a);
}

// Moves a 48-pixel cell of the process-working sheet over a gradient, by 7 columns and 3 rows per
// frame modulo (width - 48) and (height - 48), so width and height above 48 keep it inside.
// Example: width 200, k = 30 gives ox = 210 % 152 = 58. Transparent cell pixels show the gradient.
// When the sheet cannot be read, a red disc of radius under 20 is drawn instead. Each frame lasts
// 1/25 s.
bytes moving_sprite_animation(std::uint32_t width, std::uint32_t height, std::uint32_t frames) {
    const std::uint32_t side = 48;
    // raw_sheets returns one entry even on failure, so sheets[0] exists; an empty entry selects
    // the disc.
    const std::vector<sheet> sheets = raw_sheets({sprite_sheet_path(side)});
    const auto cells = sheets[0].pixels.empty() ? std::vector<samples>{}
                                                : sheet_cells(sheets[0].pixels, sheets[0].width, sheets[0].height, side);
    animation_recipe a;
    a.width = width;
    a.height = height;
    a.colour_type = 6;
    for (std::uint32_t k = 0; k < frames; ++k) {
        const std::uint32_t ox = (k * 7) % std::max<std::uint32_t>(1, width - side);
        const std::uint32_t oy = (k * 3) % std::max<std::uint32_t>(1, height - side);
        const samples* cell = cells.empty() ? nullptr : &cells[k % cells.size()];
        a.frames.push_back(frame(0, 0, width, height, 0, 0, paint(width, height, 4, [&](std::uint32_t x, std::uint32_t y) {
            if (x >= ox && x < ox + side && y >= oy && y < oy + side) {
                const std::size_t i = (std::size_t{y - oy} * side + (x - ox)) * 4;
                if (cell && (*cell)[i + 3] != 0) return px{(*cell)[i], (*cell)[i + 1], (*cell)[i + 2], (*cell)[i + 3]};
                const int dx = static_cast<int>(x - ox) - 24, dy = static_cast<int>(y - oy) - 24;
                if (!cell && dx * dx + dy * dy < 400) return px{220, 40, 40, 255};
            }
            return px{std::uint16_t(40 + (x / 16) * 8), std::uint16_t(60 + (y / 16) * 6), 140, 255};
        }), 1, 25));
    }
    return apng_test::write_apng(a);
}

bytes with_chunks_after_header(const bytes& file, const std::vector<bytes>& chunks) {
    // 8 signature bytes plus IHDR's 25 (length 4, type 4, data 13, CRC 4). This assumes IHDR comes
    // first, as write_apng's output has it.
    constexpr std::size_t after_ihdr = 8 + 25;
    bytes out(file.begin(), file.begin() + after_ihdr);
    // The chunks must already be fully encoded, with length, type and CRC; they are copied
    // unchanged.
    for (const bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), file.begin() + after_ihdr, file.end());
    return out;
}

bytes with_chunks_before(const bytes& file, const char* type, const std::vector<bytes>& chunks) {
    // value() throws std::bad_optional_access when the file has no chunk of that type. The bytes
    // are inserted at the offset find_chunk returns.
    const std::size_t at = apng_test::find_chunk(file, type).value();
    bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
    for (const bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
    return out;
}

}  // namespace apng_lossless
