// Run-length coding of the length tables, the size of the coded header, and its writing.
#include "zopfli/tree_encoding.h"

#include <algorithm>
#include <limits>

#include "zopfli/code_lengths.h"

namespace {

// Code-length symbols 16, 17 and 18 and their ranges (RFC 1951, 3.2.7).
constexpr int cl_repeat = 16;
constexpr int cl_short_zeros = 17;
constexpr int cl_long_zeros = 18;
// The span of run lengths one repeat symbol covers; its extra bits carry run - min_run.
struct repeat_code {
    int min_run;
    int max_run;
    int extra_bits;
};
// Indexed by symbol - 16.
constexpr std::array<repeat_code, 3> repeat_codes = {{{3, 6, 2}, {3, 10, 3}, {11, 138, 7}}};
// Valid only for symbols 16 to 18; anything else indexes past the table.
constexpr const repeat_code& repeat_of(int symbol) { return repeat_codes[symbol - cl_repeat]; }
// The two split forms send runs of exactly these lengths as two short repeats.
constexpr int split8_run = 8;
constexpr int split7_run = 7;
// Both split forms send a repeat of 4 first, then one of 4 or 3.
constexpr int split_first_repeat = 4;

// Order in which the code-length code's lengths are sent: likely-used symbols first, so that
// trailing unused ones can be left out.
constexpr std::array<int, zopfli_num_cl> cl_order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                     11, 4,  12, 3, 13, 2, 14, 1, 15};
// The header stores HCLEN and HLIT as offsets from these minimums, and HDIST as an offset from 1.
constexpr int min_hclen = 4;
constexpr int min_hlit = 257;
// Header fields before the code-length lengths: HLIT (5 bits), HDIST (5), HCLEN (4).
constexpr int hlit_bits = 5;
constexpr int hdist_bits = 5;
constexpr int hclen_bits = 4;
constexpr int cl_length_bits = 3;

// Option set numbers searched per tree mode. Mode 1 adds set 9 read with split7 as well; mode 2
// leaves out the sets that split without use_16, which would never split anything.
constexpr int mode0_set = 7;
// 9 sets use_16 and split8; split7 is added by hand, which gives the same options as set 25.
constexpr int mode1_split_set = 9;
constexpr int option_set_count = 32;
// Every number from 8 to 31 has bit 3 or 4, a split, set.
constexpr int split_bits_from = 8;

class rle_builder {
public:
    explicit rle_builder(zopfli_tree_rle* rle) : rle_(rle) {}
    // No bounds check: each emitted symbol covers at least one length, so count never exceeds the
    // number of lengths in the sequence, which the array holds.
    void emit(int symbol, int extra) {
        rle_->symbols[rle_->count++] = {static_cast<std::uint8_t>(symbol),
                                        static_cast<std::uint8_t>(extra)};
    }
    // Example: a run of 6 sent with 16 gets extra 6 - 3 = 3.
    void emit_repeat(int symbol, int run) { emit(symbol, run - repeat_of(symbol).min_run); }

private:
    zopfli_tree_rle* rle_;
};

