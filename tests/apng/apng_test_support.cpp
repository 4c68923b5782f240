/*
 * Builds APNG files byte by byte for tests and inspects them. write_apng lays out the signature,
 * IHDR, acTL, optional PLTE and tRNS, then each frame's fcTL followed by the zlib stream from
 * frame_stream, which packs samples, filters each row with a rotating filter type and compresses
 * the result. append_stream cuts that stream into IDAT or fdAT chunks and shares one sequence
 * counter with the fcTL chunks. find_chunk, with_sequence_numbers, with_chunk_twice and
 * read_chunks walk the same length, type, data and CRC layout to find, damage or read back chunks.
 * The Pillow helpers write files into a temporary folder, run one Python process over them and
 * read back each file's size and raw RGBA frames.
 */
#include "tests/apng/apng_test_support.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace apng_test {
namespace {

// Debian's interpreter, where python3-pil installs Pillow (a user's own Python may lack it).
constexpr const char* system_python = "/usr/bin/python3";

// Writes v big-endian, the byte order PNG uses for every multi-byte integer, so 0x01020304 becomes
// 01 02 03 04.
void put_u32(bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put_u16(bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
// Reads four big-endian bytes at p, so the caller must make sure four bytes are there.
[[nodiscard]] std::uint32_t get_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Packs count samples into one row at depth bits each: two big-endian bytes at 16, one byte at 8,
// and otherwise several samples per byte from the most significant bit down, with the last byte
// padded by zero bits.
[[nodiscard]] bytes pack_row(const std::uint16_t* samples, std::size_t count, std::uint8_t depth) {
    bytes row;
    if (depth == 16) {
        for (std::size_t i = 0; i < count; ++i) put_u16(row, samples[i]);
        return row;
    }
    if (depth == 8) {
        for (std::size_t i = 0; i < count; ++i) row.push_back(static_cast<std::uint8_t>(samples[i]));
        return row;
    }
    // At depth 2 with 5 samples the row is (10 + 7) / 8 = 2 bytes: sample 3 starts at bit 6 and
    // gets shift 0 in byte 0, and sample 4 starts at bit 8 and gets shift 6 in byte 1. The mask
    // keeps a too-large sample from spilling into its neighbours.
    row.assign((count * depth + 7) / 8, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t bit = i * depth;
        const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
        row[bit / 8] |= static_cast<std::uint8_t>((samples[i] & ((1u << depth) - 1)) << shift);
    }
    return row;
}

// Returns whichever of left a, above b and upper-left c lies closest to a + b - c, with ties going
// to a and then to b. For example, a 10, b 20, c 15 gives p 15 with distances 5, 5 and 0, so c is
// returned.
[[nodiscard]] int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// The 13 bytes of IHDR data, with compression method and filter method both 0 and interlace method
// 1 for Adam7.
bytes header_chunk(const animation_recipe& recipe) {
    bytes ihdr;
    put_u32(ihdr, recipe.width);
    put_u32(ihdr, recipe.height);
    ihdr.push_back(recipe.bit_depth);
    ihdr.push_back(recipe.colour_type);
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(recipe.interlaced ? 1 : 0);
    return png_chunk("IHDR", ihdr);
}

void append(bytes& out, const bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Cuts the stream into chunks of piece bytes, or one chunk when piece is 0. Each fdAT takes the
// next sequence number ahead of its data, and IDAT takes none. A 12-byte stream with piece 5 gives
// chunks of 5, 5 and 2 bytes, and an empty stream writes no chunk at all.
void append_stream(bytes& out, const bytes& stream, bool fdat, std::size_t piece, std::uint32_t& sequence) {
    const std::size_t step = piece == 0 ? stream.size() : piece;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        const std::size_t n = std::min(step, stream.size() - at);
        bytes data;
        if (fdat) put_u32(data, sequence++);
        data.insert(data.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                    stream.begin() + static_cast<std::ptrdiff_t>(at + n));
        append(out, png_chunk(fdat ? "fdAT" : "IDAT", data));
    }
}

}  // namespace

// Gives 3 for truecolour, 2 for grey with alpha and 4 for RGBA, while greyscale, palette and any
// other value get 1.
std::uint32_t channels_of(std::uint8_t colour_type) {
    switch (colour_type) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

// The length field counts only the data. The CRC starts from the four type bytes and continues
// over the data when there is any, so type must point to at least four characters.
bytes png_chunk(const char* type, const bytes& data) {
    bytes out;
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type, type + 4);
    append(out, data);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    put_u32(out, static_cast<std::uint32_t>(crc));
    return out;
}

namespace {

// Appends the filtered rows of one image (or one Adam7 pass) to `filtered`.
void filter_rows(std::uint32_t channels, std::uint8_t bit_depth, std::uint32_t width, std::uint32_t height,
                 const std::vector<std::uint16_t>& samples, bytes& filtered) {
    // per_row counts samples, not bytes. distance is the byte length of one whole pixel, at least
    // 1, so sub-byte depths predict from the previous byte: 1-bit grey gives 1, and 16-bit RGBA
    // gives 8.
    const std::size_t per_row = std::size_t{width} * channels;
    const std::size_t distance = std::max<std::size_t>(1, (channels * bit_depth + 7) / 8);
    bytes previous;
    for (std::uint32_t r = 0; r < height; ++r) {
        const bytes row = pack_row(samples.data() + r * per_row, per_row, bit_depth);
        // Each call starts with a zero row above its first row, so every Adam7 pass begins afresh,
        // as a decoder expects.
        if (previous.empty()) previous.assign(row.size(), 0);
        // The filter type follows the row index within the image or pass: row 0 none, 1 sub, 2 up,
        // 3 average, 4 Paeth, and row 5 starts again at none.
        const auto type = static_cast<std::uint8_t>(r % 5);
        filtered.push_back(type);
        for (std::size_t i = 0; i < row.size(); ++i) {
            const int a = i >= distance ? row[i - distance] : 0;
            const int b = previous[i];
            const int c = i >= distance ? previous[i - distance] : 0;
            int predicted = 0;
            switch (type) {
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = (a + b) / 2; break;
                case 4: predicted = paeth(a, b, c); break;
                default: break;
            }
            // The uint8_t cast wraps the difference modulo 256, which a decoder undoes by adding
            // the same prediction back.
            filtered.push_back(static_cast<std::uint8_t>(row[i] - predicted));
        }
        // Keeps the unfiltered row, because every predictor works on raw bytes rather than
        // filtered ones.
        previous = row;
    }
}

}  // namespace

// samples must hold width x height x channels values. An empty result means compression failed.
bytes frame_stream(std::uint8_t colour_type, std::uint8_t bit_depth, std::uint32_t width, std::uint32_t height,
                   const std::vector<std::uint16_t>& samples, bool interlaced) {
    const std::uint32_t channels = channels_of(colour_type);
    bytes filtered;
    if (!interlaced) {
        filter_rows(channels, bit_depth, width, height, samples, filtered);
    } else {
        // The seven passes of Adam7: first column and row, column and row steps.
        constexpr std::uint32_t pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : pass) {
            // Counts the columns and rows of this pass from its start, rounding up. With width 5,
            // the pass starting at column 4 with step 8 gets (5 - 4 + 7) / 8 = 1 column. A pass
            // with no pixels is skipped, because PNG stores no rows for it.
            const std::uint32_t w = width > p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0;
            const std::uint32_t h = height > p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0;
            if (w == 0 || h == 0) continue;
            std::vector<std::uint16_t> sub;
            // Gathers the pass's pixels row-major with all channels of each pixel, ready for
            // filter_rows.
            for (std::uint32_t y = p[1]; y < height; y += p[3]) {
                for (std::uint32_t x = p[0]; x < width; x += p[2]) {
                    const auto at = samples.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * width + x) * channels);
                    sub.insert(sub.end(), at, at + channels);
                }
            }
            filter_rows(channels, bit_depth, w, h, sub, filtered);
        }
    }
    // compressBound is the largest size zlib's output can reach. compress2 writes back the real
    // size, which then trims the buffer.
    uLongf size = compressBound(static_cast<uLong>(filtered.size()));
    bytes stream(size);
    if (compress2(stream.data(), &size, filtered.data(), static_cast<uLong>(filtered.size()), 9) != Z_OK) return {};
    stream.resize(size);
    return stream;
}

