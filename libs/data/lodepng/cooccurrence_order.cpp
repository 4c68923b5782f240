#include "lodepng/cooccurrence_order.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "lodepng/arrangement_swaps.h"
#include "lodepng/color_mode.h"
#include "lodepng/color_set.h"
#include "lodepng/error_numbers.h"
#include "lodepng/float_conversion.h"
#include "lodepng/linear_placement.h"

namespace lodepng {

namespace {

// The low byte of trunc(weight3) that selects improvement pass 1; the next two select 2 and 3.
constexpr unsigned first_post_pass_selector = 22;
constexpr unsigned post_pass_count = 3;
constexpr int no_index = -1;

// The neighbour-count matrix, n x n counters indexed by palette index.
class pair_counts {
public:
    explicit pair_counts(std::size_t n) : n_(n), counts_(n * n, 0) {}
    std::uint32_t& operator()(int a, int b) { return counts_[static_cast<std::size_t>(a) * n_ + b]; }
    std::uint32_t at(std::size_t a, std::size_t b) const { return counts_[a * n_ + b]; }
    const std::uint32_t* data() const { return counts_.data(); }
    std::size_t size() const { return n_; }

    void both(int a, int b) {
        ++(*this)(a, b);
        ++(*this)(b, a);
    }

    // Pixel X with its left neighbour L and upper neighbour U (no_index when absent); a
    // neighbour counts only when it differs from X. Where a variant reads "then", the second
    // neighbour is looked at only when the first one counted.
    void count(int x, int l, int u, unsigned variant) {
        bool left = l != no_index && l != x;
        bool up = u != no_index && u != x;
        auto& m = *this;
        switch (variant) {
            case 1:
                if (up) both(x, u);
                return;
            case 2:
                if (left) both(x, l);
                return;
            case 3: case 5: case 6:
                if (up) {
                    both(x, u);
                    if (left) both(x, l);
                }
                return;
            case 4: case 7: case 8:
                if (left) {
                    both(x, l);
                    if (up) both(x, u);
                }
                return;
            case 9:
                if (up) {
                    ++m(u, x);
                    if (left) ++m(l, x);
                }
                return;
            case 10:
                if (left) {
                    ++m(l, x);
                    if (up) ++m(u, x);
                }
                return;
            case 11:
                if (up) {
                    ++m(x, u);
                    if (left) ++m(l, x);
                }
                return;
            case 12:
                if (left) {
                    ++m(x, l);
                    if (up) ++m(x, u);
                }
                return;
            default:
                // Variant 0: the pull towards X weighs double, and a pixel between two other
                // colours ties both of them to itself once more.
                if (left) {
                    ++m(x, l);
                    m(l, x) += 2;
                }
                if (up) {
                    ++m(x, u);
                    m(u, x) += 2;
                }
                if (left && up) {
                    ++m(l, x);
                    ++m(u, x);
                }
                return;
        }
    }

private:
    std::size_t n_;
    std::vector<std::uint32_t> counts_;
};

// Palette index of a colour: bisection in the sorted palette colours.
class index_lookup {
public:
    index_lookup(const unsigned char* palette, std::size_t n) {
        sorted_.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            sorted_.push_back({rgba_value(palette + i * palette_entry_bytes), static_cast<int>(i)});
        }
        std::sort(sorted_.begin(), sorted_.end(),
                  [](const entry& a, const entry& b) { return compare_palette_colors(a.color, b.color); });
    }
    int find(std::uint32_t color) const {
        auto it = std::lower_bound(sorted_.begin(), sorted_.end(), color, [](const entry& e, std::uint32_t c) {
            return compare_palette_colors(e.color, c);
        });
        return it != sorted_.end() && it->color == color ? it->index : no_index;
    }

private:
    struct entry {
        std::uint32_t color;
        int index;
    };
    std::vector<entry> sorted_;
};

void count_pairs(pair_counts& m, const unsigned char* rgba, unsigned w, unsigned h, const index_lookup& lookup,
                 unsigned variant) {
    std::vector<int> above(w, no_index), row(w, no_index);
    std::uint32_t previous_color = 0;
    int previous_index = no_index;
    bool have_previous = false;
    for (unsigned y = 0; y < h; ++y) {
        const unsigned char* line = rgba + static_cast<std::size_t>(y) * w * 4;
        for (unsigned x = 0; x < w; ++x) {
            std::uint32_t color = rgba_value(line + 4 * static_cast<std::size_t>(x));
            // Runs of one colour are common: the previous pixel's index is reused.
            if (!have_previous || color != previous_color) {
                previous_index = lookup.find(color);
                previous_color = color;
                have_previous = true;
            }
            int index = previous_index;
            row[x] = index;
            if (index == no_index) continue;
            int left = x > 0 ? row[x - 1] : no_index;
            int up = y > 0 ? above[x] : no_index;
            m.count(index, left, up, variant);
        }
        std::swap(above, row);
    }
}

// The seeds: the entry with the largest row sum, then its strongest partner (lowest index on
// ties, so entry 0 and the lowest other when nothing was counted).
std::pair<std::size_t, std::size_t> seeds(const pair_counts& m) {
    const std::size_t n = m.size();
    std::size_t first = 0;
    std::uint64_t best_sum = 0;
    for (std::size_t a = 0; a < n; ++a) {
        std::uint64_t sum = 0;
        for (std::size_t b = 0; b < n; ++b) sum += m.at(a, b);
        if (sum > best_sum) {
            best_sum = sum;
            first = a;
        }
    }
    std::size_t second = first == 0 ? 1 : 0;
    for (std::size_t b = 0; b < n; ++b) {
        if (b != first && m.at(first, b) > m.at(first, second)) second = b;
    }
    return {first, second};
}

// Candidates still to place, each with the sum of its counts towards the placed entries.
struct candidate {
    std::size_t entry;
    std::uint32_t weight;
};

// The candidate to place next: the largest weight, the first in list order on ties; it leaves
// the list by the last record moving into its slot.
std::size_t take_strongest(std::vector<candidate>& list) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (list[i].weight > list[best].weight) best = i;
    }
    std::size_t entry = list[best].entry;
    list[best] = list.back();
    list.pop_back();
    return entry;
}

