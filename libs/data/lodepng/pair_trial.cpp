/*
 * Chooses each row's filter type by trial compression. A chooser holding one `bdeflate` compressor
 * and two scratch blocks is opened once per call. `filter_line_by_line` then asks it for every
 * row, and it compresses the row already written before that row together with each candidate in
 * turn. The compressor and blocks are freed when the chooser leaves scope.
 */
#include "lodepng/pair_trial.h"

#include <cstring>
#include <limits>

#include "bdeflate/bdeflate.h"
#include "lodepng/checked_size.h"
#include "lodepng/line_candidates.h"

namespace lodepng {

namespace {

struct compressor_owner {
    bdeflate_compressor* c = nullptr;
    ~compressor_owner() { bdeflate_free_compressor(c); }
};

class pair_chooser : public line_chooser {
public:
    [[nodiscard]] unsigned open(int level, std::size_t linebytes) {
        linebytes_ = linebytes;
        compressor_.c = bdeflate_alloc_compressor(level);
        if (compressor_.c == nullptr) return error_out_of_memory;
        // Room for two rows with their type bytes: linebytes 10 gives 2 * 11 = 22. A size that
        // saturates to SIZE_MAX is refused by `allocate`, giving 83.
        std::size_t pair_bytes = saturating_mul(2, saturating_add(linebytes, 1));
        output_room_ = bdeflate_compress_bound(compressor_.c, pair_bytes);
        if (!pair_.allocate(pair_bytes) || !output_.allocate(output_room_)) return error_out_of_memory;
        return error_none;
    }

    unsigned operator()(const line_candidates& lines, std::size_t y, unsigned char* slot) {
        const std::size_t slot_bytes = linebytes_ + 1;
        // The line before, exactly as written, then the candidate with its type byte.
        std::size_t offset = 0;
        // On row 0 there is no earlier row, so only the candidate is compressed (offset 0, length
        // slot_bytes). Otherwise the slot just before `slot` holds the previous row as written.
        if (y > 0) {
            std::memcpy(pair_.data(), slot - slot_bytes, slot_bytes);
            offset = slot_bytes;
        }
        unsigned best = 0;
        std::size_t best_size = std::numeric_limits<std::size_t>::max();
        for (unsigned t = 0; t < filter_type_count; ++t) {
            pair_.data()[offset] = static_cast<unsigned char>(t);
            std::memcpy(pair_.data() + offset + 1, lines.candidate(t), linebytes_);
            std::size_t size = bdeflate_compress(compressor_.c, pair_.data(), offset + slot_bytes, output_.data(),
                                                 output_room_);
            // A failed compression only drops the candidate; with none left, type 0.
            if (size != 0 && size < best_size) {
                best_size = size;
                best = t;
            }
        }
        // The strict `<` keeps the lower type on equal sizes.
        return best;
    }

private:
    std::size_t linebytes_ = 0;
    compressor_owner compressor_;
    malloc_buffer pair_;
    malloc_buffer output_;
    std::size_t output_room_ = 0;
};

}  // namespace

unsigned filter_pair_trial(unsigned char* out, const unsigned char* image, const filter_geometry& g,
                           const cleaning& how, int level) {
    pair_chooser choose;
    if (unsigned error = choose.open(level, g.linebytes)) return error;
    return filter_line_by_line(out, image, g, how, choose);
}

}  // namespace lodepng
