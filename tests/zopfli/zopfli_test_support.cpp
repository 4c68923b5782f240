/*
 * Supplies seeded test inputs and oracles for the zopfli tests. Each generator seeds its own
 * mt19937, so a seed always reproduces the same bytes, and mixed_sections stitches the generators
 * into data whose statistics change every section. brute_force_matches is a quadratic reference
 * for the match finder. The two inflate functions accept a stream only if it decodes completely to
 * exactly the expected size with no input left over. output_buffer owns the encoder's bit output,
 * and deflate and options wrap the encoder's entry points.
 */
#include "tests/zopfli/zopfli_test_support.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include <gtest/gtest.h>

namespace zopfli_test {

bytes random_bytes(std::uint32_t seed, std::size_t n, unsigned alphabet) {
    std::mt19937 rng(seed);
    bytes b(n);
    // Bytes take values 0..alphabet-1; with the default 256, every byte value can occur.
    for (auto& c : b) c = static_cast<unsigned char>(rng() % alphabet);
    return b;
}

bytes run_heavy(std::uint32_t seed, std::size_t n, std::size_t max_run, unsigned alphabet) {
    std::mt19937 rng(seed);
    bytes b;
    while (b.size() < n) {
        const auto value = static_cast<unsigned char>(rng() % alphabet);
        // A run is 1..max_run copies of one value. Neighbouring runs may pick the same value and
        // merge, and the final run is cut short at n.
        const std::size_t run = 1 + rng() % max_run;
        for (std::size_t k = 0; k < run && b.size() < n; ++k) b.push_back(value);
    }
    return b;
}

bytes text_like(std::uint32_t seed, std::size_t n) {
    static const char* const words[] = {"the", "pixel", "row", "filter", "palette", "alpha",
                                        "of", "and", "deflate", "block", "a", "image"};
    std::mt19937 rng(seed);
    bytes b;
    while (b.size() < n) {
        for (const char* w = words[rng() % std::size(words)]; *w != 0 && b.size() < n; ++w) {
            b.push_back(static_cast<unsigned char>(*w));
        }
        // A space follows each word unless n is already reached, so the last word may be
        // truncated.
        if (b.size() < n) b.push_back(' ');
    }
    return b;
}

bytes unique_triples(std::uint32_t seed, std::size_t n) {
    std::mt19937 rng(seed);
    std::set<std::uint32_t> seen;
    bytes b;
    while (b.size() < n) {
        const auto c = static_cast<unsigned char>(rng());
        // The first two bytes form no triple and are always kept; after that, a candidate is
        // redrawn whenever it and the two bytes before it repeat a triple already used.
        if (b.size() >= 2) {
            const std::uint32_t t = static_cast<std::uint32_t>(b[b.size() - 2]) << 16 |
                                    static_cast<std::uint32_t>(b[b.size() - 1]) << 8 | c;
            if (!seen.insert(t).second) continue;
        }
        b.push_back(c);
    }
    return b;
}

bytes repeated_block(std::uint32_t seed, std::size_t block, std::size_t copies) {
    const bytes one = random_bytes(seed, block);
    bytes b;
    // Each copy after the first matches the previous one at distance `block`.
    for (std::size_t k = 0; k < copies; ++k) b.insert(b.end(), one.begin(), one.end());
    return b;
}

bytes mixed_sections(std::uint32_t seed, std::size_t n, std::size_t section) {
    bytes b;
    for (std::uint32_t k = 0; b.size() < n; ++k) {
        // Section k uses seed + k and kind k % 3, so text, runs and random bytes take turns. The
        // last section is shortened so that the total is exactly n; for example, n = 120000 and
        // section = 6000 give 20 sections.
        const std::size_t len = std::min(section, n - b.size());
        bytes part;
        switch (k % 3) {
            case 0: part = text_like(seed + k, len); break;
            case 1: part = run_heavy(seed + k, len, 40, 3); break;
            default: part = random_bytes(seed + k, len, 64); break;
        }
        b.insert(b.end(), part.begin(), part.end());
    }
    return b;
}

std::vector<match> brute_force_matches(const bytes& data, std::size_t begin, std::size_t pos,
                                       std::size_t end) {
    std::vector<match> out;
    const std::size_t limit = std::min<std::size_t>(zopfli_max_match, end - pos);
    // Starting at zopfli_min_match - 1 means a match is recorded only when it reaches the minimum
    // length and beats every nearer distance.
    std::uint32_t best = zopfli_min_match - 1;
    // Bounding d by pos - begin keeps the comparison from reading before begin.
    for (std::uint32_t d = 1; d <= zopfli_max_distance && d <= pos - begin; ++d) {
        std::uint32_t len = 0;
        while (len < limit && data[pos - d + len] == data[pos + len]) ++len;
        if (len > best) {
            best = len;
            out.emplace_back(len, d);
            // Once the length reaches the limit, no farther distance can be longer, so the search
            // stops.
            if (len == limit) break;
        }
    }
    return out;
}

std::optional<bytes> inflate_with_zlib(const unsigned char* in, std::size_t in_size, std::size_t size) {
    // The extra byte lets a stream that decodes to more than size be caught as a size mismatch.
    bytes out(size + 1);
    z_stream s{};
    // zlib's negative window bits (-15) select raw DEFLATE with a 32 KiB window and no header or
    // trailer.
    if (inflateInit2(&s, -15) != Z_OK) return std::nullopt;
    s.next_in = const_cast<unsigned char*>(in);
    s.avail_in = static_cast<uInt>(in_size);
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&s, Z_FINISH);
    const std::size_t produced = out.size() - s.avail_out;
    const bool all_in = s.avail_in == 0;
    inflateEnd(&s);
    if (rc != Z_STREAM_END || !all_in || produced != size) return std::nullopt;
    out.resize(size);
    return out;
}

