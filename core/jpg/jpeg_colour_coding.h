// How a decoder settles the coding of a file's components (grey, YCbCr, RGB, CMYK, YCCK), which
// no frame header states: by the JFIF header first (it means YCbCr), then by the colour transform
// of the Adobe segment, then by the component numbers ('R', 'G', 'B' for RGB), as the JPEG
// library and every common decoder that follows it do. A road that drops some segments must
// leave those that keep the reading the source had, or the same samples are shown in other
// colours. Pure decisions over bytes the caller owns; prints and throws nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// What the segments of a file tell a decoder about the coding, gathered over them in file order.
struct colour_coding_signals {
    bool jfif = false;
    bool adobe = false;
    std::uint8_t adobe_transform = 0;  // of the last Adobe segment: a later one overrides

    // Takes the segment with marker code `code` and `length` bytes of data into account.
    void note(int code, const std::uint8_t* data, std::size_t length);
};

// What the frame header tells: how many components, and the numbers of the first three, which
// decide the coding of a three-component file that carries neither segment.
struct frame_components {
    int count = 0;
    std::array<int, 3> ids {};

    bool operator==(const frame_components&) const = default;
};

// The frame of `count` components that `info` describes (a compressor's or a decompressor's).
[[nodiscard]] frame_components frame_components_of(const jpeg_component_info* info, int count);

// True for the data of a JFIF APP0 header that a decoder takes as one.
[[nodiscard]] bool is_jfif_header(const std::uint8_t* data, std::size_t length);
// True for the data of an Adobe APP14 segment that a decoder takes its colour transform from.
[[nodiscard]] bool is_adobe_segment(const std::uint8_t* data, std::size_t length);

// The coding a decoder reads the components of a file with `frame` and `signals` in:
// JCS_UNKNOWN for a component count it does not know.
[[nodiscard]] J_COLOR_SPACE colour_coding_read(const frame_components& frame, const colour_coding_signals& signals);
