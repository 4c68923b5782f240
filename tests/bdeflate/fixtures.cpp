/*
 * Builds the shared test fixtures. These are compression helpers sized by the compressor's own
 * bound, and two independent decoders wrapped so they give a result only when one whole stream
 * decodes within a size limit. There are also seeded generators for text, runs, periodic, random
 * and filtered-image data. round_trip_inputs combines these into one table, built on first use.
 * Every generator draws from an mt19937 seeded by its caller, so each input, and any failure on
 * it, repeats exactly.
 */
#include "tests/bdeflate/fixtures.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <random>

namespace bdeflate_test {

// Wraps the raw handle so bdeflate_free_compressor runs when the pointer is destroyed.
compressor_ptr make_compressor(int level) { return compressor_ptr(bdeflate_alloc_compressor(level)); }

// Sizes the output to the compressor's bound, then shrinks it to the length bdeflate_compress
// returns, so a returned 0 yields an empty vector.
bytes compress_raw(bdeflate_compressor* c, const bytes& input) {
    bytes out(bdeflate_compress_bound(c, input.size()));
    out.resize(bdeflate_compress(c, input.data(), input.size(), out.data(), out.size()));
    return out;
}

// Works like compress_raw, but for the zlib-wrapped stream and its own bound.
bytes compress_zlib(bdeflate_compressor* c, const bytes& input) {
    bytes out(bdeflate_zlib_compress_bound(c, input.size()));
    out.resize(bdeflate_zlib_compress(c, input.data(), input.size(), out.data(), out.size()));
    return out;
}

namespace {

// windowBits -15 reads a raw stream, 15 a zlib stream.
std::optional<bytes> zlib_inflate(const bytes& stream, std::size_t max_size, int window_bits) {
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK) return std::nullopt;
    // One byte of room beyond max_size lets an output longer than allowed show up as total_out
    // above max_size, instead of being cut off at the limit unnoticed.
    bytes out(max_size + 1);
    // zlib's next_in is not a const pointer, hence the cast.
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // A single call with Z_FINISH must decode everything; if the output room runs out first, the
    // return is not Z_STREAM_END.
    const int ret = inflate(&z, Z_FINISH);
    // avail_in of 0 means no bytes follow the stream's end, so trailing data rejects the stream.
    const bool whole = ret == Z_STREAM_END && z.avail_in == 0 && z.total_out <= max_size;
    out.resize(z.total_out);
    // The inflate state is ended on both paths, before the result decides what to return.
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

using libdeflate_decode = libdeflate_result (*)(libdeflate_decompressor*, const void*, size_t, void*, size_t,
                                                size_t*, size_t*);

// Keeps the same contract through libdeflate's _ex entry points, which report the input consumed
// and the output produced. in_used must equal the stream size, which rejects trailing bytes, and
// the extra byte of room again exposes output beyond max_size.
std::optional<bytes> libdeflate_inflate(const bytes& stream, std::size_t max_size, libdeflate_decode decode) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (d == nullptr) return std::nullopt;
    bytes out(max_size + 1);
    std::size_t in_used = 0, out_size = 0;
    const libdeflate_result r = decode(d, stream.data(), stream.size(), out.data(), out.size(), &in_used, &out_size);
    // The decompressor is freed before the result is examined, so no return path leaks it.
    libdeflate_free_decompressor(d);
    if (r != LIBDEFLATE_SUCCESS || in_used != stream.size() || out_size > max_size) return std::nullopt;
    out.resize(out_size);
    return out;
}

}  // namespace

std::optional<bytes> zlib_inflate_raw(const bytes& stream, std::size_t max_size) {
    return zlib_inflate(stream, max_size, -15);
}
std::optional<bytes> zlib_inflate_zlib(const bytes& stream, std::size_t max_size) {
    return zlib_inflate(stream, max_size, 15);
}
std::optional<bytes> libdeflate_inflate_raw(const bytes& stream, std::size_t max_size) {
    return libdeflate_inflate(stream, max_size, libdeflate_deflate_decompress_ex);
}
std::optional<bytes> libdeflate_inflate_zlib(const bytes& stream, std::size_t max_size) {
    return libdeflate_inflate(stream, max_size, libdeflate_zlib_decompress_ex);
}

