// The metadata carry-over of the lossy road: turns the APPn segments saved from the source into
// the four metadata strings of the encoder parameters: the Exif payload, the XMP packet (with a
// verified extended XMP appended), the ICC profile reassembled from its chunks, and the other
// segments copied whole, as the strip level keeps them. Pure work on bytes the caller owns;
// malformed or inconsistent metadata are dropped, never an error (an inconsistent ICC profile
// drops every metadatum of the file). Allocates only strings and buffers bounded by the
// segments it reads; prints and throws nothing but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/records/image_context.h"
#include "core/jpg/encoder/lossy_encoder.h"
#include "core/jpg/jpeg_pixel_reader.h"

// One ICC profile chunk: its payload (after the 14-byte chunk header) and its sequence number.
struct icc_segment {
    const std::uint8_t* payload;
    std::size_t length;
    std::uint8_t sequence;
};

// The reassembly of an extended XMP packet from its portions.
struct extended_xmp_state {
    const std::string* xmp;  // the main packet, whose HasExtendedXMP note must name the GUID
    std::vector<std::uint8_t> buffer;
    std::uint64_t received = 0;
    char guid[32] {};
    bool guid_set = false;
    bool valid = false;
    // A declared full length above this cannot come from the file: such portions are ignored
    // rather than allocating the length a hostile segment names.
    std::uint64_t max_length = 0;
};

// Appends the payload to `target` only when `target` is still empty (the first segment of a
// kind wins). Returns whether it did.
bool append_metadata(const std::uint8_t* data, std::size_t length, std::string& target);

// Takes one extended-XMP portion (the payload after the namespace). Returns 1 when taken, 0
// when ignored; `state.valid` says whether the packet is complete and verified.
int merge_extended_xmp(const std::uint8_t* data, std::size_t length, extended_xmp_state& state);

// Two uppercase hexadecimal digits and a terminating zero.
void format_hex_byte(char out[3], std::uint8_t byte);

// Orders chunks by ascending sequence number.
[[nodiscard]] bool compare_icc_segments(const icc_segment& a, const icc_segment& b);

// Fills the metadata strings of `param` from `segments` (file order) by the context's
// `strip_level`, `keep_icc`, `keep_exif` and `to_srgb`; at strip level 2 leaves them alone.
// At strip level 0 every segment goes over: Exif, XMP (with its verified extension appended)
// and the ICC profile into their strings, a second Exif segment or XMP packet and every other
// segment (APP0, comments, APPn) whole into `app_markers`. At levels 0 and 1 the strings' places
// put their segments where the source had them, and the multi-picture index goes over whole (the
// images it lists stay behind the image). At level 1, with `trailer_kept` (the data after the
// image goes behind the new one), so do the segments that index that data: an XMP packet that
// names it into `xmp`, its extended XMP and the gain-map metadata whole; and of the Exif
// segments only the first (the one the orientation was read from). False when something strip
// level 0 keeps cannot be carried (an extended XMP that does not come together or is not named by the
// main packet, an inconsistent ICC profile): the file must then be left as it is.
// `max_extended_xmp` bounds the declared length of an extended XMP (the source's size will do).
[[nodiscard]] bool carry_lossy_metadata(const std::vector<jpeg_segment>& segments, const image_context& ctx,
                                        bool trailer_kept, std::uint64_t max_extended_xmp,
                                        jpeg_encoder::EncoderParam& param);
