/*
 * Support for the encoder tests. make_sample builds deterministic images in every PNG mode as
 * packed samples, and prepare_state describes them to lodepng with a bdeflate compress callback.
 * After libpng reads an encoded file back, same_visible_pixels compares its padded rows with the
 * image, letting fully transparent pixels change colour. assemble_png builds a file from scanlines
 * that are already filtered. inflate_idat, chunk_types and chunk_data read files back chunk by
 * chunk, and run_pngcheck validates a whole batch at once.
 */
#include "tests/lodepng/encode_support.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "bdeflate/bdeflate.h"
#include "lodepng/chunk_writer.h"
#include "lodepng/output_buffer.h"
#include "lodepng/zlib_framing.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace encode_support {

namespace {

// Used when compress_settings carries no custom_context. Otherwise custom_context must point at an
// int level.
constexpr int default_hook_level = 6;
// run_pngcheck runs the program from this fixed path.
const char* const pngcheck_program = "/usr/bin/pngcheck";
// An 8-bit palette does not use all 256 entries, so indices beyond the palette never occur.
constexpr unsigned palette8_entries = 200;

unsigned channels_of(unsigned colortype) { return lodepng::channel_count(colortype); }

// index counts samples, not pixels. Sub-byte samples are ORed in most significant bit first, so
// the buffer must start zeroed and each sample must be written once, below 1 << bits. For example,
// 2-bit index 5 lands at bit 10: byte 1, shift 8 - 2 - 2 = 4. 16-bit samples are big-endian.
void put_sample(bytes& pixels, std::size_t index, unsigned bits, unsigned value) {
    if (bits == 16) {
        pixels[2 * index] = static_cast<std::uint8_t>(value >> 8);
        pixels[2 * index + 1] = static_cast<std::uint8_t>(value);
    } else if (bits == 8) {
        pixels[index] = static_cast<std::uint8_t>(value);
    } else {
        std::size_t bit = index * bits;
        unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
        pixels[bit / 8] |= static_cast<std::uint8_t>(value << shift);
    }
}

// The inverse of put_sample, with the same positions and the same big-endian order.
unsigned get_sample(const bytes& pixels, std::size_t index, unsigned bits) {
    if (bits == 16) return static_cast<unsigned>(pixels[2 * index] << 8 | pixels[2 * index + 1]);
    if (bits == 8) return pixels[index];
    std::size_t bit = index * bits;
    unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
    return (pixels[bit / 8] >> shift) & ((1u << bits) - 1);
}

// Bit `bit` of a buffer, counted from the most significant bit of byte 0.
bool read_bit(const std::uint8_t* data, std::size_t bit) { return (data[bit / 8] >> (7 - bit % 8)) & 1; }

// The sample value of channel c at (x, y) for a channel of `limit` + 1 values.
unsigned sample_value(content kind, unsigned x, unsigned y, unsigned c, bool alpha, unsigned limit, unsigned w,
                      unsigned h, std::mt19937& rng) {
    // For palette modes limit is the last index, so values are palette indices.
    switch (kind) {
        case content::noise:
            return static_cast<unsigned>(rng() % (limit + 1));
        case content::gradient: {
            unsigned row = y / 2;  // pairs of equal rows
            // Every row pair with row % 5 == 2 is fully transparent. Elsewhere alpha falls across
            // the width; with w = 9 and limit 255, x = 4 gives 255 - 1020 / 10 = 153.
            if (alpha) return row % 5 == 2 ? 0 : limit - (x * limit) / (w + 1);
            // The span grows with the image, so values climb slowly, and 5 * c offsets the
            // channels. For example, w = 13 and h = 11 give a span of 55, and channel 1 at x = 0
            // on row 0 becomes 1280 / 55 = 23.
            unsigned long long span = w + 2ull * h + 20;
            return static_cast<unsigned>((static_cast<unsigned long long>(x + 2 * row + 5 * c) * (limit + 1)) / span) %
                   (limit + 1);
        }
        case content::flat:
            // The top-left quarter, rounded up, is transparent and the rest is opaque.
            if (alpha) return x < (w + 1) / 2 && y < (h + 1) / 2 ? 0 : limit;
            // Scattered noise wherever (31x + 17y) % 23 == 0, pixel (0, 0) included.
            if ((x * 31 + y * 17) % 23 == 0) return static_cast<unsigned>(rng() % (limit + 1));
            // The transparent corner holds noise that cleaning may replace.
            return x < (w + 1) / 2 && y < (h + 1) / 2 ? static_cast<unsigned>(rng() % (limit + 1)) : limit / 3 + c;
    }
    // Reached by no listed kind.
    return 0;
}

}  // namespace

