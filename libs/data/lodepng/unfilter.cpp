/*
 * Reverses the PNG scanline filters one line at a time, then packs rows below 8 bits per pixel
 * without their padding. unfilter_image walks rows that each begin with a filter byte and passes
 * every reconstructed row on as `prev` for the next, so each prediction reads bytes that are
 * already unfiltered. The output may overlap the input, because each loop writes a byte only after
 * reading it and reads reconstructed bytes only behind it.
 */
#include "lodepng/unfilter.h"

#include "lodepng/bit_access.h"
#include "lodepng/checked_size.h"
#include "lodepng/error_numbers.h"

namespace lodepng {

namespace {

// Every loop below writes recon[i] only after reading scanline[i], and reads recon only below i:
// that is what lets `recon` share memory with `scanline` or lie before it.

void unfilter_sub(unsigned char* recon, const unsigned char* scanline, std::size_t bytewidth, std::size_t length) {
    std::size_t i = 0;
    // The first pixel has no left neighbour, so its bytes pass through unchanged.
    for (; i < bytewidth && i < length; ++i) recon[i] = scanline[i];
    // With a bytewidth of 3, recon[3] is scanline[3] + recon[0], wrapped to 8 bits by the cast.
    for (; i < length; ++i) recon[i] = static_cast<unsigned char>(scanline[i] + recon[i - bytewidth]);
}

void unfilter_up(unsigned char* recon, const unsigned char* scanline, const unsigned char* prev, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) recon[i] = static_cast<unsigned char>(scanline[i] + prev[i]);
}

void unfilter_average(unsigned char* recon, const unsigned char* scanline, const unsigned char* prev,
                      std::size_t bytewidth, std::size_t length) {
    std::size_t i = 0;
    // A null prev means a line of zeros above, so only half of the left neighbour is added.
    if (prev == nullptr) {
        for (; i < bytewidth && i < length; ++i) recon[i] = scanline[i];
        for (; i < length; ++i) recon[i] = static_cast<unsigned char>(scanline[i] + (recon[i - bytewidth] >> 1));
        return;
    }
    // The first pixel has a left neighbour of 0, so it gets half the byte above.
    for (; i < bytewidth && i < length; ++i) recon[i] = static_cast<unsigned char>(scanline[i] + (prev[i] >> 1));
    for (; i < length; ++i) {
        // The sum is taken in int before the shift: 255 and 255 give 255, not a wrapped value.
        recon[i] = static_cast<unsigned char>(scanline[i] + ((recon[i - bytewidth] + prev[i]) >> 1));
    }
}

void unfilter_paeth(unsigned char* recon, const unsigned char* scanline, const unsigned char* prev,
                    std::size_t bytewidth, std::size_t length) {
    std::size_t i = 0;
    if (prev == nullptr) {
        // With the line above all zeros, Paeth always predicts the left neighbour.
        unfilter_sub(recon, scanline, bytewidth, length);
        return;
    }
    // With left and upper-left both 0, Paeth predicts the byte above for the first pixel.
    for (; i < bytewidth && i < length; ++i) recon[i] = static_cast<unsigned char>(scanline[i] + prev[i]);
    for (; i < length; ++i) {
        recon[i] = static_cast<unsigned char>(
            scanline[i] + paeth_predictor(recon[i - bytewidth], prev[i], prev[i - bytewidth]));
    }
}

void copy_forward(unsigned char* recon, const unsigned char* scanline, std::size_t length) {
    // A forward byte loop rather than memcpy, because recon may overlap scanline, and memcpy is
    // undefined for overlapping ranges.
    for (std::size_t i = 0; i < length; ++i) recon[i] = scanline[i];
}

}  // namespace

unsigned unfilter_scanline(unsigned char* recon, const unsigned char* scanline, const unsigned char* prev,
                           std::size_t bytewidth, unsigned filter_type, std::size_t length) {
    switch (filter_type) {
        case filter_none:
            copy_forward(recon, scanline, length);
            return error_none;
        case filter_sub:
            unfilter_sub(recon, scanline, bytewidth, length);
            return error_none;
        case filter_up:
            if (prev == nullptr) {
                // Adding a zero line above leaves the bytes as they are.
                copy_forward(recon, scanline, length);
            } else {
                unfilter_up(recon, scanline, prev, length);
            }
            return error_none;
        case filter_average:
            unfilter_average(recon, scanline, prev, bytewidth, length);
            return error_none;
        case filter_paeth:
            unfilter_paeth(recon, scanline, prev, bytewidth, length);
            return error_none;
        default:
            // Any filter byte above Paeth is refused, and no bytes are written.
            return error_bad_filter_type;
    }
}

unsigned unfilter_image(unsigned char* out, unsigned char* in, unsigned w, unsigned h, unsigned bpp) {
    std::size_t bytewidth = bytes_for_bits(bpp);
    // linebytes covers w pixels of bpp bits each; the product is taken in size_t, so it cannot
    // overflow in unsigned.
    std::size_t linebytes = bytes_for_bits(static_cast<std::size_t>(w) * bpp);
    const unsigned char* prev = nullptr;
    for (std::size_t y = 0; y < h; ++y) {
        // Input rows are linebytes + 1 apart because of the filter byte, while output rows are
        // linebytes apart, so row y's output lies y bytes before its input.
        const unsigned char* line = in + y * (linebytes + 1);
        unsigned char* recon = out + y * linebytes;
        // line[0] is the filter byte; the first bad one stops the image with its error.
        if (unsigned error = unfilter_scanline(recon, line + 1, prev, bytewidth, line[0], linebytes)) return error;
        // The row above is read back from `out`, in its unfiltered form.
        prev = recon;
    }
    return error_none;
}

void remove_padding_bits(unsigned char* out, const unsigned char* in, std::size_t olinebits, std::size_t ilinebits,
                         unsigned h) {
    // obp runs on across rows, so the output rows follow one another with no padding.
    std::size_t obp = 0;
    for (std::size_t y = 0; y < h; ++y) {
        // ibp restarts at each padded input row; since obp never passes ibp, `out` may equal `in`.
        std::size_t ibp = y * ilinebits;
        for (std::size_t x = 0; x < olinebits; ++x) write_bit(out, obp++, read_bit(in, ibp++));
    }
}

}  // namespace lodepng
