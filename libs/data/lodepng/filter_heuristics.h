// The per-line heuristic filter strategies: each scores the five candidates of a line without
// compressing them and keeps the best (ties to the lower type). `minimum_sum` takes the
// smallest byte-magnitude sum, `integer_entropy` the most concentrated byte histogram,
// `magnitude_runs` the smallest magnitude cost with a discount for runs of equal bytes, and
// `magnitude_sum` (the entropy strategy's form while cleaning) the smallest magnitude cost.
// They write `out` as every strategy does: per line its type byte and the chosen candidate.
// Allocation failure is 83; nothing else fails.
#pragma once

#include <cstddef>

#include "lodepng/filter_scanline.h"
#include "lodepng/transparent_cleaning.h"

namespace lodepng {

[[nodiscard]] unsigned filter_minimum_sum(unsigned char* out, const unsigned char* image, const filter_geometry& g,
                                          const cleaning& how);
[[nodiscard]] unsigned filter_integer_entropy(unsigned char* out, const unsigned char* image,
                                              const filter_geometry& g, const cleaning& how);
[[nodiscard]] unsigned filter_magnitude_runs(unsigned char* out, const unsigned char* image,
                                             const filter_geometry& g, const cleaning& how);
[[nodiscard]] unsigned filter_magnitude_sum(unsigned char* out, const unsigned char* image, const filter_geometry& g,
                                            const cleaning& how);

// The scores, exposed for their tests. `minimum_sum_score` reads type 0 as plain bytes and the
// other types as signed residuals.
[[nodiscard]] unsigned long long minimum_sum_score(const unsigned char* line, std::size_t size, unsigned type);
[[nodiscard]] unsigned long long integer_entropy_score(const unsigned char* line, std::size_t size, unsigned type);
[[nodiscard]] unsigned long long magnitude_runs_score(const unsigned char* line, std::size_t size);
[[nodiscard]] unsigned long long magnitude_sum_score(const unsigned char* line, std::size_t size);

}  // namespace lodepng
