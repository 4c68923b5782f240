// Test support of the APNG optimisers: a small APNG writer with exact control of every field
// (colour type, bit depth, palette and tRNS, frame rectangles, dispose and blend ops, delays, how
// a frame's stream is cut into chunks), and Pillow (Debian's python3-pil) as the independent
// decoder that composes every frame of a file into RGBA.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace apng_test {

using bytes = std::vector<std::uint8_t>;

struct frame_recipe {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t delay_num = 1;
    std::uint16_t delay_den = 10;
    std::uint8_t dispose = 0;  // 0 none, 1 background, 2 previous
    std::uint8_t blend = 0;    // 0 source, 1 over
    // width x height x channels samples at the file's bit depth, row by row.
    std::vector<std::uint16_t> samples;
};

struct animation_recipe {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t colour_type = 6;
    std::uint8_t bit_depth = 8;
    bytes palette;  // PLTE data (R, G, B per entry); written when not empty
    bytes trns;     // tRNS data as stored; written when not empty
    std::uint32_t plays = 0;
    // A default image that is not part of the animation (IDAT before the first fcTL).
    std::optional<std::vector<std::uint16_t>> default_image;
    std::vector<frame_recipe> frames;
    // Cut each frame's zlib stream into chunks of this many bytes (0: one chunk per frame).
    std::size_t data_chunk_bytes = 0;
    // acTL num_frames when it should differ from the number of frames written.
    std::optional<std::uint32_t> num_frames;
    // Every frame's rows in the seven passes of Adam7 (IHDR interlace method 1).
    bool interlaced = false;
};

// Samples per pixel of a PNG colour type.
[[nodiscard]] std::uint32_t channels_of(std::uint8_t colour_type);

// Bytes of a PNG chunk: length, type, data, CRC-32 over type and data.
[[nodiscard]] bytes png_chunk(const char* type, const bytes& data);

// The zlib stream of one frame's rows: samples packed at `bit_depth`, each row filtered with the
// next of the five PNG filters in turn (so that a reader must reverse all of them); interlaced,
// the rows of each Adam7 pass in turn.
[[nodiscard]] bytes frame_stream(std::uint8_t colour_type, std::uint8_t bit_depth, std::uint32_t width,
                                 std::uint32_t height, const std::vector<std::uint16_t>& samples,
                                 bool interlaced = false);

// The whole file: signature, IHDR, acTL, PLTE, tRNS, the default image, frames (fcTL, then IDAT
// for the first frame when it is the default image, fdAT otherwise), IEND.
[[nodiscard]] bytes write_apng(const animation_recipe& recipe);

// Chunk-level editing for hostile files: the offset of the first chunk of `type` at or after
// `from` (the signature skipped), or nullopt.
[[nodiscard]] std::optional<std::size_t> find_chunk(const bytes& file, const char* type, std::size_t from = 8);

// Sequence damage: `file` with its fcTL and fdAT chunks numbered `numbers` in file order (those
// beyond the list keep their numbers), each CRC made anew; and `file` with the `nth` chunk of
// `type` (from 0) written twice in a row, number and all.
[[nodiscard]] bytes with_sequence_numbers(bytes file, const std::vector<std::uint32_t>& numbers);
[[nodiscard]] bytes with_chunk_twice(const bytes& file, const char* type, std::size_t nth = 0);

// A chunk as read back by an independent walk of a file.
struct chunk_view {
    std::string type;
    bytes data;
    std::uint32_t crc = 0;
    bool crc_ok = false;
};
[[nodiscard]] std::vector<chunk_view> read_chunks(const bytes& file);

// Every frame of `file` as Pillow composes it, converted to RGBA (4 x width x height bytes per
// frame, in Pillow's frame order: a separate default image comes first). nullopt when Pillow
// cannot open or compose the file, or is missing.
struct pillow_frames {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<bytes> frames;
};
[[nodiscard]] std::optional<pillow_frames> pillow_compose(const bytes& file);
[[nodiscard]] std::optional<pillow_frames> pillow_compose_path(const std::string& path);
// Several files through one Pillow process (its start-up dominates the time of small files).
[[nodiscard]] std::vector<std::optional<pillow_frames>> pillow_compose_many(const std::vector<bytes>& files);
[[nodiscard]] bool pillow_available();

// Index of the first pixel where two RGBA pictures differ, pixels of alpha 0 counting as equal
// whatever their colour; nullopt when they agree (and have the same size).
[[nodiscard]] std::optional<std::size_t> first_rgba_difference(const std::uint8_t* a, const std::uint8_t* b,
                                                               std::size_t pixels);

}  // namespace apng_test