// Name, colour type, bit depth and keyed. For palette modes keyed means translucent palette
// entries, not a tRNS key.
const std::vector<sample_mode> all_sample_modes = {
    {"grey1", 0, 1, false},      {"grey2", 0, 2, false},       {"grey4", 0, 4, false},
    {"grey8", 0, 8, false},      {"grey16", 0, 16, false},     {"grey8_key", 0, 8, true},
    {"grey2_key", 0, 2, true},   {"rgb8", 2, 8, false},        {"rgb16", 2, 16, false},
    {"rgb8_key", 2, 8, true},    {"rgb16_key", 2, 16, true},   {"palette1", 3, 1, false},
    {"palette2", 3, 2, true},    {"palette4", 3, 4, false},    {"palette8", 3, 8, true},
    {"grey_alpha8", 4, 8, false}, {"grey_alpha16", 4, 16, false}, {"rgba8", 6, 8, false},
    {"rgba16", 6, 16, false},
};

void PrintTo(const sample_mode& mode, std::ostream* os) { *os << mode.name; }

// On success, hands a malloc'd block and its size to the caller. It returns 83 if the compressor,
// the buffer or the compression fails, and the compressor is freed on every path that created it.
unsigned bdeflate_hook(unsigned char** out, std::size_t* out_size, const unsigned char* in, std::size_t in_size,
                       const lodepng::compress_settings* settings) {
    int level = settings->custom_context != nullptr ? *static_cast<const int*>(settings->custom_context)
                                                    : default_hook_level;
    bdeflate_compressor* c = bdeflate_alloc_compressor(level);
    if (c == nullptr) return 83;
    std::size_t room = bdeflate_compress_bound(c, in_size);
    auto* block = static_cast<unsigned char*>(std::malloc(room));
    // A failed malloc gives size 0 and so takes the same error path.
    std::size_t size = block == nullptr ? 0 : bdeflate_compress(c, in, in_size, block, room);
    bdeflate_free_compressor(c);
    if (size == 0) {
        std::free(block);
        return 83;
    }
    *out = block;
    *out_size = size;
    return 0;
}

sample_image make_sample(const sample_mode& mode, content kind, unsigned w, unsigned h, unsigned seed) {
    // For example, seed 1 in rgb8 gives 7919 + 62 + 8 = 7989, so every call with the same
    // arguments makes the same image.
    std::mt19937 rng(seed * 7919u + mode.colortype * 31u + mode.bitdepth);
    sample_image image;
    image.w = w;
    image.h = h;
    image.colortype = mode.colortype;
    image.bitdepth = mode.bitdepth;
    unsigned channels = channels_of(mode.colortype);
    // The largest sample, such as 65535 at 16 bits. Palette modes replace it below.
    unsigned limit = (1u << mode.bitdepth) - 1;
    bool alpha_last = mode.colortype == 4 || mode.colortype == 6;
    if (mode.colortype == 3) {
        // 200 entries at 8 bits and all 2^depth below, so noise never indexes past the palette.
        unsigned entries = mode.bitdepth == 8 ? palette8_entries : 1u << mode.bitdepth;
        for (unsigned i = 0; i < entries; ++i) {
            for (int c = 0; c < 3; ++c) image.palette.push_back(static_cast<std::uint8_t>(rng()));
            // Translucent entries at the start, the first fully transparent.
            bool translucent = mode.keyed && i < (entries + 2) / 3;
            image.palette.push_back(translucent ? static_cast<std::uint8_t>(i == 0 ? 0 : rng() % 255) : 255);
        }
        limit = entries - 1;
    }
    // Zeroed because put_sample ORs into it. The pixels are packed without row padding.
    image.pixels.assign(((std::size_t)w * h * channels * mode.bitdepth + 7) / 8, 0);
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            for (unsigned c = 0; c < channels; ++c) {
                bool alpha = alpha_last && c == channels - 1;
                unsigned v = sample_value(kind, x, y, c, alpha, limit, w, h, rng);
                put_sample(image.pixels, (static_cast<std::size_t>(y) * w + x) * channels + c, mode.bitdepth, v);
            }
        }
    }
    // Palette modes carry their transparency in the palette, so only grey and RGB get a key. Grey
    // repeats key_r in green and blue.
    if (mode.keyed && (mode.colortype == 0 || mode.colortype == 2)) {
        // The first pixel's colour, so that keyed pixels occur.
        image.key_defined = true;
        image.key_r = get_sample(image.pixels, 0, mode.bitdepth);
        image.key_g = mode.colortype == 2 ? get_sample(image.pixels, 1, mode.bitdepth) : image.key_r;
        image.key_b = mode.colortype == 2 ? get_sample(image.pixels, 2, mode.bitdepth) : image.key_r;
    }
    return image;
}

