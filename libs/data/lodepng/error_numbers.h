// The PNG codec's error numbers. Every codec operation reports failure as one of these numbers
// (0 is success) and keeps the last one in the state's `error` field; the codec has no message
// texts. The numbers are part of the engine's interface: a file that fails to decode gets the
// low byte of its number as its result, so they never change meaning.
#pragma once

namespace lodepng {

enum error_number : unsigned {
    error_none = 0,
    error_fresh_state = 1,             // a state that has run no operation yet
    error_zlib_header_check = 24,      // (CMF * 256 + FLG) is not a multiple of 31
    error_zlib_method = 25,            // compression method not 8, or window above 32 KB
    error_zlib_dictionary = 26,        // the preset-dictionary flag is set
    error_too_short_for_header = 27,   // fewer than 33 bytes
    error_bad_signature = 28,
    error_first_chunk_not_ihdr = 29,
    error_missing_iend = 30,           // the next chunk header does not fit: the data ended early
    error_bad_color_type = 31,
    error_bad_compression_method = 32,
    error_bad_filter_method = 33,
    error_bad_interlace_method = 34,
    error_bad_filter_type = 36,        // a scanline's filter-type byte above 4
    error_bad_bit_depth = 37,          // bit depth not allowed for the colour type
    error_palette_too_big = 38,        // more than 256 entries, or tRNS longer than the palette
    error_trns_with_alpha = 42,        // tRNS in a grey+alpha or RGBA image
    error_no_input = 48,
    error_zlib_too_short = 53,
    error_unsupported_raw_mode = 56,   // the requested output colour mode cannot be produced
    error_bad_crc = 57,
    error_bad_adler = 58,
    error_bad_btype = 61,
    error_chunk_length_too_big = 63,   // chunk length field above 2^31 - 1
    error_chunk_past_end = 64,         // the chunk's data and CRC run past the input
    error_bad_palette_size = 68,
    error_unknown_critical_chunk = 69,
    error_bad_interlace_setting = 71,
    error_output_size_overflow = 77,
    error_out_of_memory = 83,
    error_pixels_too_short = 84,
    error_bad_filter_strategy = 88,
    error_inflated_size_mismatch = 91, // inflated data not exactly the size the header predicts
    error_image_too_big = 92,          // width * height overflows 32 bits or exceeds the pixel limit
    error_zero_dimension = 93,
    error_bad_ihdr_length = 94,
    error_bad_deflate_data = 95,       // invalid or truncated deflate data, or output beyond the cap
    // A palette image without a PLTE chunk (or with an empty one): decoding it would give black
    // pixels that a later encode could write back over the user's image.
    error_missing_palette = 106,
    // Filter strategy 6 with a filter list shorter than the image's rows or holding a type above
    // 4: filtering with it would read past the list or leave scanlines unwritten.
    error_bad_predefined_filters = 107,
    // Compressed blocks asked for (`btype` 1 or 2) without a compressor hook, or a hook that
    // reported success without handing back a stream: the file would hold no valid IDAT data.
    error_missing_compressor = 108,
    // A palette order asked for while the caller's pixels are not 8-bit RGBA: the orderings
    // read the image four bytes per pixel, which would run past a smaller buffer.
    error_order_needs_rgba8 = 109,
    // The compressor hook's stream grew past the state's `size_limit`: the caller's smaller file
    // stands. Not a fault of the image; the caller asked to be told.
    error_over_size_limit = 110,
};

}  // namespace lodepng