// Keeps the low 8 bits of each 32-bit draw; the same seed always gives the same bytes.
bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

bytes english_like_text(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
        "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
        "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
        "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "compression",
        "image", "pixel", "filter", "stream", "block", "Huffman", "literal", "distance", "window"};
    std::mt19937 rng(seed);
    // Zipf-like: early words are far more common.
    std::vector<double> weights;
    // Word i gets weight 1/(i+1), so "the" weighs 1, "of" 1/2 and "window", the 59th word, 1/59.
    for (std::size_t i = 0; i < std::size(words); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    bytes out;
    out.reserve(size + 16);
    std::size_t sentence = 0;
    while (out.size() < size) {
        std::string w = words[pick(rng)];
        // The first word of each sentence gets a capital letter.
        if (sentence == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
        out.insert(out.end(), w.begin(), w.end());
        // A sentence ends after 7 to 16 words, since the count must exceed 6 plus a draw from 0 to
        // 9. The break after the period is a newline one time in five, otherwise a space.
        if (++sentence > 6 + rng() % 10) {
            out.push_back('.');
            out.push_back(rng() % 5 == 0 ? '\n' : ' ');
            sentence = 0;
        } else {
            // Inside a sentence, about one separator in nine is a comma followed by a space.
            out.push_back(rng() % 9 == 0 ? ',' : ' ');
            if (out.back() == ',') out.push_back(' ');
        }
    }
    // Words are added whole, so the text can overrun size by a few bytes; the resize trims it to
    // exactly size.
    out.resize(size);
    return out;
}

// period must be at least 1, because i % period divides by it.
bytes repeated_pattern(std::size_t size, std::size_t period, std::uint32_t seed) {
    const bytes unit = random_bytes(period, seed);
    bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = unit[i % period];
    return out;
}

// Writes runs of 1 to 400 bytes. A run is zero three times in four, otherwise a random byte that
// may itself be zero. The last run is clipped so the result is exactly size bytes.
bytes runs(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out;
    out.reserve(size);
    while (out.size() < size) {
        const std::size_t run = 1 + rng() % 400;
        const auto value = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : 0);
        out.insert(out.end(), std::min(run, size - out.size()), value);
    }
    return out;
}

// First draws a 3-channel image. Inside a centered disc of radius height / 3, red and green are
// fixed; outside it they follow horizontal and vertical gradients. Blue is a checkerboard of
// 16-pixel squares, and every channel gets noise from -3 to 3, which wraps modulo 256 in the
// narrowing cast.
bytes filtered_image_rows(std::size_t width, std::size_t height, std::uint32_t seed) {
    constexpr std::size_t channels = 3;
    std::mt19937 rng(seed);
    const std::size_t stride = width * channels;
    bytes image(stride * height);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* px = &image[y * stride + x * channels];
            const long dx = static_cast<long>(x) - static_cast<long>(width / 2);
            const long dy = static_cast<long>(y) - static_cast<long>(height / 2);
            const long r = static_cast<long>(height / 3);
            const bool in_disc = dx * dx + dy * dy < r * r;
            const int noise = static_cast<int>(rng() % 7) - 3;
            px[0] = static_cast<std::uint8_t>((in_disc ? 200 : x * 255 / width) + noise);
            px[1] = static_cast<std::uint8_t>((in_disc ? 40 : y * 255 / height) + noise);
            px[2] = static_cast<std::uint8_t>(((x / 16 + y / 16) % 2 ? 180 : 60) + noise);
        }
    }
    // Predicts from the neighbor closest to p = a + b - c, preferring a and then b on ties. For
    // example, a=10, b=20, c=15 gives p=15 and distances 5, 5, 0, so c is chosen.
    const auto paeth = [](int a, int b, int c) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    };
    bytes out;
    out.reserve((stride + 1) * height);
    for (std::size_t y = 0; y < height; ++y) {
        // Rows cycle through filter types 1, 2 and 4 (Sub, Up, Paeth); a computed 3 is remapped to
        // 4, so type 3 never appears.
        const std::uint8_t filter = static_cast<std::uint8_t>(1 + y % 3);  // Sub, Up, Paeth...
        const std::uint8_t kind = filter == 3 ? 4 : filter;
        out.push_back(kind);
        for (std::size_t i = 0; i < stride; ++i) {
            const int cur = image[y * stride + i];
            // Neighbors outside the image count as 0. a is the same channel one pixel to the left,
            // b is the same byte one row up, and c is the pixel up and to the left.
            const int a = i >= channels ? image[y * stride + i - channels] : 0;
            const int b = y > 0 ? image[(y - 1) * stride + i] : 0;
            const int c = (i >= channels && y > 0) ? image[(y - 1) * stride + i - channels] : 0;
            const int pred = kind == 1 ? a : kind == 2 ? b : paeth(a, b, c);
            // The residual wraps modulo 256 in the cast, so each row adds 1 + stride bytes, with
            // the type byte first.
            out.push_back(static_cast<std::uint8_t>(cur - pred));
        }
    }
    return out;
}