// Clearing first keeps repeated calls on the same mode from appending the palette twice.
// image.palette holds RGBA quadruples.
void describe(lodepng::color_mode& mode, const sample_image& image) {
    lodepng::palette_clear(mode);
    mode.colortype = image.colortype;
    mode.bitdepth = image.bitdepth;
    for (std::size_t i = 0; i + 3 < image.palette.size(); i += 4) {
        (void)lodepng::palette_append(mode, image.palette[i], image.palette[i + 1], image.palette[i + 2],
                                      image.palette[i + 3]);
    }
    mode.key_defined = image.key_defined ? 1 : 0;
    mode.key_r = image.key_r;
    mode.key_g = image.key_g;
    mode.key_b = image.key_b;
}

// Raw and file modes are set equal and auto_convert is off, so the encoder writes exactly the
// sample's mode.
void prepare_state(lodepng::State& state, const sample_image& image) {
    describe(state.info_raw, image);
    describe(state.info_png.color, image);
    state.encoder.auto_convert = 0;
    state.encoder.compress.compress_callback = bdeflate_hook;
}

// Splits the packed samples into rows padded to whole bytes, with zero padding bits. For example,
// grey1 at width 13 gives 2 bytes per row.
std::vector<bytes> padded_rows(const sample_image& image) {
    std::size_t bpp = static_cast<std::size_t>(channels_of(image.colortype)) * image.bitdepth;
    std::size_t row_bits = image.w * bpp;
    std::vector<bytes> rows(image.h, bytes((row_bits + 7) / 8, 0));
    for (std::size_t y = 0; y < image.h; ++y) {
        for (std::size_t b = 0; b < row_bits; ++b) {
            if (read_bit(image.pixels.data(), y * row_bits + b)) rows[y][b / 8] |= static_cast<std::uint8_t>(0x80 >> (b % 8));
        }
    }
    return rows;
}

// Without alpha, rows must match byte for byte. With alpha, pixels are whole bytes (depth 8 or
// 16), and alpha must always match while colour is compared only where alpha is nonzero. For
// rgba16 that means 8-byte pixels: 6 colour bytes and 2 alpha bytes.
bool same_visible_pixels(const std::vector<bytes>& decoded, const sample_image& image) {
    std::vector<bytes> expected = padded_rows(image);
    if (decoded.size() != expected.size()) return false;
    bool has_alpha = image.colortype == 4 || image.colortype == 6;
    std::size_t pixel_bytes = channels_of(image.colortype) * image.bitdepth / 8;
    std::size_t alpha_bytes = image.bitdepth / 8;
    for (std::size_t y = 0; y < expected.size(); ++y) {
        if (decoded[y].size() != expected[y].size()) return false;
        if (!has_alpha) {
            if (decoded[y] != expected[y]) return false;
            continue;
        }
        for (std::size_t x = 0; x + pixel_bytes <= expected[y].size(); x += pixel_bytes) {
            const std::uint8_t* want = expected[y].data() + x;
            const std::uint8_t* got = decoded[y].data() + x;
            std::size_t colour_bytes = pixel_bytes - alpha_bytes;
            if (std::memcmp(want + colour_bytes, got + colour_bytes, alpha_bytes) != 0) return false;
            bool transparent = true;
            // Transparent only when every alpha byte is zero, such as 0x0000 at 16 bits.
            for (std::size_t i = colour_bytes; i < pixel_bytes; ++i) transparent = transparent && want[i] == 0;
            if (!transparent && std::memcmp(want, got, colour_bytes) != 0) return false;
        }
    }
    return true;
}