// Codes `run` equal lengths `value` (the run already measured as far as the options need).
void code_run(rle_builder& b, int value, int run, const zopfli_tree_options& o) {
    // Zero runs of 3 or more go to codes 18 and 17 first; whatever they leave falls through to 16
    // or plain lengths.
    if (value == 0 && run >= repeat_of(cl_short_zeros).min_run) {
        if (o.use_18) {
            // 18 is used while more than 10 zeros remain, up to 138 each: a run of 150 becomes 18
            // for 138 and 18 for 12; a leftover under 3 is sent plainly.
            while (run > repeat_of(cl_short_zeros).max_run) {
                const int k = std::min(run, repeat_of(cl_long_zeros).max_run);
                b.emit_repeat(cl_long_zeros, k);
                run -= k;
            }
        }
        if (o.use_17) {
            // 17 takes 3 to 10 zeros at a time; fewer than 3 left drop through.
            while (run >= repeat_of(cl_short_zeros).min_run) {
                const int k = std::min(run, repeat_of(cl_short_zeros).max_run);
                b.emit_repeat(cl_short_zeros, k);
                run -= k;
            }
        }
    }
    // Code 16 repeats the length sent just before it, so the length goes out once first.
    if (o.use_16 && run >= repeat_of(cl_repeat).min_run + 1) {
        b.emit(value, 0);
        --run;
        while (run >= repeat_of(cl_repeat).min_run) {
            // Example: 9 equal lengths with split8 become one plain length, then 16 for 4 and 16
            // for 4, rather than 16 for 6 and two plain lengths.
            if (run == split8_run && o.split8) {
                b.emit_repeat(cl_repeat, split_first_repeat);
                b.emit_repeat(cl_repeat, split8_run - split_first_repeat);
                run = 0;
            } else if (run == split7_run && o.split7) {
                b.emit_repeat(cl_repeat, split_first_repeat);
                b.emit_repeat(cl_repeat, split7_run - split_first_repeat);
                run = 0;
            } else {
                // Up to 6 per repeat; a remainder of 1 or 2 is left to the plain loop below.
                const int k = std::min(run, repeat_of(cl_repeat).max_run);
                b.emit_repeat(cl_repeat, k);
                run -= k;
            }
        }
    }
    // Also sends every length of a run that no allowed repeat code could take.
    for (; run > 0; --run) b.emit(value, 0);
}

}  // namespace

zopfli_tree_options zopfli_tree_options_from_number(int n) {
    // Example: 9 gives use_16 and split8 only, with use_17 and use_18 off.
    return {(n & 1) != 0, (n & 2) != 0, (n & 4) != 0, (n & 8) != 0, (n & 16) != 0};
}

zopfli_tree_rle zopfli_tree_run_lengths(const zopfli_ll_lengths& ll_lengths,
                                        const zopfli_d_lengths& d_lengths,
                                        const zopfli_tree_options& options) {
    zopfli_tree_rle rle;
    // Trailing zero length codes are left out, but never the 257 literal and end-of-block codes:
    // with no length code in use, hlit stays 257.
    rle.hlit = min_hlit;
    for (int s = zopfli_last_length_symbol; s >= zopfli_first_length_symbol; --s) {
        if (ll_lengths[s] != 0) {
            rle.hlit = s + 1;
            break;
        }
    }
    // At least one distance code is sent, even when only code 0 or none has a length.
    rle.hdist = 1;
    for (int s = zopfli_last_distance_symbol; s >= 1; --s) {
        if (d_lengths[s] != 0) {
            rle.hdist = s + 1;
            break;
        }
    }
    // The two tables are coded as one sequence: a run may cross from one into the other.
    std::array<int, zopfli_num_ll + zopfli_num_d> seq{};
    const int n = rle.hlit + rle.hdist;
    for (int i = 0; i < rle.hlit; ++i) seq[i] = static_cast<int>(ll_lengths[i]);
    for (int i = 0; i < rle.hdist; ++i) seq[rle.hlit + i] = static_cast<int>(d_lengths[i]);

    rle_builder b(&rle);
    for (int i = 0; i < n;) {
        const int value = seq[i];
        int run = 1;
        // Runs are measured only where some enabled repeat code could use them; otherwise each
        // length is a run of 1.
        if (options.use_16 || (value == 0 && (options.use_17 || options.use_18))) {
            while (i + run < n && seq[i + run] == value) ++run;
        }
        i += run;
        code_run(b, value, run, options);
    }
    return rle;
}