std::optional<bytes> inflate_with_libdeflate(const unsigned char* in, std::size_t in_size,
                                             std::size_t size) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (d == nullptr) return std::nullopt;
    bytes out(size);
    std::size_t in_used = 0;
    std::size_t produced = 0;
    const libdeflate_result rc = libdeflate_deflate_decompress_ex(d, in, in_size, out.data(), out.size(),
                                                                  &in_used, &produced);
    libdeflate_free_decompressor(d);
    // Rejects the stream on failure, on unread trailing input, or on a short result.
    if (rc != LIBDEFLATE_SUCCESS || in_used != in_size || produced != size) return std::nullopt;
    return out;
}

output_buffer::~output_buffer() { std::free(out.data); }

std::uint64_t output_buffer::bits() const {
    // When the last byte is partly filled, its unused high bits are subtracted. For example, size
    // 3 with bit_pointer 2 gives 24 - 6 = 18 bits.
    return out.size * 8 - (out.bit_pointer != 0 ? 8 - out.bit_pointer : 0);
}

std::uint64_t fixed_symbol_bits(const zopfli_lz77_store& store) {
    zopfli_ll_lengths ll{};
    zopfli_d_lengths d{};
    zopfli_fixed_code_lengths(&ll, &d);
    std::uint64_t bits = 0;
    for (std::uint64_t i = 0; i < store.size; ++i) {
        const int litlen = store.litlens[i];
        const int dist = store.dists[i];
        // A distance of 0 marks a literal; otherwise litlen is a match length, priced as its
        // length symbol plus extra bits plus the distance symbol and its extra bits.
        if (dist == 0) {
            bits += ll[litlen];
        } else {
            bits += ll[zopfli_length_symbol(litlen)] + zopfli_length_extra_bits(litlen) +
                    d[zopfli_dist_symbol(dist)] + zopfli_dist_extra_bits(dist);
        }
    }
    return bits;
}

zopfli_lz77_store full_store(const std::vector<match>& symbols) {
    zopfli_lz77_store store;
    for (const auto& [litlen, dist] : symbols) {
        // A failed store is reported as a test failure, but the partly filled store is still
        // returned.
        EXPECT_EQ(zopfli_store_full_symbol(static_cast<std::uint16_t>(litlen),
                                           static_cast<std::uint16_t>(dist), &store),
                  zopfli_status::ok);
    }
    return store;
}

Zopflioptions options_for_level(std::uint32_t level) { return options(level, 1, 15); }

Zopflioptions options(std::uint32_t level, std::uint32_t threads, std::int32_t iterations) {
    Zopflioptions o{};
    zopfli_init_options(&o, level, threads, 1, iterations, 0);
    return o;
}

std::optional<bytes> deflate(const Zopflioptions& options, const bytes& data) {
    output_buffer buf;
    if (zopfli_deflate(options, true, data.data(), data.size(), &buf.out) != zopfli_status::ok) return std::nullopt;
    // The bytes are copied out before buf's destructor frees the encoder's buffer.
    return bytes(buf.out.data, buf.out.data + buf.out.size);
}

}  // namespace zopfli_test
