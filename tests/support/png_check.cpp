/*
 * Checks the PNG files a test produces. list_chunks walks the chunk structure and checks CRCs,
 * valid_png adds a libpng decode, and same_visible_pixels and smaller_or_untouched compare two
 * files by their decoded RGBA pixels. chunk_order_valid checks where the newer colour chunks stand
 * itself, then hands pngcheck a copy with those chunks renamed private so that pngcheck judges the
 * rest. pillow_loads and the pngcheck check run external programs on files written to a temporary
 * folder, and they report nothing when the program fails or its output does not match.
 */
#include "tests/support/png_check.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <sstream>

#include "tests/lodepng/libpng_oracle.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace png_check {

namespace {

constexpr std::uint8_t signature[] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::size_t chunk_overhead = 12;  // length, type, CRC

// Reads a four-byte big-endian number, the byte order PNG uses for chunk lengths and CRCs.
std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

constexpr const char* pngcheck_program = "/usr/bin/pngcheck";
// The chunks newer than pngcheck 3.0; each must stand in front of PLTE and the image data, once.
constexpr const char* newer_colour_chunks[] = {"cICP", "mDCV", "cLLI", "mDCv", "cLLi"};
// Bit 5 of the second type letter marks a private chunk.
constexpr std::uint8_t private_bit = 0x20;

bool newer_colour_chunk(const std::string& type) {
    return std::any_of(std::begin(newer_colour_chunks), std::end(newer_colour_chunks),
                       [&](const char* t) { return type == t; });
}

// `file` with the newer chunks renamed private and their CRCs made anew.
bytes with_newer_chunks_private(bytes file, const chunk_list& list) {
    // c.offset points at the chunk's length field, so the type starts four bytes in. `file` is a
    // copy, and `list` must come from these same bytes, since its offsets and data sizes are used
    // to write into them.
    for (const chunk& c : list.chunks) {
        if (!newer_colour_chunk(c.type)) continue;
        std::uint8_t* type = file.data() + c.offset + 4;
        // Setting bit 5 makes an upper-case letter lower-case, so "cICP" becomes "ciCP".
        type[1] = static_cast<std::uint8_t>(type[1] | private_bit);
        // The CRC covers the type and the data, so it must be recomputed once the type letter
        // changes.
        const auto crc = static_cast<std::uint32_t>(crc32(0, type, static_cast<uInt>(4 + c.data.size())));
        std::uint8_t* stored = type + 4 + c.data.size();
        // The CRC is stored big-endian, most significant byte first.
        for (int i = 0; i < 4; ++i) stored[i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    }
    return file;
}

}  // namespace

bool pngcheck_available() { return access(pngcheck_program, X_OK) == 0; }

::testing::AssertionResult chunk_order_valid(const bytes& file) {
    const chunk_list list = list_chunks(file);
    std::vector<std::string> seen;
    // past_palette turns on at the first PLTE or IDAT and stays on, so a newer chunk anywhere
    // after either one fails.
    bool past_palette = false;
    for (const chunk& c : list.chunks) {
        if (c.type == "PLTE" || c.type == "IDAT") past_palette = true;
        if (!newer_colour_chunk(c.type)) continue;
        if (past_palette) return ::testing::AssertionFailure() << c.type << " after PLTE or IDAT";
        if (std::find(seen.begin(), seen.end(), c.type) != seen.end()) {
            return ::testing::AssertionFailure() << "multiple " << c.type;
        }
        seen.push_back(c.type);
    }
    // The order and duplicate checks above must pass before pngcheck runs, because pngcheck then
    // sees the newer chunks only as private ones.
    test_support::temp_folder folder;
    const std::string path = folder / "checked.png";
    test_support::write_file(path, with_newer_chunks_private(file, list));
    const test_support::process_result r = test_support::run_process(pngcheck_program, {"-q", path});
    if (r.exit_code == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pngcheck: " << r.output;
}

std::optional<std::vector<bool>> pillow_loads(const std::vector<bytes>& files) {
    // Debian's interpreter, where python3-pil installs Pillow (a user's own Python may lack it).
    constexpr const char* system_python = "/usr/bin/python3";
    // The script calls load() because Image.open reads only the header; the pixel data is decoded
    // only on load.
    constexpr const char* script = R"(
import sys
from PIL import Image
for path in sys.argv[1:]:
    try:
        Image.open(path).load()
        print(1)
    except Exception:
        print(0)
)";
    test_support::temp_folder folder;
    std::vector<std::string> args = {"-c", script};
    for (std::size_t k = 0; k < files.size(); ++k) {
        // Files are named by their index, so the output lines line up with `files`.
        args.push_back(folder / ("file" + std::to_string(k) + ".png"));
        test_support::write_file(args.back(), files[k]);
    }
    const test_support::process_result r = test_support::run_process(system_python, args);
    if (r.exit_code != 0) return std::nullopt;
    std::istringstream lines(r.output);
    std::vector<bool> loaded;
    // Reading stops at the first token that is not an integer, which then shows up as a count
    // mismatch.
    for (int v = 0; lines >> v;) loaded.push_back(v == 1);
    if (loaded.size() != files.size()) return std::nullopt;
    return loaded;
}

std::optional<rgba_image> decode_rgba8(const bytes& file) {
    auto decoded = libpng_oracle::read_png(file, libpng_oracle::read_as::rgba8);
    if (!decoded) return std::nullopt;
    rgba_image image;
    image.width = decoded->width;
    image.height = decoded->height;
    // The rows from libpng are joined row after row into one buffer, reserved at width * height *
    // 4 bytes.
    image.pixels.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
    for (const bytes& row : decoded->rows) image.pixels.insert(image.pixels.end(), row.begin(), row.end());
    return image;
}

std::vector<std::string> chunk_list::types() const {
    std::vector<std::string> out;
    for (const chunk& c : chunks) out.push_back(c.type);
    return out;
}

// Returns copies of every chunk of `type` in file order, or nothing when the file has none.
std::vector<chunk> chunk_list::of_type(const std::string& type) const {
    std::vector<chunk> out;
    for (const chunk& c : chunks) {
        if (c.type == type) out.push_back(c);
    }
    return out;
}

chunk_list list_chunks(const bytes& file) {
    chunk_list list;
    // A file shorter than the signature fails here without any read past its end.
    list.signature_ok = file.size() >= sizeof signature && std::equal(signature, signature + sizeof signature, file.begin());
    if (!list.signature_ok) {
        list.problem = "no PNG signature";
        return list;
    }
    std::size_t pos = sizeof signature;
    while (pos < file.size()) {
        // At least 12 bytes must remain before the length is read. This also keeps the subtraction
        // in the next check from wrapping.
        if (file.size() - pos < chunk_overhead) {
            list.problem = "a chunk header is cut off at byte " + std::to_string(pos);
            return list;
        }
        const std::uint32_t length = be32(file.data() + pos);
        // The length is compared against the bytes that remain instead of being added to pos, so a
        // huge length cannot overflow the sum.
        if (length > file.size() - pos - chunk_overhead) {
            list.problem = "the chunk at byte " + std::to_string(pos) + " runs past the end";
            return list;
        }
        const std::uint8_t* type = file.data() + pos + 4;
        chunk c{std::string(type, type + 4), pos, bytes(type + 4, type + 4 + length), false};
        // The CRC covers the four type bytes and the data, not the length field.
        const auto crc = static_cast<std::uint32_t>(crc32(0, type, static_cast<uInt>(4 + length)));
        c.crc_ok = crc == be32(type + 4 + length);
        list.chunks.push_back(std::move(c));
        pos += chunk_overhead + length;
        // The walk stops at the first IEND. For example, a signature plus an empty IEND is 20
        // bytes: pos reaches 20, which equals the size, so ends_at_iend holds. Any bytes after
        // IEND are reported as a problem.
        if (list.chunks.back().type == "IEND") {
            list.ends_at_iend = pos == file.size();
            if (!list.ends_at_iend) list.problem = std::to_string(file.size() - pos) + " bytes after IEND";
            return list;
        }
    }
    // Reached when the bytes run out exactly at a chunk boundary without an IEND, including a file
    // that is only the signature.
    list.problem = "no IEND";
    return list;
}

::testing::AssertionResult valid_png(const bytes& file) {
    const chunk_list list = list_chunks(file);
    // Structural problems are reported before CRCs, and libpng is asked to decode only once both
    // checks pass.
    if (!list.problem.empty()) return ::testing::AssertionFailure() << list.problem;
    for (const chunk& c : list.chunks) {
        if (!c.crc_ok) return ::testing::AssertionFailure() << "bad CRC in " << c.type << " at byte " << c.offset;
    }
    if (!decode_rgba8(file)) return ::testing::AssertionFailure() << "libpng cannot decode it";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_visible_pixels(const bytes& expected, const bytes& actual) {
    const auto a = decode_rgba8(expected);
    if (!a) return ::testing::AssertionFailure() << "libpng cannot decode the expected file";
    const auto b = decode_rgba8(actual);
    if (!b) return ::testing::AssertionFailure() << "libpng cannot decode the actual file";
    // The sizes must match first, so both pixel buffers have the same length in the loop below.
    if (a->width != b->width || a->height != b->height) {
        return ::testing::AssertionFailure() << "size " << b->width << " x " << b->height << " instead of "
                                             << a->width << " x " << a->height;
    }
    for (std::size_t i = 0; i < a->pixels.size(); i += 4) {
        const std::uint8_t* p = a->pixels.data() + i;
        const std::uint8_t* q = b->pixels.data() + i;
        const bool alpha_differs = p[3] != q[3];
        // Colour counts only where the expected pixel is visible. A fully transparent pixel may
        // carry any RGB, but its alpha must still match.
        const bool colour_differs = p[3] != 0 && (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]);
        if (alpha_differs || colour_differs) {
            // Turns the pixel number into a column and row: with width 3, byte offset 20 is pixel
            // 5, at (2, 1).
            const std::size_t n = i / 4;
            std::ostringstream text;
            text << "pixel (" << n % a->width << ", " << n / a->width << ") is " << int(q[0]) << ","
                 << int(q[1]) << "," << int(q[2]) << "," << int(q[3]) << " instead of " << int(p[0]) << ","
                 << int(p[1]) << "," << int(p[2]) << "," << int(p[3]);
            return ::testing::AssertionFailure() << text.str();
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult smaller_or_untouched(const bytes& input, const bytes& output) {
    // Identical bytes pass at once. Any rewritten file must be strictly smaller, valid and show
    // the same pixels, so a rewrite of equal size fails.
    if (output == input) return ::testing::AssertionSuccess();
    if (output.size() >= input.size()) {
        return ::testing::AssertionFailure() << "rewritten but not smaller: " << output.size() << " bytes from "
                                             << input.size();
    }
    if (auto valid = valid_png(output); !valid) return valid;
    return same_visible_pixels(input, output);
}

}  // namespace png_check
