#include "core/jpg/jpeg_verify.h"

#include <array>
#include <cstring>

#include "core/jpg/jpeg_error.h"
#include "core/jpg/jpeg_memory_source.h"

namespace {

j_common_ptr common(j_decompress_ptr d) { return reinterpret_cast<j_common_ptr>(d); }

// The coefficients of 8-bit data. An AC value takes at most 10 bits. A DC value is coded as
// the difference to the one before it in the scan, in at most 11 bits; the order of the blocks
// and the restart points change in a transcode, so every DC value must keep that difference
// within 11 bits from any other: the range of an 8-bit encoder's DC, -1024 (a black block at
// quantiser 1) to 1016, with room for rounding up to 1023.
constexpr int max_ac_magnitude = 1023;
constexpr int min_dc = -1024;
constexpr int max_dc = 1023;
constexpr int max_coefficient = max_ac_magnitude;
static_assert(max_dc == max_ac_magnitude);

// The lowest value of each coefficient of a block, in the order the block holds them: the DC
// value first.
constexpr std::array<JCOEF, DCTSIZE2> lowest_coefficient = [] {
    std::array<JCOEF, DCTSIZE2> lowest {};
    lowest.fill(-max_ac_magnitude);
    lowest[0] = min_dc;
    return lowest;
}();

[[noreturn]] void mismatch(j_decompress_ptr checker) { fail_jpeg_object(common(checker), JERR_BAD_DCT_COEF); }

void compare_layout(j_decompress_ptr checker, j_decompress_ptr source) {
    if (checker->num_components != source->num_components || checker->image_width != source->image_width ||
        checker->image_height != source->image_height) {
        mismatch(checker);
    }
    for (int ci = 0; ci < source->num_components; ++ci) {
        const jpeg_component_info& a = source->comp_info[ci];
        const jpeg_component_info& b = checker->comp_info[ci];
        if (a.h_samp_factor != b.h_samp_factor || a.v_samp_factor != b.v_samp_factor ||
            a.width_in_blocks != b.width_in_blocks || a.height_in_blocks != b.height_in_blocks ||
            a.quant_table == nullptr || b.quant_table == nullptr ||
            std::memcmp(a.quant_table->quantval, b.quant_table->quantval, sizeof(a.quant_table->quantval)) != 0) {
            mismatch(checker);
        }
    }
}

void compare_coefficients(j_decompress_ptr checker, jvirt_barray_ptr* output, j_decompress_ptr source,
                          jvirt_barray_ptr* original) {
    for (int ci = 0; ci < source->num_components; ++ci) {
        const jpeg_component_info& component = source->comp_info[ci];
        for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
            JBLOCKARRAY a = (*source->mem->access_virt_barray)(common(source), original[ci], row, 1, FALSE);
            JBLOCKARRAY b = (*checker->mem->access_virt_barray)(common(checker), output[ci], row, 1, FALSE);
            if (std::memcmp(a[0], b[0], sizeof(JBLOCK) * component.width_in_blocks) != 0) mismatch(checker);
        }
    }
}

}  // namespace

void check_coefficient_range(j_decompress_ptr source, jvirt_barray_ptr* coefficients) {
    for (int ci = 0; ci < source->num_components; ++ci) {
        const jpeg_component_info& component = source->comp_info[ci];
        for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
            JBLOCKARRAY blocks = (*source->mem->access_virt_barray)(common(source), coefficients[ci], row, 1, FALSE);
            // Every coefficient of every file passes here: the test runs without a branch over
            // whole blocks, which the compiler then checks many coefficients at a time, and fails
            // once at the end of the row.
            unsigned out_of_range = 0;
            for (JDIMENSION x = 0; x < component.width_in_blocks; ++x) {
                const JCOEF* block = blocks[0][x];
                for (int k = 0; k < DCTSIZE2; ++k) {
                    out_of_range |= static_cast<unsigned>(block[k] < lowest_coefficient[k]) |
                                    static_cast<unsigned>(block[k] > max_coefficient);
                }
            }
            if (out_of_range != 0) fail_jpeg_object(common(source), JERR_BAD_DCT_COEF);
        }
    }
}

void check_progression_complete(j_decompress_ptr source) {
    if (!source->progressive_mode) return;
    for (int ci = 0; ci < source->num_components; ++ci) {
        for (int k = 0; k < DCTSIZE2; ++k) {
            // The bit position the next scan of this coefficient would bring; 0 once all are in.
            if (source->coef_bits[ci][k] != 0) fail_jpeg_object(common(source), JERR_MISSING_DATA);
        }
    }
}

void verify_transcoded(j_decompress_ptr checker, const unsigned char* data, std::size_t size, J_COLOR_SPACE coding,
                       j_decompress_ptr source, jvirt_barray_ptr* source_coefficients) {
    install_memory_source(checker, data, size);
    jpeg_read_header(checker, TRUE);
    // The same samples read in another coding show other colours.
    if (checker->jpeg_color_space != coding) fail_jpeg_object(common(checker), JERR_CONVERSION_NOTIMPL);
    jvirt_barray_ptr* output = jpeg_read_coefficients(checker);
    if (source_coefficients == nullptr) return;
    compare_layout(checker, source);
    compare_coefficients(checker, output, source, source_coefficients);
}
