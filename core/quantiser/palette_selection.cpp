#include "core/quantiser/palette_selection.h"

#include <algorithm>
#include <array>

#include "core/quantiser/palette_candidate_score.h"

namespace {

// A colour enters in the first stage when it covers more than four even shares of the pixels
// (pixels x 4 / N): so few colours can, that they never fill the palette alone.
constexpr std::uint64_t first_stage_shares = 4;

// Scores are bucketed by score / 16, the top bucket taking everything above.
constexpr unsigned bucket_shift = 4;
constexpr std::uint32_t bucket_count = 8192;

std::uint32_t bucket_of(std::uint64_t score) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(score >> bucket_shift, bucket_count - 1));
}

// The candidates of the second stage, one stack per bucket, linked through the colours so that
// pushing and popping never allocates. Scores never rise, so a colour only ever moves down.
class bucket_queue {
public:
    explicit bucket_queue(std::size_t colours) : next_(colours, none) { heads_.fill(none); }

    void push(std::uint32_t bucket, std::uint32_t colour) {
        next_[colour] = heads_[bucket];
        heads_[bucket] = colour;
    }

    std::uint32_t pop(std::uint32_t bucket) {
        const std::uint32_t colour = heads_[bucket];
        heads_[bucket] = next_[colour];
        return colour;
    }

    // The highest non-empty bucket at or below `from`; false when all of them are empty.
    bool highest_at_or_below(std::uint32_t from, std::uint32_t& bucket) const {
        for (std::uint32_t b = from + 1; b-- > 0;)
            if (heads_[b] != none) {
                bucket = b;
                return true;
            }
        return false;
    }

private:
    static constexpr std::uint32_t none = 0xFFFFFFFF;  // colour numbers stay below 2^32 - 1
    std::array<std::uint32_t, bucket_count> heads_;
    std::vector<std::uint32_t> next_;
};

void start_selection(const colour_table& table, palette_selection& selection) {
    const std::size_t colours = table.colours.size();
    selection.distance.assign(colours, unmeasured_distance);
    selection.nearest.assign(colours, 0);
    selection.in_palette.assign(colours, 0);
    selection.entries.clear();
}

// The dominant colours, in order of first appearance; the most frequent one (the first among
// equals) when none dominates, so that the palette is never empty.
void add_dominant_colours(const colour_table& table, unsigned max_entries, palette_selection& selection) {
    const std::uint64_t pixels = table.pixel_colours.size();
    const std::uint64_t threshold = pixels * first_stage_shares / max_entries;
    for (std::uint32_t c = 0; c < table.colours.size() && selection.entries.size() < max_entries; ++c)
        if (table.counts[c] > threshold) add_palette_entry(selection, table.colours, c);
    if (selection.entries.empty()) {
        const auto most = std::max_element(table.counts.begin(), table.counts.end());
        add_palette_entry(selection, table.colours, static_cast<std::uint32_t>(most - table.counts.begin()));
    }
}

// Repeatedly takes the best-scored colour. A colour's bucket may be stale (entries added since
// it was pushed only lowered its score): it is re-scored when it reaches the top, and either
// taken or pushed down to where it belongs now.
void add_costliest_colours(const colour_table& table, unsigned max_entries, palette_selection& selection) {
    const std::vector<cell_neighbourhood> neighbourhoods =
        measure_cell_neighbourhoods(table.colours, table.counts, selection.in_palette);
    auto bucket_now = [&](std::uint32_t c) {
        return bucket_of(candidate_score(table.counts[c], selection.distance[c], neighbourhoods[c]));
    };

    bucket_queue queue(table.colours.size());
    for (std::uint32_t c = 0; c < table.colours.size(); ++c)
        if (!selection.in_palette[c]) queue.push(bucket_now(c), c);

    std::uint32_t bucket = bucket_count - 1;
    while (selection.entries.size() < max_entries && queue.highest_at_or_below(bucket, bucket)) {
        const std::uint32_t c = queue.pop(bucket);
        const std::uint32_t now = bucket_now(c);
        if (now < bucket)
            queue.push(now, c);
        else
            add_palette_entry(selection, table.colours, c);
    }
}

}  // namespace

void add_palette_entry(palette_selection& selection, std::span<const rgba_colour> colours, std::uint32_t colour) {
    const auto k = static_cast<std::uint8_t>(selection.entries.size());
    selection.entries.push_back(colour);
    selection.in_palette[colour] = 1;
    selection.distance[colour] = 0;
    selection.nearest[colour] = k;
    // One pass over all colours per entry. Entries themselves sit at distance 0, which no
    // distance is below, so they need no test of their own.
    const rgba_colour entry = colours[colour];
    std::int32_t* distance = selection.distance.data();
    std::uint8_t* nearest = selection.nearest.data();
    for (std::size_t j = 0; j < colours.size(); ++j) {
        const std::int32_t d = squared_distance(entry, colours[j]);
        if (d < distance[j]) {
            distance[j] = d;
            nearest[j] = k;
        }
    }
}

void select_palette(const colour_table& table, unsigned max_entries, palette_selection& selection) {
    start_selection(table, selection);
    add_dominant_colours(table, max_entries, selection);
    if (selection.entries.size() < max_entries && selection.entries.size() < table.colours.size())
        add_costliest_colours(table, max_entries, selection);
}