// The ring that grows at both ends: a new entry goes before `first` when it pulls towards the
// front half of the placed entries, else after `last`.
class ring_placement {
public:
    explicit ring_placement(std::size_t n) : slots_(n) {}
    void start(std::size_t a, std::size_t b) {
        slots_[0] = a;
        slots_[1] = b;
        first_ = 0;
        last_ = 1;
        placed_ = 2;
    }
    void place(std::size_t entry, const pair_counts& m) {
        const std::size_t n = slots_.size();
        // s = sum over the placed e_i (i = 0 at `first` .. k at `last`) of (k - 2i) * M[new][e_i].
        const auto k = static_cast<std::int64_t>(placed_ - 1);
        std::int64_t s = 0;
        for (std::size_t i = 0; i < placed_; ++i) {
            std::size_t e = slots_[(first_ + i) % n];
            s += (k - 2 * static_cast<std::int64_t>(i)) * static_cast<std::int64_t>(m.at(entry, e));
        }
        if (s >= 1) {
            first_ = (first_ + n - 1) % n;
            slots_[first_] = entry;
        } else {
            last_ = (last_ + 1) % n;
            slots_[last_] = entry;
        }
        ++placed_;
    }
    std::vector<std::size_t>& slots() { return slots_; }
    std::size_t first() const { return first_; }

private:
    std::vector<std::size_t> slots_;
    std::size_t first_ = 0, last_ = 0, placed_ = 0;
};

template <typename placement>
void place_all(placement& arrangement, std::vector<candidate>& list, const pair_counts& m) {
    while (!list.empty()) {
        std::size_t entry = take_strongest(list);
        arrangement.place(entry, m);
        for (candidate& c : list) c.weight += m.at(entry, c.entry);
    }
}

// The line's placement rule in the form `place_all` calls.
struct line_rule {
    linear_placement& line;
    void place(std::size_t entry, const pair_counts&) { line.insert(entry, line.cheapest_place(entry)); }
};

void write_order(unsigned char* out, const unsigned char* palette, const std::size_t* order, std::size_t n,
                 std::size_t rotation) {
    for (std::size_t k = 0; k < n; ++k) {
        std::memcpy(out + k * palette_entry_bytes, palette + order[(rotation + k) % n] * palette_entry_bytes,
                    palette_entry_bytes);
    }
}

}  // namespace

unsigned cooccurrence_post_pass(float weight3) {
    unsigned selector = truncate_to_u32(weight3) & 0xFFu;
    if (selector < first_post_pass_selector || selector >= first_post_pass_selector + post_pass_count) return 0;
    return selector - first_post_pass_selector + 1;
}

unsigned order_palette(const unsigned char* rgba, const unsigned char* palette, std::size_t n, unsigned char* out,
                       unsigned w, unsigned h, bool linear, unsigned variant, unsigned post_pass) {
    n = std::min(n, max_palette_entries);
    if (n < 2) {
        std::memcpy(out, palette, n * palette_entry_bytes);
        return error_none;
    }
    try {
        pair_counts m(n);
        count_pairs(m, rgba, w, h, index_lookup(palette, n), variant);
        auto [first, second] = seeds(m);

        std::vector<candidate> list;
        list.reserve(n - 2);
        for (std::size_t e = 0; e < n; ++e) {
            if (e != first && e != second) list.push_back({e, m.at(e, first) + m.at(e, second)});
        }

        if (linear) {
            linear_placement line(m.data(), n);
            line.start(first, second);
            line_rule rule{line};
            place_all(rule, list, m);
            std::vector<std::size_t> order = line.order();
            improve_arrangement(order.data(), n, m.data(), post_pass);
            write_order(out, palette, order.data(), n, 0);
        } else {
            ring_placement ring(n);
            ring.start(first, second);
            place_all(ring, list, m);
            // The swaps see the ring's slots as they are stored, not turned to start at `first`.
            improve_arrangement(ring.slots().data(), n, m.data(), post_pass);
            write_order(out, palette, ring.slots().data(), n, ring.first());
        }
    } catch (const std::bad_alloc&) {
        return error_out_of_memory;
    }
    return error_none;
}

}  // namespace lodepng
