/*
 * Reads a raw DEFLATE stream only for its structure and keeps none of the decoded bytes.
 * walk_blocks reads each block header through one bit_reader whose position carries over from
 * block to block. Stored blocks are checked and skipped, static blocks get the fixed code lengths,
 * and dynamic blocks have their codes read by read_dynamic_codes. read_symbols then decodes
 * symbols with two huffman_decoder instances and fills that block's block_info counts. Any short
 * read or invalid value makes the whole walk return nothing.
 */
#include "tests/bdeflate/deflate_walker.h"

#include <array>

namespace bdeflate_test {
namespace {

// Reads bits least significant first from a byte vector and holds one bit position for the whole
// stream. The vector is kept by reference, so it must outlive the reader.
class bit_reader {
public:
    explicit bit_reader(const bytes& data) : data_(data) {}
    // Assembles count bits into value, with the first bit read landing in bit 0. It returns false
    // at the end of data and leaves a partial value behind.
    bool bits(unsigned count, std::uint32_t& value) {
        value = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (pos_ >= data_.size() * 8) return false;
            value |= static_cast<std::uint32_t>((data_[pos_ / 8] >> (pos_ % 8)) & 1) << i;
            ++pos_;
        }
        return true;
    }
    // Rounds the position up to a byte boundary, so bit 13 becomes 16; a position that is already
    // aligned stays where it is.
    void align() { pos_ = (pos_ + 7) / 8 * 8; }
    std::size_t byte_pos() const { return pos_ / 8; }
    // There is no bounds check here; walk_blocks checks the length against size() before calling
    // it.
    void skip_bytes(std::size_t n) { pos_ += 8 * n; }
    std::size_t size() const { return data_.size(); }
    std::uint8_t byte_at(std::size_t i) const { return data_[i]; }

private:
    const bytes& data_;
    std::size_t pos_ = 0;
};

// Canonical decoding by code length, one bit at a time.
class huffman_decoder {
public:
    // Counts codes per length, ignoring length 0, then rejects over-subscribed sets. left starts
    // at 1 and, at each level, doubles and loses that level's codes, so three 1-bit lengths give 2
    // - 3 = -1. Symbols are then stored sorted by length and, within a length, by symbol value,
    // which is canonical order.
    bool build(const std::uint8_t* lengths, unsigned n) {
        counts_.fill(0);
        for (unsigned i = 0; i < n; ++i) ++counts_[lengths[i]];
        counts_[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= 15; ++len) {
            left = left * 2 - static_cast<int>(counts_[len]);
            if (left < 0) return false;  // over-subscribed
        }
        std::array<std::uint16_t, 16> offsets{};
        // offsets[len] is the index where symbols of that length begin; counts 1, 1, 1, 2 for
        // lengths 1 to 4 give starts 0, 1, 2, 3.
        for (unsigned len = 1; len < 15; ++len) offsets[len + 1] = static_cast<std::uint16_t>(offsets[len] + counts_[len]);
        symbols_.assign(n, 0);
        for (unsigned i = 0; i < n; ++i)
            if (lengths[i] != 0) symbols_[offsets[lengths[i]]++] = static_cast<std::uint16_t>(i);
        return true;
    }
    // Reads the code one bit at a time, first bit most significant, and compares it with the first
    // canonical code of each length. When code - first is below that length's count, that
    // difference indexes the symbol. It returns false after 15 bits with no match, or at the end
    // of data.
    bool decode(bit_reader& in, unsigned& symbol) const {
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= 15; ++len) {
            std::uint32_t bit;
            if (!in.bits(1, bit)) return false;
            code |= static_cast<int>(bit);
            const int count = static_cast<int>(counts_[len]);
            if (code - first < count) {
                symbol = symbols_[static_cast<std::size_t>(index + code - first)];
                return true;
            }
            // Steps past this length's codes: the next length's first code is (first + count)
            // doubled, and index moves to where its symbols start.
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return false;
    }

private:
    std::array<unsigned, 16> counts_{};
    std::vector<std::uint16_t> symbols_;
};

// Indexed by length symbol minus 257: the match length is the base plus a number read in
// length_extra's count of bits, so symbol 285 is 258 with no extra bits.
constexpr std::array<std::uint16_t, 29> length_base = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                       15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by distance symbol: the distance is the base plus a number read in dist_extra's count of
// bits.
constexpr std::array<std::uint16_t, 30> dist_base = {1,    2,    3,    4,    5,    7,    9,    13,
                                                     17,   25,   33,   49,   65,   97,   129,  193,
                                                     257,  385,  513,  769,  1025, 1537, 2049, 3073,
                                                     4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> dist_extra = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the hclen + 4 three-bit precode lengths arrive; lengths that are not sent
// stay 0.
constexpr std::array<std::uint8_t, 19> precode_order = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                        11, 4, 12, 3, 13, 2, 14, 1, 15};

// Reads the counts of literal/length lengths (hlit + 257) and distance lengths (hdist + 1), then
// the precode. Both length lists are decoded as one sequence, so a repeat may run from the last
// literal/length entry into the distance entries. It also records the per-block code statistics
// before building both decoders.
bool read_dynamic_codes(bit_reader& in, huffman_decoder& litlen, huffman_decoder& dist, block_info& info) {
    std::uint32_t hlit, hdist, hclen;
    if (!in.bits(5, hlit) || !in.bits(5, hdist) || !in.bits(4, hclen)) return false;
    std::array<std::uint8_t, 19> pre_lengths{};
    for (unsigned i = 0; i < hclen + 4; ++i) {
        std::uint32_t v;
        if (!in.bits(3, v)) return false;
        pre_lengths[precode_order[i]] = static_cast<std::uint8_t>(v);
    }
    huffman_decoder pre;
    if (!pre.build(pre_lengths.data(), 19)) return false;
    const unsigned total = hlit + 257 + hdist + 1;
    std::vector<std::uint8_t> lengths;
    while (lengths.size() < total) {
        unsigned sym;
        if (!pre.decode(in, sym)) return false;
        std::uint32_t extra = 0;
        if (sym < 16) {
            lengths.push_back(static_cast<std::uint8_t>(sym));
        } else if (sym == 16) {
            // Symbol 16 copies the previous length 3 to 6 times, so it is rejected as the first
            // item.
            if (lengths.empty() || !in.bits(2, extra)) return false;
            lengths.insert(lengths.end(), 3 + extra, lengths.back());
        } else if (sym == 17) {
            if (!in.bits(3, extra)) return false;
            lengths.insert(lengths.end(), 3 + extra, 0);
        } else {
            if (!in.bits(7, extra)) return false;
            lengths.insert(lengths.end(), 11 + extra, 0);
        }
    }
    // A repeat that overshoots total ends the loop with too many lengths, and the stream is
    // rejected here.
    if (lengths.size() != total) return false;
    info.litlen_codes_sent = hlit + 257;
    info.offset_codes_sent = hdist + 1;
    for (unsigned i = 0; i < hlit + 257; ++i) info.used_litlen_codes += lengths[i] != 0;
    for (unsigned i = 0; i < hlit + 257; ++i)
        info.max_litlen_codeword_length = std::max<std::uint32_t>(info.max_litlen_codeword_length, lengths[i]);
    for (unsigned i = hlit + 257; i < total; ++i)
        info.max_offset_codeword_length = std::max<std::uint32_t>(info.max_offset_codeword_length, lengths[i]);
    return litlen.build(lengths.data(), hlit + 257) && dist.build(lengths.data() + hlit + 257, hdist + 1);
}

// Decodes symbols until end-of-block (256), counting a literal as one byte and a match as its
// length. No output is kept, so distances are recorded but never checked against the bytes
// produced so far.
bool read_symbols(bit_reader& in, const huffman_decoder& litlen, const huffman_decoder& dist, block_info& info) {
    for (;;) {
        unsigned sym;
        if (!litlen.decode(in, sym)) return false;
        if (sym < 256) {
            ++info.literals;
            ++info.decoded_length;
            continue;
        }
        if (sym == 256) return true;
        // Symbols 286 and 287 have no length entry and reject the stream.
        if (sym > 285) return false;
        std::uint32_t extra, dextra;
        if (!in.bits(length_extra[sym - 257], extra)) return false;
        const std::uint32_t length = length_base[sym - 257] + extra;
        unsigned d;
        if (!dist.decode(in, d) || d >= 30 || !in.bits(dist_extra[d], dextra)) return false;
        const std::uint32_t distance = dist_base[d] + dextra;
        ++info.matches;
        info.decoded_length += length;
        info.max_distance = std::max(info.max_distance, distance);
    }
}

}  // namespace

