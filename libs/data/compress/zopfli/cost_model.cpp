// Cost tables. Under fixed codes a literal costs its 8- or 9-bit code and a match its 7- or 8-bit
// length code plus the 5-bit distance code; the distance table then holds the extra bits alone,
// the 5 bits being counted with the length.
#include "zopfli/cost_model.h"

namespace {

constexpr int fixed_literal_short_last = 143;
constexpr float fixed_literal_short_bits = 8;
constexpr float fixed_literal_long_bits = 9;
constexpr int fixed_length_short_last = 114;        // lengths coded by symbols 257..279
constexpr float fixed_match_short_bits = 7 + 5;     // 7-bit length code, 5-bit distance code
constexpr float fixed_match_long_bits = 8 + 5;      // 8-bit length code, 5-bit distance code

}  // namespace

void zopfli_build_cost_tables(const zopfli_symbol_stats* stats, zopfli_cost_tables* tables) {
    for (int b = 0; b < 256; ++b) {
        if (stats != nullptr) {
            tables->literal[b] = stats->ll_symbols[b];
        } else {
            tables->literal[b] = b <= fixed_literal_short_last ? fixed_literal_short_bits
                                                                : fixed_literal_long_bits;
        }
    }
    tables->length.fill(0);
    for (int k = zopfli_min_match; k <= zopfli_max_match; ++k) {
        const float extra = static_cast<float>(zopfli_length_extra_bits(k));
        if (stats != nullptr) {
            tables->length[k] = stats->ll_symbols[zopfli_length_symbol(k)] + extra;
        } else {
            tables->length[k] =
                extra + (k <= fixed_length_short_last ? fixed_match_short_bits : fixed_match_long_bits);
        }
    }
    tables->distance[0] = 0;
    for (std::uint32_t d = 1; d < zopfli_window_size; ++d) {
        const int symbol = zopfli_dist_symbol(static_cast<int>(d));
        const float extra = static_cast<float>(zopfli_dist_symbol_extra_bits(symbol));
        tables->distance[d] = stats != nullptr ? stats->d_symbols[symbol] + extra : extra;
    }
}
