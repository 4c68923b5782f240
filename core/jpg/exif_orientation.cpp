/*
 * Reads IFD0's Orientation from an Exif segment by checking the signature and handing the TIFF
 * bytes after it to core/exif's reader, and builds the smallest Exif segment by putting the
 * signature in front of core/exif's orientation-only TIFF structure.
 */
#include "core/jpg/exif_orientation.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/exif/tiff_orientation.h"
#include "core/jpg/jpeg_constants.h"

using namespace jpeg_format;

// Keeps the subtraction in exif_orientation from wrapping once the length check has passed.
static_assert(min_exif_segment_length >= exif_signature_length);

std::uint8_t exif_orientation(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length < min_exif_segment_length) return 0;
    if (std::memcmp(data, exif_signature, exif_signature_length) != 0) return 0;
    // The TIFF structure starts right after the signature.
    return exif_tiff::read_orientation(data + exif_signature_length, length - exif_signature_length);
}

orientation_exif orientation_exif_segment(std::uint8_t orientation) {
    // The signature and the TIFF structure fill the array exactly, so both copies stay in bounds.
    static_assert(exif_signature_length + exif_tiff::orientation_structure_length == orientation_exif_length);
    const exif_tiff::orientation_structure tiff = exif_tiff::orientation_only(orientation);
    orientation_exif data{};
    std::copy(std::begin(exif_signature), std::end(exif_signature), data.begin());
    std::copy(tiff.begin(), tiff.end(), data.begin() + exif_signature_length);
    return data;
}
