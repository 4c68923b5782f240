/*
 * Builds repeatable byte inputs from a seeded std::mt19937, so a seed always yields the same
 * bytes. mixed_corpus draws a stretch length and a generator for each stretch, appends until
 * `size` is reached, then trims. distant_triples interleaves random 3-byte groups with copies
 * taken 16384 to 32000 bytes back.
 */
#include "corpus.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string_view>

namespace zdeflate_test {

namespace {

constexpr std::array<std::string_view, 12> words = {"pixel ", "filter ", "deflate ", "window ", "match ",
                                                    "literal ", "block ", "the ", "of ", "stream ",
                                                    "palette ", "row "};

void append_text(bytes& out, std::mt19937& rng, std::size_t n) {
    while (n > 0) {
        const std::string_view w = words[rng() % words.size()];
        const std::size_t k = std::min(n, w.size());
        out.insert(out.end(), w.begin(), w.begin() + static_cast<long>(k));
        n -= k;
    }
}

// Rows of a smooth picture after a difference filter: small values around zero.
void append_filtered_rows(bytes& out, std::mt19937& rng, std::size_t n) {
    // (rng() % 7) - 3 is -3..3, which wraps to 253..255 or 0..3 as a byte. Every 61st byte gets 1
    // added.
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>((rng() % 7) - 3 + (i % 61 == 0)));
}

void append_random(bytes& out, std::mt19937& rng, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
}

void append_run(bytes& out, std::mt19937& rng, std::size_t n) {
    out.insert(out.end(), n, static_cast<std::uint8_t>(rng()));
}

// A copy of earlier bytes up to 30,000 back: long matches near the window's far end.
void append_far_copy(bytes& out, std::mt19937& rng, std::size_t n) {
    // Copying n bytes needs at least n bytes of history, otherwise the copy would read bytes it is
    // itself appending.
    if (out.size() < n) return append_random(out, rng, n);
    // The distance is 20000 to 29999, capped by the output so far, so `from` never goes below 0.
    const std::size_t back = std::min<std::size_t>(out.size(), 20000 + rng() % 10000);
    const std::size_t from = out.size() - back;
    for (std::size_t i = 0; i < n; ++i) out.push_back(out[from + i]);
}

}  // namespace

bytes mixed_corpus(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out;
    out.reserve(size + 4096);
    while (out.size() < size) {
        const std::size_t n = 64 + rng() % 3000;
        switch (rng() % 6) {
        case 0:
        case 1: append_text(out, rng, n); break;
        case 2: append_filtered_rows(out, rng, n); break;
        // Random stretches are quartered and runs halved, so these cases give fewer bytes.
        case 3: append_random(out, rng, n / 4); break;
        case 4: append_run(out, rng, n / 2); break;
        default: append_far_copy(out, rng, n); break;
        }
    }
    // The last stretch can overshoot by up to 3063 bytes; reserving size + 4096 means the trim
    // never reallocates.
    out.resize(size);
    return out;
}

bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out;
    out.reserve(size);
    append_random(out, rng, size);
    return out;
}

bytes distant_triples(std::size_t size, std::uint32_t seed) {
    constexpr std::size_t min_back = 16384;  // distances with 13 extra bits
    constexpr std::size_t max_back = 32000;  // within a 32 KiB window's reach
    std::mt19937 rng(seed);
    bytes out;
    out.reserve(size + 6);
    // The random lead-in means the first copy already has a source at least min_back back. With
    // 16390 bytes, reach is 16387, so back is 16384..16387 and from is 3..6.
    append_random(out, rng, min_back + 3);
    while (out.size() < size) {
        append_random(out, rng, 3);
        const std::size_t reach = std::min(out.size() - 3, max_back);
        const std::size_t from = out.size() - (min_back + rng() % (reach - min_back + 1));
        for (std::size_t i = 0; i < 3; ++i) out.push_back(out[from + i]);
    }
    // The last pair can overshoot `size` by up to 5 bytes, which is why size + 6 was reserved.
    out.resize(size);
    return out;
}

}  // namespace zdeflate_test