// Loops over blocks from one shared reader until a block carries the final bit; any bytes after
// that block are not examined.
std::optional<std::vector<block_info>> walk_blocks(const bytes& stream) {
    bit_reader in(stream);
    std::vector<block_info> blocks;
    for (;;) {
        block_info info;
        std::uint32_t final_bit, type;
        // Block type 3 is reserved and rejects the stream.
        if (!in.bits(1, final_bit) || !in.bits(2, type) || type == 3) return std::nullopt;
        info.final_block = final_bit != 0;
        info.type = type;
        if (type == 0) {
            in.align();
            const std::size_t p = in.byte_pos();
            // For a stored block, LEN and NLEN follow the alignment as 16-bit little-endian
            // values. NLEN must be LEN with every bit flipped, and the LEN data bytes must lie
            // inside the stream.
            if (p + 4 > in.size()) return std::nullopt;
            const std::uint32_t len = in.byte_at(p) | in.byte_at(p + 1) << 8;
            const std::uint32_t nlen = in.byte_at(p + 2) | in.byte_at(p + 3) << 8;
            if ((len ^ 0xFFFF) != nlen || p + 4 + len > in.size()) return std::nullopt;
            in.skip_bytes(4 + len);
            info.decoded_length = len;
        } else {
            huffman_decoder litlen, dist;
            if (type == 1) {
                std::array<std::uint8_t, 288> l{};
                // A static block uses fixed lengths 8, 9, 7 and 8 over the four literal/length
                // ranges, and 5 bits for each of the 30 distance codes.
                for (unsigned i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
                std::array<std::uint8_t, 30> dl;
                dl.fill(5);
                litlen.build(l.data(), 288);
                dist.build(dl.data(), 30);
            } else if (!read_dynamic_codes(in, litlen, dist, info)) {
                return std::nullopt;
            }
            if (!read_symbols(in, litlen, dist, info)) return std::nullopt;
        }
        blocks.push_back(info);
        if (info.final_block) return blocks;
    }
}

}  // namespace bdeflate_test