// Built once on the first call through a function-local static, whose initialization the language
// makes thread-safe; later calls return the same table.
const std::vector<named_input>& round_trip_inputs() {
    static const std::vector<named_input> inputs = [] {
        std::vector<named_input> t;
        t.push_back({"empty", {}});
        const bytes text = english_like_text(64, 1);
        // Prefixes of one 64-byte text give every length from 1 to 16, all drawn from the same
        // content.
        for (std::size_t n = 1; n <= 16; ++n)
            t.push_back({"text_" + std::to_string(n), bytes(text.begin(), text.begin() + static_cast<long>(n))});
        t.push_back({"zeros_16", bytes(16, 0)});
        t.push_back({"one_byte_run_100000", bytes(100000, 'a')});
        t.push_back({"runs_50000", runs(50000, 2)});
        // Joins 30000 copies of byte 7 and 30000 random bytes, so one input moves from a run to
        // data with no repeats.
        t.push_back({"period_1_then_random", [] {
                         bytes b(30000, 7);
                         const bytes r = random_bytes(30000, 3);
                         b.insert(b.end(), r.begin(), r.end());
                         return b;
                     }()});
        // The periods straddle 32768, the largest DEFLATE match distance: periods 32767 and 32768
        // can be matched one period back, while 40000 cannot.
        for (std::size_t period : {3u, 7u, 300u, 32767u, 32768u, 40000u})
            t.push_back({"period_" + std::to_string(period), repeated_pattern(100000, period, 4)});
        // 65535 is the most one stored block can hold, so sizes of 65535, 65536 and 65537 sit on
        // both sides of a stored-block boundary.
        for (std::size_t n : {19999u, 20000u, 20001u, 65535u, 65536u, 65537u, 299999u, 300000u, 300001u})
            t.push_back({"random_" + std::to_string(n), random_bytes(n, static_cast<std::uint32_t>(n))});
        for (std::size_t n : {20000u, 65536u, 300001u})
            t.push_back({"text_" + std::to_string(n), english_like_text(n, static_cast<std::uint32_t>(n))});
        t.push_back({"filtered_rows_256x256", filtered_image_rows(256, 256, 5)});
        // 1 MiB of changing content: text, image rows, random and runs, so blocks end by the
        // statistics as well as by the length limit.
        bytes mixed;
        for (const bytes& part : {english_like_text(300000, 6), filtered_image_rows(300, 300, 7),
                                  random_bytes(150000, 8), runs(100000, 9)})
            mixed.insert(mixed.end(), part.begin(), part.end());
        // The parts add up to 300000 + 270300 (300 rows of 1 + 900 bytes) + 150000 + 100000 =
        // 820300 bytes, and the rest up to 1048576 is filled with 0x55.
        mixed.resize(1 << 20, 0x55);
        t.push_back({"mixed_1mib", std::move(mixed)});
        return t;
    }();
    return inputs;
}

}  // namespace bdeflate_test