bytes write_apng(const animation_recipe& recipe) {
    bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    append(out, header_chunk(recipe));
    bytes actl;
    // An explicit num_frames lets a test make acTL disagree with the frames actually written.
    put_u32(actl, recipe.num_frames.value_or(static_cast<std::uint32_t>(recipe.frames.size())));
    put_u32(actl, recipe.plays);
    append(out, png_chunk("acTL", actl));
    if (!recipe.palette.empty()) append(out, png_chunk("PLTE", recipe.palette));
    if (!recipe.trns.empty()) append(out, png_chunk("tRNS", recipe.trns));
    std::uint32_t sequence = 0;
    // With a separate default image, its data goes out as IDAT before any fcTL, and every frame,
    // the first included, then uses fdAT. Without one, the first frame's data is IDAT and doubles
    // as the default image.
    const bool separate_default = recipe.default_image.has_value();
    if (separate_default) {
        append_stream(out, frame_stream(recipe.colour_type, recipe.bit_depth, recipe.width, recipe.height, *recipe.default_image,
                                       recipe.interlaced),
                      false, recipe.data_chunk_bytes, sequence);
    }
    for (std::size_t k = 0; k < recipe.frames.size(); ++k) {
        const frame_recipe& f = recipe.frames[k];
        bytes fctl;
        // The shared counter numbers fcTL and fdAT chunks 0, 1, 2 and so on in file order. For
        // example, two frames with no default image and piece 0 give fcTL 0, IDAT, fcTL 1, fdAT 2.
        put_u32(fctl, sequence++);
        put_u32(fctl, f.width);
        put_u32(fctl, f.height);
        put_u32(fctl, f.x);
        put_u32(fctl, f.y);
        put_u16(fctl, f.delay_num);
        put_u16(fctl, f.delay_den);
        fctl.push_back(f.dispose);
        fctl.push_back(f.blend);
        append(out, png_chunk("fcTL", fctl));
        const bool fdat = k > 0 || separate_default;
        append_stream(out, frame_stream(recipe.colour_type, recipe.bit_depth, f.width, f.height, f.samples, recipe.interlaced), fdat,
                      recipe.data_chunk_bytes, sequence);
    }
    append(out, png_chunk("IEND", {}));
    return out;
}

