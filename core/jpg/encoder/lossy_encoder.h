// The engine's own lossy JPEG encoder layer over the JPEG library's compressor: an encoder
// parameter record (chroma mode, entropy coding, quantisation choices, quality and the
// metadata to embed) and one call that encodes 8-bit RGB pixels with it into a baseline JPEG
// held in memory. The record is plain data with four metadata strings; `Encode` owns its
// compressor and its output block for the call and releases both before it returns, on every
// path. A library error, an allocation failure or metadata that no JPEG marker segment can
// carry make `Encode` return false; nothing is printed or thrown.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace jpeg_encoder {

// Chroma modes, by the numbers the engine's options use for them.
inline constexpr int yuv_420 = 1;  // chroma at half resolution both ways
inline constexpr int yuv_444 = 3;  // chroma at full resolution
inline constexpr int yuv_400 = 4;  // luminance only: a one-component (grey) JPEG

struct EncoderParam {
    int yuv_mode = yuv_420;
    // Huffman tables built from the image's own statistics (an extra pass over the coefficients)
    // instead of the standard's tables.
    bool Huffman_compress = true;
    // Quantisation tables derived for photographic content by perceptual tuning rather than the
    // standard's example tables, which waste bits on high frequencies at a given quality.
    bool adaptive_quantization = true;
    // Rate-distortion choice of the DC coefficients' rounding as well (with `use_trellis`).
    bool adaptive_bias = false;
    // Rate-distortion (trellis) choice of the AC coefficients' rounding: each block keeps the
    // quantised values that cost fewest bits for the distortion they add. A 4:2:0 encode
    // rounds so only together with `Huffman_compress`: the library's trellis passes write bad
    // codes for subsampled chroma without its Huffman optimisation.
    bool use_trellis = false;

    // Metadata, written as marker segments behind the start of the image and a JFIF header (the
    // one among `app_markers` when they hold one, else the library's): the segments of
    // `app_markers` in their order, with those of the three strings among them where `places`
    // puts them.
    std::string app_markers;  // whole APPn or COM segments (0xFF, code, length, data), as they are
    std::string exif;         // Exif payload (the TIFF structure), one APP1 with the Exif signature
    std::string iccp;         // ICC profile, split into as many APP2 chunks as it needs
    std::string xmp;          // XMP packet, one APP1 with the XMP namespace; at most 65,504 bytes

    // Where the segments of one string go: in front of the segment of `app_markers` that begins
    // at byte `offset`, or behind them all for an offset at or past their end. `places` lists
    // the three strings in the order they are written, by ascending offset (a source's order
    // kept); by default all three come behind `app_markers`: Exif, the ICC chunks, XMP. An
    // empty string writes nothing wherever it is placed.
    enum class metadata_kind : std::uint8_t { exif, icc, xmp };
    struct metadata_place {
        metadata_kind kind;
        std::size_t offset;
    };
    static constexpr std::size_t behind_app_markers = static_cast<std::size_t>(-1);
    static constexpr std::array<metadata_place, 3> default_places = {{{metadata_kind::exif, behind_app_markers},
                                                                      {metadata_kind::icc, behind_app_markers},
                                                                      {metadata_kind::xmp, behind_app_markers}}};
    std::array<metadata_place, 3> places = default_places;

    // Quality 0..100 (values outside are clamped); the standard scaling of the base tables.
    void SetQuality(float quality);
    [[nodiscard]] float quality() const { return quality_; }
    // Empties the four metadata strings and puts the three behind `app_markers` again.
    void ResetMetadata();

private:
    float quality_ = 75.0f;
};

// Encodes `width` x `height` RGB pixels (3 bytes a pixel, rows `stride` bytes apart) into
// `output` (replaced). False, with `output` empty, when the size is 0 or beyond 65,535, the
// library fails, or a metadata string does not fit its segments (an XMP packet over 65,504
// bytes, an Exif payload over 65,527 bytes, a profile beyond 255 chunks, malformed
// `app_markers`). An Adobe segment among `app_markers` is written with its colour-transform
// flag set to what the output holds (YCbCr, for a colour output): a flag copied from an
// RGB-coded source would make decoders show the YCbCr samples as RGB.
[[nodiscard]] bool Encode(const std::uint8_t* rgb, int width, int height, int stride, const EncoderParam& param,
                          std::string* output);

}  // namespace jpeg_encoder