// filtered must already hold each row's filter byte. PLTE is written for palette modes, and tRNS
// for a key or a translucent palette. The && chain stops at the first failing step, and any
// failure yields an empty file.
bytes assemble_png(const sample_image& image, unsigned interlace, const bytes& filtered, std::size_t max_idat) {
    lodepng::color_mode mode;
    describe(mode, image);
    lodepng::compress_settings settings;
    settings.compress_callback = bdeflate_hook;
    lodepng::malloc_buffer stream;
    lodepng::output_buffer out;
    bool ok = lodepng::zlib_compress(stream, filtered.data(), filtered.size(), settings) == 0 &&
              out.append(lodepng::png_signature, lodepng::png_signature_size) == 0 &&
              lodepng::add_chunk_ihdr(out, image.w, image.h, mode, interlace) == 0 &&
              (mode.colortype != 3 || lodepng::add_chunk_plte(out, mode) == 0) &&
              (!(mode.key_defined != 0 || (mode.colortype == 3 && lodepng::palette_has_translucency(mode))) ||
               lodepng::add_chunk_trns(out, mode) == 0) &&
              lodepng::add_chunk_idat(out, stream.data(), stream.size(), max_idat) == 0 &&
              lodepng::add_chunk_iend(out) == 0;
    return ok ? bytes(out.data(), out.data() + out.size()) : bytes{};
}

bytes inflate_idat(const bytes& file) {
    bytes idat;
    // Chunks start after the 8-byte signature and each adds 12 bytes of length, type and CRC. A
    // length of 13 moves pos on by 25. Every IDAT's data is joined in order.
    for (std::size_t pos = 8; pos + 12 <= file.size();) {
        std::size_t length = static_cast<std::size_t>(file[pos]) << 24 | file[pos + 1] << 16 | file[pos + 2] << 8 | file[pos + 3];
        // Written as a subtraction so a huge length cannot overflow. The loop condition keeps size
        // - pos >= 12.
        if (length > file.size() - pos - 12) break;
        if (std::memcmp(file.data() + pos + 4, "IDAT", 4) == 0) {
            idat.insert(idat.end(), file.begin() + static_cast<long>(pos) + 8,
                        file.begin() + static_cast<long>(pos + 8 + length));
        }
        pos += length + 12;
    }
    return inflate_zlib(idat);
}

// Returns the data only when the stream reaches its end. An init failure, a zlib error or missing
// input gives empty bytes.
bytes inflate_zlib(const bytes& stream) {
    z_stream strm{};
    if (inflateInit(&strm) != Z_OK) return {};
    bytes out;
    strm.next_in = const_cast<Bytef*>(stream.data());
    strm.avail_in = static_cast<uInt>(stream.size());
    int result = Z_OK;
    // Inflates in 64 KiB pieces until zlib reports anything but Z_OK.
    while (result == Z_OK) {
        unsigned char piece[65536];
        strm.next_out = piece;
        strm.avail_out = sizeof(piece);
        result = inflate(&strm, Z_NO_FLUSH);
        out.insert(out.end(), piece, piece + (sizeof(piece) - strm.avail_out));
    }
    inflateEnd(&strm);
    return result == Z_STREAM_END ? out : bytes{};
}

// The type is recorded before the length check, so a truncated final chunk still appears.
std::vector<std::string> chunk_types(const bytes& file) {
    std::vector<std::string> types;
    for (std::size_t pos = 8; pos + 12 <= file.size();) {
        std::size_t length = static_cast<std::size_t>(file[pos]) << 24 | file[pos + 1] << 16 | file[pos + 2] << 8 | file[pos + 3];
        types.emplace_back(reinterpret_cast<const char*>(file.data() + pos + 4), 4);
        if (length > file.size() - pos - 12) break;
        pos += length + 12;
    }
    return types;
}

// Data of the first chunk of that type. A missing chunk and an empty one both give empty bytes,
// and type must have at least 4 characters.
bytes chunk_data(const bytes& file, const std::string& type) {
    for (std::size_t pos = 8; pos + 12 <= file.size();) {
        std::size_t length = static_cast<std::size_t>(file[pos]) << 24 | file[pos + 1] << 16 | file[pos + 2] << 8 | file[pos + 3];
        if (length > file.size() - pos - 12) break;
        if (std::memcmp(file.data() + pos + 4, type.data(), 4) == 0) {
            return bytes(file.begin() + static_cast<long>(pos + 8), file.begin() + static_cast<long>(pos + 8 + length));
        }
        pos += length + 12;
    }
    return {};
}

// Writes each file into a temporary folder as f0.png, f1.png and so on, then runs pngcheck once
// over all of them in quiet mode. The exit code and output come back for the caller to check.
check_result run_pngcheck(const std::vector<bytes>& files) {
    test_support::temp_folder folder;
    std::vector<std::string> args = {"-q"};
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string path = folder / ("f" + std::to_string(i) + ".png");
        test_support::write_file(path, files[i]);
        args.push_back(path);
    }
    test_support::process_result result = test_support::run_process(pngcheck_program, args);
    return {result.exit_code, result.output};
}

}  // namespace encode_support