// The search starts no earlier than offset 8, past the signature, and 12 is the size of length,
// type and CRC. The type is compared before the length is checked, so a chunk whose length runs
// past the end can still be found, but the walk stops there.
std::optional<std::size_t> find_chunk(const bytes& file, const char* type, std::size_t from) {
    std::size_t at = std::max<std::size_t>(from, 8);
    while (at + 12 <= file.size()) {
        const std::uint32_t length = get_u32(file.data() + at);
        if (std::memcmp(file.data() + at + 4, type, 4) == 0) return at;
        // The subtraction cannot underflow because the loop condition keeps at + 12 within the
        // file.
        if (length > file.size() - at - 12) return std::nullopt;
        at += 12 + std::size_t{length};
    }
    return std::nullopt;
}

// Edits and returns its own copy. An fcTL or fdAT shorter than 4 bytes is skipped without using a
// number. The walk ends when the numbers run out or at a chunk whose length overruns the file.
// Each rewritten chunk gets a new CRC over its type and data.
bytes with_sequence_numbers(bytes file, const std::vector<std::uint32_t>& numbers) {
    std::size_t next = 0;
    for (std::size_t at = 8; at + 12 <= file.size() && next < numbers.size();) {
        const std::uint32_t length = get_u32(file.data() + at);
        if (length > file.size() - at - 12) break;
        const bool numbered = std::memcmp(file.data() + at + 4, "fcTL", 4) == 0 ||
                              std::memcmp(file.data() + at + 4, "fdAT", 4) == 0;
        if (numbered && length >= 4) {
            bytes number;
            put_u32(number, numbers[next++]);
            std::copy(number.begin(), number.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8));
            bytes crc;
            put_u32(crc, static_cast<std::uint32_t>(crc32(0, file.data() + at + 4, static_cast<uInt>(length + 4))));
            std::copy(crc.begin(), crc.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        }
        at += 12 + std::size_t{length};
    }
    return file;
}

bytes with_chunk_twice(const bytes& file, const char* type, std::size_t nth) {
    // value() throws std::bad_optional_access when the file has fewer than nth + 1 chunks of this
    // type. Each further search starts just past the previous chunk.
    std::size_t at = find_chunk(file, type).value();
    for (std::size_t k = 0; k < nth; ++k) at = find_chunk(file, type, at + 12 + get_u32(file.data() + at)).value();
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = begin + static_cast<std::ptrdiff_t>(12 + get_u32(file.data() + at));
    // Builds the copy from everything up to the chunk's end, then the chunk again, then the rest
    // of the file.
    bytes out(file.begin(), end);
    out.insert(out.end(), begin, end);
    out.insert(out.end(), end, file.end());
    return out;
}

// Stops at the first chunk whose length overruns the file and ignores a tail shorter than 12
// bytes. A CRC mismatch is recorded in crc_ok, not rejected.
std::vector<chunk_view> read_chunks(const bytes& file) {
    std::vector<chunk_view> chunks;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::uint32_t length = get_u32(file.data() + at);
        if (length > file.size() - at - 12) break;
        chunk_view c;
        c.type.assign(reinterpret_cast<const char*>(file.data() + at + 4), 4);
        c.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        c.crc = get_u32(file.data() + at + 8 + length);
        const uLong crc = crc32(0, file.data() + at + 4, static_cast<uInt>(length + 4));
        c.crc_ok = crc == c.crc;
        chunks.push_back(std::move(c));
        at += 12 + std::size_t{length};
    }
    return chunks;
}

// Pillow counts as present when importing its PNG plugin with the fixed interpreter exits with
// status 0.
bool pillow_available() {
    const auto r = test_support::run_process(system_python, {"-c", "import PIL.PngImagePlugin"});
    return r.exit_code == 0;
}