zopfli_status zopfli_encode_tree(const zopfli_ll_lengths& ll_lengths,
                                 const zopfli_d_lengths& d_lengths,
                                 const zopfli_tree_options& options, zopfli_bit_writer* out,
                                 std::uint64_t* size_bits) {
    const zopfli_tree_rle rle = zopfli_tree_run_lengths(ll_lengths, d_lengths, options);
    std::array<std::uint64_t, zopfli_num_cl> cl_counts{};
    // How often each code-length symbol occurs, which gives the lengths of the code-length code.
    for (int i = 0; i < rle.count; ++i) ++cl_counts[rle.symbols[i].symbol];
    std::array<std::uint32_t, zopfli_num_cl> cl_lengths{};
    ZOPFLI_TRY(zopfli_length_limited_code_lengths(cl_counts, zopfli_max_cl_code_bits, cl_lengths));

    // HCLEN is one past the position, in the send order, of the last used code-length symbol, and
    // never under 4: if symbol 0 at position 3 is the last used, HCLEN is 4.
    int hclen = min_hclen;
    for (int k = zopfli_num_cl - 1; k >= 0; --k) {
        if (cl_counts[cl_order[k]] != 0) {
            hclen = std::max(min_hclen, k + 1);
            break;
        }
    }
    // 14 fixed header bits plus 3 per code-length length sent, then each symbol's code length and
    // the extra bits of codes 16 to 18.
    std::uint64_t size = hlit_bits + hdist_bits + hclen_bits +
                         static_cast<std::uint64_t>(cl_length_bits) * static_cast<std::uint64_t>(hclen);
    for (int s = 0; s < zopfli_num_cl; ++s) {
        size += cl_counts[s] * cl_lengths[s];
        if (s >= cl_repeat) size += cl_counts[s] * static_cast<std::uint64_t>(repeat_of(s).extra_bits);
    }
    *size_bits = size;
    // A null writer asks for the size only, which is how each option set is measured.
    if (out == nullptr) return zopfli_status::ok;

    std::array<std::uint32_t, zopfli_num_cl> cl_codes{};
    ZOPFLI_TRY(zopfli_lengths_to_symbols(cl_lengths, zopfli_max_cl_code_bits, cl_codes));
    out->write_bits(static_cast<std::uint32_t>(rle.hlit - min_hlit), hlit_bits);
    out->write_bits(static_cast<std::uint32_t>(rle.hdist - 1), hdist_bits);
    out->write_bits(static_cast<std::uint32_t>(hclen - min_hclen), hclen_bits);
    for (int k = 0; k < hclen; ++k) out->write_bits(cl_lengths[cl_order[k]], cl_length_bits);
    for (int i = 0; i < rle.count; ++i) {
        const int s = rle.symbols[i].symbol;
        out->write_huffman(cl_codes[s], static_cast<int>(cl_lengths[s]));
        if (s >= cl_repeat) out->write_bits(rle.symbols[i].extra, repeat_of(s).extra_bits);
    }
    return zopfli_status::ok;
}

zopfli_status zopfli_calculate_tree_size(const zopfli_ll_lengths& ll_lengths,
                                         zopfli_d_lengths* d_lengths, int tree_mode,
                                         std::uint64_t* size_bits, zopfli_tree_options* chosen) {
    // The distance lengths are patched in place before any set is measured, so the caller's table
    // changes and the size is that of the patched table.
    zopfli_patch_distance_codes(d_lengths);
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
    zopfli_tree_options best_options;
    auto consider = [&](const zopfli_tree_options& o) -> zopfli_status {
        std::uint64_t size = 0;
        ZOPFLI_TRY(zopfli_encode_tree(ll_lengths, *d_lengths, o, nullptr, &size));
        // A later set must be strictly smaller: the first smallest wins.
        if (size < best) {
            best = size;
            best_options = o;
        }
        return zopfli_status::ok;
    };
    switch (tree_mode) {
        case 0:
            ZOPFLI_TRY(consider(zopfli_tree_options_from_number(mode0_set)));
            break;
        case 1:
            for (int n = 0; n < split_bits_from; ++n) ZOPFLI_TRY(consider(zopfli_tree_options_from_number(n)));
            {
                zopfli_tree_options split_both = zopfli_tree_options_from_number(mode1_split_set);
                split_both.split7 = true;
                ZOPFLI_TRY(consider(split_both));
            }
            break;
        case 2:
            for (int n = 0; n < option_set_count; ++n) {
                // Skips even numbers from 8 upward, which have a split but no use_16: 8 sets below
                // 8 and 12 odd ones above, 20 in all.
                if (n >= split_bits_from && n % 2 == 0) continue;
                ZOPFLI_TRY(consider(zopfli_tree_options_from_number(n)));
            }
            break;
        default:
            // An unknown tree mode measures nothing and fails.
            return zopfli_status::internal_fault;
    }
    *size_bits = best;
    if (chosen != nullptr) *chosen = best_options;
    return zopfli_status::ok;
}
