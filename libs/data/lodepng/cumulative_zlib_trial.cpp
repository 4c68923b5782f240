#include <cstring>
#include <limits>

#include "lodepng/checked_size.h"
#include "lodepng/line_candidates.h"
#include "lodepng/zlib_trials.h"

namespace lodepng {

namespace {

// The running stream's search parameters: good length 4, lazy limit 32, nice length 32, chain
// 25. A short chain keeps the one copy and measurement per candidate cheap; the image's
// fingerprint tuning is for the per-line trial only.
constexpr unsigned cumulative_good = 4;
constexpr unsigned cumulative_lazy = 32;
constexpr unsigned cumulative_nice = 32;
constexpr unsigned cumulative_chain = 25;

// Prices every candidate in the line's own slot of the output, behind all lines written
// before it, then feeds the chosen line to the running stream once it is written.
class cumulative_chooser {
public:
    explicit cumulative_chooser(cumulative_trial_pricer& pricer) : pricer_(pricer) {}

    unsigned operator()(const line_candidates& lines, std::size_t, unsigned char* slot) {
        const std::size_t linebytes = lines.geometry().linebytes;
        unsigned best = filter_type_count - 1;
        std::uint64_t best_size = std::numeric_limits<std::uint64_t>::max();
        // Highest type first; only a strictly smaller size replaces it.
        for (unsigned t = filter_type_count; t-- > 0;) {
            slot[0] = static_cast<unsigned char>(t);
            std::memcpy(slot + 1, lines.candidate(t), linebytes);
            std::uint64_t size = 0;
            // A branch that cannot be copied or measured leaves nothing to compare against.
            if (!pricer_.price(slot, size)) {
                failure_ = error_out_of_memory;
                break;
            }
            if (size < best_size) {
                best_size = size;
                best = t;
            }
        }
        return best;
    }

    void written(const unsigned char* slot) {
        if (failure_ == error_none && !pricer_.commit(slot)) failure_ = error_out_of_memory;
    }
    [[nodiscard]] unsigned failure() const { return failure_; }

private:
    cumulative_trial_pricer& pricer_;
    unsigned failure_ = error_none;
};

}  // namespace

unsigned cumulative_trial_pricer::open(std::size_t linebytes, std::size_t h) {
    slot_bytes_ = saturating_add(linebytes, 1);
    if (!running_.open(saturating_mul(slot_bytes_, h), slot_bytes_) ||
        !running_.tune(cumulative_good, cumulative_lazy, cumulative_nice, cumulative_chain) ||
        !branch_.copy_of(running_)) {
        return error_out_of_memory;
    }
    return error_none;
}

bool cumulative_trial_pricer::price(const unsigned char* slot, std::uint64_t& size) {
    if (!branch_.copy_of(running_) || !branch_.feed(slot, slot_bytes_, Z_FINISH, true)) return false;
    size = branch_.total_out();
    return true;
}

bool cumulative_trial_pricer::commit(const unsigned char* slot) {
    return running_.feed(slot, slot_bytes_, Z_NO_FLUSH, true);
}

unsigned filter_cumulative_zlib_trial(unsigned char* out, const unsigned char* image, const filter_geometry& g,
                                      const cleaning& how) {
    cumulative_trial_pricer pricer;
    if (unsigned error = pricer.open(g.linebytes, g.h)) return error;
    cumulative_chooser choose(pricer);
    return filter_line_by_line(out, image, g, how, choose);
}

}  // namespace lodepng
