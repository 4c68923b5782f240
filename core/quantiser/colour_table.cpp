#include "core/quantiser/colour_table.h"

#include <bit>

namespace {

// Fibonacci hashing: the key times 2^64 / golden ratio, of which the slot takes the top bits.
// The top bits mix every bit of the key; the low bits of a product depend only on the key's
// low bits, which in an opaque image are the constant alpha and then blue.
constexpr std::uint64_t hash_multiplier = 0x9E3779B97F4A7C15u;
// Colour numbers stay below the pixel count, itself below 2^32, so this is never a number.
constexpr std::uint32_t empty_slot = 0xFFFFFFFF;

// The table doubles whenever it would become more than half full, so probe runs stay short.
// It grows with the distinct colours, not with the pixels: a photograph has far fewer colours
// than pixels, and a table that fits the caches is what keeps one lookup a run cheap.
constexpr std::size_t initial_slots = std::size_t {1} << 12;

struct hash_slot {
    std::uint32_t key;
    std::uint32_t colour;  // empty_slot when unused
};

// Transparent pixels all share key 0, which no pixel with alpha above 0 can have.
std::uint32_t colour_key(const unsigned char* p) {
    if (p[3] == 0) return 0;
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

class colour_hash {
public:
    colour_hash() : slots_(initial_slots, hash_slot {0, empty_slot}), shift_(64 - std::countr_zero(initial_slots)) {}

    // The colour number of `key`; `next_colour` (which becomes the number of colours held)
    // when the key is new.
    std::uint32_t find_or_add(std::uint32_t key, std::uint32_t next_colour) {
        std::size_t slot = home_slot(key);
        while (slots_[slot].colour != empty_slot) {
            if (slots_[slot].key == key) return slots_[slot].colour;
            slot = (slot + 1) & mask();
        }
        slots_[slot] = {key, next_colour};
        if (2 * (std::size_t {next_colour} + 1) > slots_.size()) grow();
        return next_colour;
    }

private:
    std::size_t mask() const { return slots_.size() - 1; }
    std::size_t home_slot(std::uint32_t key) const {
        return static_cast<std::size_t>((key * hash_multiplier) >> shift_);
    }

    void grow() {
        std::vector<hash_slot> old(2 * slots_.size(), hash_slot {0, empty_slot});
        old.swap(slots_);
        --shift_;
        for (const hash_slot& s : old) {
            if (s.colour == empty_slot) continue;
            std::size_t slot = home_slot(s.key);
            while (slots_[slot].colour != empty_slot) slot = (slot + 1) & mask();
            slots_[slot] = s;
        }
    }

    std::vector<hash_slot> slots_;
    int shift_;  // 64 - log2(slots)
};

}  // namespace

void build_colour_table(const unsigned char* pixels, std::size_t pixel_count, colour_table& table) {
    table.colours.clear();
    table.counts.clear();
    table.pixel_colours.assign(pixel_count, 0);
    colour_hash hash;

    std::uint32_t previous_key = 0;
    std::uint32_t previous_colour = 0;
    for (std::size_t i = 0; i < pixel_count; ++i) {
        const unsigned char* p = pixels + 4 * i;
        const std::uint32_t key = colour_key(p);
        // Runs of equal pixels are common (flat areas, transparent margins): one lookup a run.
        if (i == 0 || key != previous_key) {
            const auto next_colour = static_cast<std::uint32_t>(table.colours.size());
            const std::uint32_t colour = hash.find_or_add(key, next_colour);
            if (colour == next_colour) {
                table.colours.push_back({p[0], p[1], p[2], p[3]});
                table.counts.push_back(0);
            }
            previous_key = key;
            previous_colour = colour;
        }
        ++table.counts[previous_colour];
        table.pixel_colours[i] = previous_colour;
    }
}
