#include "core/pixels/resample_weights.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// Taps one output collects before normalisation: the source indices j in
// floor(c + 0.5 - s) .. ceil(c - 0.5 + s) span at most 2s + 2 values.
std::size_t taps_bound(double support) { return static_cast<std::size_t>(2.0 * std::ceil(support)) + 2; }

std::uint32_t clamp_index(std::int64_t j, unsigned input_length) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(j, 0, std::int64_t{input_length} - 1));
}

// Collects the raw triangle weights of one output around centre `c` into `collected`, merging
// taps that the border clamp maps onto the same source; returns their total.
std::int64_t collect_taps(std::vector<resample_tap>& collected, double c, double support, unsigned input_length) {
    collected.clear();
    std::int64_t total = 0;
    const auto first = static_cast<std::int64_t>(std::floor(c + 0.5 - support));
    const auto last = static_cast<std::int64_t>(std::ceil(c - 0.5 + support));
    for (std::int64_t j = first; j <= last; ++j) {
        const double d = std::fabs(c - static_cast<double>(j)) / support;
        if (d >= 1.0) continue;
        const auto w = static_cast<std::int32_t>(std::trunc((1.0 - d) * weight_one + 0.5));
        if (w <= 0) continue;
        const std::uint32_t index = clamp_index(j, input_length);
        if (!collected.empty() && collected.back().source == index) {
            collected.back().weight += w;
        } else {
            collected.push_back({index, w});
        }
        total += w;
    }
    return total;
}

// Appends the collected taps scaled so that they add up to exactly weight_one; the last tap
// takes the rounding remainder. The products are 64-bit: a weight of up to 65536 times 65536
// does not fit in 32 bits.
void append_normalised(std::vector<resample_tap>& taps, const std::vector<resample_tap>& collected,
                       std::int64_t total) {
    std::int64_t assigned = 0;
    for (std::size_t k = 0; k + 1 < collected.size(); ++k) {
        const std::int64_t w = std::int64_t{collected[k].weight} * weight_one / total;
        taps.push_back({collected[k].source, static_cast<std::int32_t>(w)});
        assigned += w;
    }
    taps.push_back({collected.back().source, static_cast<std::int32_t>(weight_one - assigned)});
}

// Fills the offsets (already sized n + 1) and the taps for non-zero lengths. May throw
// std::bad_alloc or std::length_error; the caller turns those into a status.
pixel_status fill_taps(resample_weights& table, unsigned output_length, unsigned input_length) {
    const double scale = static_cast<double>(input_length) / static_cast<double>(output_length);
    const double support = std::max(scale, 1.0);
    std::vector<resample_tap> collected;
    collected.reserve(taps_bound(support));
    // Every output's taps are distinct sources in a window of width 2s + 2, so this bounds the
    // table (at most 2m + 4n taps); reserved once, the loop below never reallocates.
    table.taps.reserve(std::size_t{output_length} * taps_bound(support));
    for (unsigned i = 0; i < output_length; ++i) {
        const double c = (i + 0.5) * scale - 0.5;
        const std::int64_t total = collect_taps(collected, c, support, input_length);
        // Offsets are 32-bit; a table that outgrows them describes no usable image.
        if (table.taps.size() > std::numeric_limits<std::uint32_t>::max() - taps_bound(support)) {
            return pixel_status::invalid_argument;
        }
        table.offsets[i] = static_cast<std::uint32_t>(table.taps.size());
        // With a support of at least one sample the nearest source always gets a weight, so a
        // zero total cannot arise; the fallback still guarantees every output one tap.
        if (total == 0) {
            table.taps.push_back({clamp_index(static_cast<std::int64_t>(std::trunc(c)), input_length), weight_one});
        } else {
            append_normalised(table.taps, collected, total);
        }
    }
    table.offsets[output_length] = static_cast<std::uint32_t>(table.taps.size());
    return pixel_status::ok;
}

}  // namespace

pixel_status make_resample_weights(resample_weights& table, unsigned output_length, unsigned input_length) {
    table = {};
    pixel_status status = pixel_status::out_of_memory;
    try {
        table.offsets.assign(std::size_t{output_length} + 1, 0);
        // With a zero length on either side the all-zero offsets say "no taps".
        status =
            output_length == 0 || input_length == 0 ? pixel_status::ok : fill_taps(table, output_length, input_length);
    } catch (const std::bad_alloc&) {
        status = pixel_status::out_of_memory;
    } catch (const std::length_error&) {
        status = pixel_status::out_of_memory;
    }
    if (status != pixel_status::ok) table = {};
    return status;
}
