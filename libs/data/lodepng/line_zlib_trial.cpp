#include <limits>

#include "lodepng/filter_stage.h"
#include "lodepng/line_candidates.h"
#include "lodepng/zlib_trials.h"

namespace lodepng {

namespace {

// Chooses by the candidate's compressed size alone; the line written before plays no part.
class line_trial_chooser : public line_chooser {
public:
    explicit line_trial_chooser(line_trial_pricer& pricer) : pricer_(pricer) {}

    unsigned operator()(const line_candidates& lines, std::size_t, unsigned char*) {
        unsigned best = 0;
        std::uint64_t best_size = std::numeric_limits<std::uint64_t>::max();
        for (unsigned t = 0; t < filter_type_count; ++t) {
            std::uint64_t size = 0;
            // A stream that could not finish only drops its candidate; with none left, type 0.
            if (pricer_.price(lines.candidate(t), size) && size < best_size) {
                best_size = size;
                best = t;
            }
        }
        return best;
    }

private:
    line_trial_pricer& pricer_;
};

}  // namespace

unsigned line_trial_pricer::open(std::size_t linebytes, const line_trial_tuning& tuning) {
    linebytes_ = linebytes;
    good_ = tuning.tune_good;
    lazy_ = tuning.tune_lazy;
    chain_ = tuning.tune_chain;
    return stream_.open(linebytes, linebytes) ? error_none : error_out_of_memory;
}

bool line_trial_pricer::price(const unsigned char* candidate, std::uint64_t& size) {
    // A reset restores the level's search parameters, so every candidate is tuned afresh; the
    // lazy limit doubles as the nice length.
    bool done = stream_.tune(good_, lazy_, lazy_, chain_) && stream_.feed(candidate, linebytes_, Z_FINISH, false);
    size = stream_.total_out();
    return stream_.reset() && done;
}

unsigned filter_line_zlib_trial(unsigned char* out, const unsigned char* image, const filter_geometry& g,
                                const cleaning& how, const line_trial_tuning& tuning) {
    line_trial_pricer pricer;
    if (unsigned error = pricer.open(g.linebytes, tuning)) return error;
    line_trial_chooser choose(pricer);
    return filter_line_by_line(out, image, g, how, choose);
}

}  // namespace lodepng
