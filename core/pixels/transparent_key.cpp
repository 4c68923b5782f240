#include "core/pixels/transparent_key.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <random>

#include "core/pixels/pixel_buffer.h"

namespace {

constexpr unsigned rgba = 4;
constexpr unsigned alpha = 3;
constexpr unsigned char opaque = 255;
constexpr unsigned char transparent = 0;

// The raised-channel searches stop below 255 and start only from 1..254: 0 and 255 are the
// values opaque images are most likely to use in full.
constexpr unsigned search_start_min = 1;
constexpr unsigned search_limit = 254;
// After the channel searches, this many pseudo-random colours, each channel below 255.
constexpr unsigned random_candidates = 65535;
constexpr unsigned random_channel_range = 255;
// A generator of our own with a fixed seed: the key, and so the file, must not depend on other
// files being optimised at the same time, which a process-wide generator would make it.
constexpr std::uint32_t random_seed = 1;

struct rgb {
    unsigned r, g, b;
};

std::uint32_t key_of(rgb c) { return c.r << 16 | c.g << 8 | c.b; }

// One bit for each of the 2^24 colours that some opaque pixel has.
class opaque_colours {
public:
    static constexpr std::size_t words = (std::size_t{1} << 24) / 64;

    [[nodiscard]] bool allocate() {
        bits_.reset(new (std::nothrow) std::uint64_t[words]());
        return bits_ != nullptr;
    }
    void add(std::uint32_t key) { bits_[key >> 6] |= std::uint64_t{1} << (key & 63); }
    [[nodiscard]] bool has(rgb c) const {
        const std::uint32_t key = key_of(c);
        return (bits_[key >> 6] >> (key & 63)) & 1;
    }

private:
    std::unique_ptr<std::uint64_t[]> bits_;
};

rgb first_visible_colour(const unsigned char* pixels, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* px = pixels + i * rgba;
        if (px[alpha] != transparent) return {px[0], px[1], px[2]};
    }
    return {0, 0, 0};
}

// Raises one channel of `c` (which already proved taken) until a free colour turns up or the
// channel reaches the limit; the channel is left where the search ended.
std::optional<rgb> raise_channel(rgb& c, unsigned rgb::*channel, const opaque_colours& taken) {
    if (c.*channel < search_start_min || c.*channel > search_limit) return std::nullopt;
    while (c.*channel < search_limit) {
        ++(c.*channel);
        if (!taken.has(c)) return c;
    }
    return std::nullopt;
}

std::optional<rgb> free_colour(rgb start, const opaque_colours& taken) {
    if (!taken.has(start)) return start;
    rgb c = start;
    if (auto found = raise_channel(c, &rgb::r, taken)) return found;
    c.r = start.r;
    if (auto found = raise_channel(c, &rgb::g, taken)) return found;
    if (auto found = raise_channel(c, &rgb::b, taken)) return found;
    std::minstd_rand generator(random_seed);
    for (unsigned i = 0; i < random_candidates; ++i) {
        const rgb candidate{static_cast<unsigned>(generator() % random_channel_range),
                            static_cast<unsigned>(generator() % random_channel_range),
                            static_cast<unsigned>(generator() % random_channel_range)};
        if (!taken.has(candidate)) return candidate;
    }
    return std::nullopt;
}

void write_key(unsigned char* pixels, std::size_t count, rgb key) {
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char* px = pixels + i * rgba;
        if (px[alpha] != transparent) continue;
        px[0] = static_cast<unsigned char>(key.r);
        px[1] = static_cast<unsigned char>(key.g);
        px[2] = static_cast<unsigned char>(key.b);
    }
}

}  // namespace

pixel_status pick_transparent_key_colour(std::span<unsigned char> pixels, const image_context& ctx) {
    if (!pixel_buffer::holds(pixels.size(), ctx.pixel_count, 1, rgba)) return pixel_status::invalid_argument;
    const std::size_t count = ctx.pixel_count;
    // A grey image keeps its key grey, so the encoder can still write it as grey with a key.
    if (ctx.grey) {
        write_key(pixels.data(), count, {0, 0, 0});
        return pixel_status::ok;
    }
    opaque_colours taken;
    if (!taken.allocate()) return pixel_status::out_of_memory;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* px = pixels.data() + i * rgba;
        if (px[alpha] == opaque) taken.add(key_of({px[0], px[1], px[2]}));
    }
    if (std::optional<rgb> key = free_colour(first_visible_colour(pixels.data(), count), taken)) {
        write_key(pixels.data(), count, *key);
    }
    return pixel_status::ok;
}
