#include "core/jpg/encoder/quality_estimate.h"

#include <algorithm>
#include <limits>

namespace jpeg_encoder {

namespace {

// Marker codes met before the first scan.
constexpr std::uint8_t marker_prefix = 0xFF;
constexpr std::uint8_t marker_soi = 0xD8;
constexpr std::uint8_t marker_eoi = 0xD9;
constexpr std::uint8_t marker_sos = 0xDA;
constexpr std::uint8_t marker_dqt = 0xDB;
constexpr std::uint8_t marker_tem = 0x01;
constexpr std::uint8_t marker_rst0 = 0xD0;
constexpr std::uint8_t marker_rst7 = 0xD7;

constexpr std::size_t segment_length_size = 2;
// DQT: one byte of precision (high nibble: 0 for 8-bit, 1 for 16-bit entries) and table number.
constexpr unsigned max_precision = 1;
constexpr unsigned max_table_number = 3;

// Largest entry of a table stored with 8-bit entries: the estimate compares at this precision.
constexpr std::uint16_t largest_8bit_entry = 255;
// The estimate starts at quality 0, below the lowest quality an encoder is given.
constexpr int lowest_estimate = 0;

bool has_no_length(std::uint8_t code) {
    return code == marker_soi || code == marker_tem || (code >= marker_rst0 && code <= marker_rst7);
}

std::size_t read_u16(const std::uint8_t* at) { return (std::size_t {at[0]} << 8) | at[1]; }

// Copies the tables of one DQT segment's data; stops at the first table that does not fit.
void read_dqt(const std::uint8_t* data, std::size_t length, quantizer_tables& tables, bool found[2]) {
    std::size_t at = 0;
    while (at < length) {
        unsigned precision = data[at] >> 4;
        unsigned number = data[at] & 0x0F;
        ++at;
        if (precision > max_precision || number > max_table_number) return;
        std::size_t entry_size = precision + 1;
        if (length - at < block_size * entry_size) return;
        if (number < 2) {
            quant_table& table = number == 0 ? tables.luma : tables.chroma;
            for (std::size_t k = 0; k < block_size; ++k) {
                const std::uint8_t* entry = data + at + k * entry_size;
                table[zigzag_to_natural[k]] = static_cast<std::uint16_t>(entry_size == 1 ? entry[0] : read_u16(entry));
            }
            found[number] = true;
        }
        at += block_size * entry_size;
    }
}

}  // namespace

int find_quantizer(const std::uint8_t* data, std::size_t size, quantizer_tables& tables) {
    tables = quantizer_tables {};
    bool found[2] = {false, false};
    if (data == nullptr || size < 2 || data[0] != marker_prefix || data[1] != marker_soi) return 0;

    std::size_t at = 2;
    while (at < size && data[at] == marker_prefix) {
        // Any number of fill bytes may precede a marker code.
        while (at < size && data[at] == marker_prefix) ++at;
        if (at >= size) break;
        std::uint8_t code = data[at++];
        if (code == marker_sos || code == marker_eoi) break;
        if (has_no_length(code)) continue;
        if (size - at < segment_length_size) break;
        std::size_t length = read_u16(data + at);
        if (length < segment_length_size || length > size - at) break;
        if (code == marker_dqt) read_dqt(data + at + segment_length_size, length - segment_length_size, tables, found);
        at += length;
    }
    return int {found[0]} + int {found[1]};
}

int estimate_quality(const quant_table& table, const quant_table& standard) {
    // Every quality is tried from the lowest up, and only a strictly smaller error moves the
    // estimate on: of equally close qualities the lowest wins, so a table between two steps of
    // the scaling never passes for the better quality.
    int best_quality = lowest_estimate;
    std::uint64_t best_error = std::numeric_limits<std::uint64_t>::max();
    for (int quality = lowest_estimate; quality <= max_quality; ++quality) {
        // Quality 0 scales as quality 1 does, as the usual scaling takes it.
        int scale = quality_scale(std::max(quality, min_quality));
        std::uint64_t error = 0;
        for (std::size_t i = 0; i < block_size; ++i) {
            // Entries are compared as baseline tables hold them: a 16-bit entry counts as 255,
            // a zero (no table found) as 1.
            std::int64_t entry = std::clamp<std::int64_t>(table[i], 1, largest_8bit_entry);
            std::int64_t difference = entry - std::int64_t {scaled_entry(standard[i], scale, largest_8bit_entry)};
            error += static_cast<std::uint64_t>(difference * difference);
        }
        if (error < best_error) {
            best_error = error;
            best_quality = quality;
        }
    }
    return best_quality;
}

}  // namespace jpeg_encoder