namespace {

// For every (animation, header file, pixel file) triple of arguments: writes width, height and
// frame count as three decimal lines to the header file and every composed frame as raw RGBA to
// the pixel file; a file Pillow cannot compose gets no header file.
const char* const compose_script =
    "import sys\n"
    "from PIL import Image\n"
    "args = sys.argv[1:]\n"
    "for k in range(0, len(args), 3):\n"
    "    try:\n"
    "        im = Image.open(args[k])\n"
    "        n = getattr(im, 'n_frames', 1)\n"
    "        with open(args[k + 2], 'wb') as out:\n"
    "            for i in range(n):\n"
    "                im.seek(i)\n"
    "                out.write(im.convert('RGBA').tobytes())\n"
    "        with open(args[k + 1], 'w') as head:\n"
    "            head.write('%d\\n%d\\n%d\\n' % (im.size[0], im.size[1], n))\n"
    "    except Exception:\n"
    "        pass\n";

// The script writes the header file only after all pixels are out, so a missing header means
// Pillow failed on that file. The pixel file must then hold exactly count frames of width x height
// x 4 bytes, so 5 x 4 with 5 frames needs 400 bytes.
std::optional<pillow_frames> read_composed(const std::string& head_path, const std::string& pixel_path) {
    std::ifstream head(head_path);
    std::uint64_t width = 0, height = 0, count = 0;
    if (!(head >> width >> height >> count)) return std::nullopt;
    const bytes pixels = test_support::read_file(pixel_path);
    const std::uint64_t frame_bytes = width * height * 4;
    if (frame_bytes == 0 || pixels.size() != frame_bytes * count) return std::nullopt;
    pillow_frames result;
    result.width = static_cast<std::uint32_t>(width);
    result.height = static_cast<std::uint32_t>(height);
    for (std::uint64_t k = 0; k < count; ++k) {
        result.frames.emplace_back(pixels.begin() + static_cast<std::ptrdiff_t>(k * frame_bytes),
                                   pixels.begin() + static_cast<std::ptrdiff_t>((k + 1) * frame_bytes));
    }
    return result;
}

// Passes one script and a path, header and pixel triple per file, named by index. A non-zero exit
// leaves every result nullopt. The script swallows each file's exceptions, so one bad file leaves
// the others' results intact.
std::vector<std::optional<pillow_frames>> compose_paths(const std::vector<std::string>& paths,
                                                        const test_support::temp_folder& folder) {
    std::vector<std::string> args = {"-c", compose_script};
    for (std::size_t k = 0; k < paths.size(); ++k) {
        args.push_back(paths[k]);
        args.push_back(folder / ("head" + std::to_string(k) + ".txt"));
        args.push_back(folder / ("frames" + std::to_string(k) + ".rgba"));
    }
    std::vector<std::optional<pillow_frames>> results(paths.size());
    if (test_support::run_process(system_python, args).exit_code != 0) return results;
    for (std::size_t k = 0; k < paths.size(); ++k) {
        results[k] = read_composed(folder / ("head" + std::to_string(k) + ".txt"),
                                   folder / ("frames" + std::to_string(k) + ".rgba"));
    }
    return results;
}

}  // namespace

// The temporary folder holds only the outputs, while the animation is read where it lies.
std::optional<pillow_frames> pillow_compose_path(const std::string& path) {
    test_support::temp_folder folder;
    return compose_paths({path}, folder).front();
}

std::vector<std::optional<pillow_frames>> pillow_compose_many(const std::vector<bytes>& files) {
    test_support::temp_folder folder;
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < files.size(); ++k) {
        // The input names cannot collide with the head and frames output names written in the same
        // folder.
        paths.push_back(folder / ("animation" + std::to_string(k) + ".png"));
        test_support::write_file(paths.back(), files[k]);
    }
    return compose_paths(paths, folder);
}

std::optional<pillow_frames> pillow_compose(const bytes& file) {
    test_support::temp_folder folder;
    const std::string path = folder / "animation.png";
    test_support::write_file(path, file);
    // pillow_compose_path makes a second temporary folder of its own for the outputs.
    return pillow_compose_path(path);
}

// Both pointers must cover 4 x pixels bytes. Only a pixel whose alphas are both 0 is skipped. When
// just one alpha is 0, all four bytes are compared, and the result is a pixel index, not a byte
// offset.
std::optional<std::size_t> first_rgba_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = a + 4 * i;
        const std::uint8_t* q = b + 4 * i;
        if (p[3] == 0 && q[3] == 0) continue;
        if (std::memcmp(p, q, 4) != 0) return i;
    }
    return std::nullopt;
}

}  // namespace apng_test
