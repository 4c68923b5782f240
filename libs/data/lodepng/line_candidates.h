// The frame shared by every filter strategy that chooses a type per line: the five candidate
// lines (types 0 to 4) of the current line, filtered once into buffers allocated once per call,
// and the cleaning protocol around them. With cleaning, each candidate is filtered from the line
// cleaned for its own type against the cleaned line above, and after the choice the line is
// cleaned once more for the chosen type to become the line above of the next line, so the
// written bytes decode to exactly the cleaned image.
//
// `filter_line_by_line` runs a chooser over all lines and writes, per line, the chosen type byte
// and the chosen candidate. A chooser is a callable `unsigned (const line_candidates&, std::size_t
// y, unsigned char* slot)` returning the type (0..4) for line y; `slot` is the line's place in
// the output (1 + linebytes bytes), free for the chooser to use until it returns, with every
// earlier line already written in front of it. After the line is written its `written(slot)`
// is called; a non-zero `failure()` then ends the stage with that error number. Choosers
// derive from `line_chooser`, which provides both for those that need neither.
#pragma once

#include <cstddef>
#include <cstring>

#include "lodepng/error_numbers.h"
#include "lodepng/filter_scanline.h"
#include "lodepng/malloc_buffer.h"
#include "lodepng/transparent_cleaning.h"

namespace lodepng {

class line_candidates {
public:
    // Buffers for the geometry and the cleaning rule; 83 when they cannot be had.
    [[nodiscard]] unsigned allocate(const filter_geometry& geometry, const cleaning& how);

    // Filters the five candidates of line y of `image` (h rows of linebytes bytes).
    void make(const unsigned char* image, std::size_t y);
    // Prepares the line above of line y + 1 once line y has been given `chosen`.
    void advance(const unsigned char* image, std::size_t y, unsigned chosen);

    [[nodiscard]] const unsigned char* candidate(unsigned type) const {
        return candidates_.data() + type * geometry_.linebytes;
    }
    [[nodiscard]] const filter_geometry& geometry() const { return geometry_; }

private:
    filter_geometry geometry_;
    cleaning how_;
    malloc_buffer candidates_;  // five lines, types 0 to 4
    malloc_buffer scratch_;     // the line being cleaned (cleaning only)
    malloc_buffer above_;       // the cleaned line above (cleaning only)
};

struct line_chooser {
    void written(const unsigned char*) {}
    [[nodiscard]] unsigned failure() const { return error_none; }
};

template <class Chooser>
[[nodiscard]] unsigned filter_line_by_line(unsigned char* out, const unsigned char* image,
                                           const filter_geometry& geometry, const cleaning& how, Chooser& choose) {
    line_candidates lines;
    if (unsigned error = lines.allocate(geometry, how)) return error;
    const std::size_t linebytes = geometry.linebytes;
    for (std::size_t y = 0; y < geometry.h; ++y) {
        unsigned char* slot = out + y * (linebytes + 1);
        lines.make(image, y);
        unsigned type = choose(static_cast<const line_candidates&>(lines), y, slot);
        slot[0] = static_cast<unsigned char>(type);
        std::memcpy(slot + 1, lines.candidate(type), linebytes);
        choose.written(slot);
        if (unsigned error = choose.failure()) return error;
        lines.advance(image, y, type);
    }
    return error_none;
}

// The lowest type among the smallest scores (`smallest` true) or the largest ones.
[[nodiscard]] inline unsigned pick_type(const unsigned long long (&scores)[filter_type_count], bool smallest) {
    unsigned best = 0;
    for (unsigned t = 1; t < filter_type_count; ++t) {
        if (smallest ? scores[t] < scores[best] : scores[t] > scores[best]) best = t;
    }
    return best;
}

}  // namespace lodepng
