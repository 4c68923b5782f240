// The encoder's road: stored blocks and zlib framing, the compressor hook contract, chunk
// order and transparency chunks, IDAT splitting, the error numbers and what the output and the
// State hold after each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "lodepng/chunk_writer.h"
#include "lodepng/lodepng.h"
#include "lodepng/output_buffer.h"
#include "lodepng/zlib_framing.h"
#include "tests/lodepng/encode_support.h"
#include "tests/lodepng/libpng_oracle.h"

namespace {

using namespace encode_support;

struct encoded {
    unsigned error;
    bytes file;
};

// The State is local, so a case that needs state.error or output_mode after encoding builds its
// own State; setup runs after prepare_state and so overrides the hook, strategy or colour mode
// that prepare_state chose.
encoded encode(const sample_image& image, const std::function<void(lodepng::State&)>& setup = {}) {
    lodepng::State state;
    prepare_state(state, image);
    if (setup) setup(state);
    encoded e;
    e.error = lodepng::encode_png(e.file, image.pixels, image.w, image.h, state, {});
    return e;
}

// A grey 8-bit row of w pixels filters to w + 1 bytes: the stored blocks see exactly that.
TEST(png_encoder_stored, cuts_blocks_at_65535_bytes_behind_the_zlib_header) {
    // Worked for w = 65535: the filtered row is 65536 bytes, so a non-final stored block (header
    // byte 0) of 65535 bytes starts at offset 2, and the next header sits at 2 + 5 + 65535 =
    // 65542, a final block (header byte 1) holding 1 byte; for w = 65534 the 65535 bytes fit one
    // final block.
    struct {
        unsigned w;
        std::vector<std::size_t> block_starts;  // offsets of block headers in the IDAT data
        std::vector<unsigned char> headers;
    } cases[] = {
        {65534, {2}, {1}},
        {65535, {2, 2 + 5 + 65535}, {0, 1}},
    };
    for (const auto& c : cases) {
        // Height 1 gives a single row, so the stored data is exactly one row's w + 1 bytes.
        sample_image image = make_sample({"grey8", 0, 8, false}, content::noise, c.w, 1, 1);
        encoded e = encode(image, [](lodepng::State& s) {
            // btype 0 asks for stored blocks, so the block layout follows from the filtered size
            // alone and no hook is involved.
            s.encoder.compress.btype = 0;
            s.encoder.filter_strategy = 0;
        });
        ASSERT_EQ(e.error, 0u);
        bytes idat = chunk_data(e.file, "IDAT");
        ASSERT_GE(idat.size(), 2u);
        // The two zlib header bytes come before the first block header, which is why block offsets
        // start at 2.
        EXPECT_EQ(idat[0], 0x78);
        EXPECT_EQ(idat[1], 0xDA);
        for (std::size_t i = 0; i < c.block_starts.size(); ++i) EXPECT_EQ(idat[c.block_starts[i]], c.headers[i]);
        // Inflating back to w + 1 bytes shows the split blocks carry the whole row with nothing
        // lost or repeated.
        EXPECT_EQ(inflate_idat(e.file).size(), c.w + 1u);
    }
}

TEST(png_encoder_stored, writes_one_empty_final_block_for_no_data) {
    // With no input the writer still emits one block: final bit set, length 0 and its complement
    // 0xFFFF, filling exactly the overhead size.
    unsigned char out[lodepng::stored_block_overhead];
    lodepng::deflate_no_compression(out, nullptr, 0);
    EXPECT_EQ(bytes(out, out + sizeof(out)), (bytes{1, 0, 0, 0xFF, 0xFF}));
}

TEST(png_encoder_hook, frames_the_hook_stream_whatever_its_level) {
    sample_image image = make_sample({"rgb8", 2, 8, false}, content::gradient, 20, 10, 1);
    // Levels 12 and 77 are beyond the usual range and 0 means no compression, yet the zlib header
    // around the hook's output stays the same.
    for (int level : {0, 1, 12, 77}) {
        // The pointer to the loop variable stays valid because encode finishes inside the same
        // iteration.
        encoded e = encode(image, [&](lodepng::State& s) { s.encoder.compress.custom_context = &level; });
        ASSERT_EQ(e.error, 0u);
        bytes idat = chunk_data(e.file, "IDAT");
        EXPECT_EQ(idat[0], 0x78);
        EXPECT_EQ(idat[1], 0xDA);
        // libpng reads the file untransformed, so its rows can be compared byte for byte with
        // padded_rows.
        auto decoded = libpng_oracle::read_png(e.file, libpng_oracle::read_as::stored);
        ASSERT_TRUE(decoded.has_value()) << "level " << level;
        EXPECT_EQ(decoded->rows, padded_rows(image));
    }
}

// A non-zero return from the hook is passed through unchanged as the encode error, here 5.
unsigned failing_hook(unsigned char**, std::size_t*, const unsigned char*, std::size_t,
                      const lodepng::compress_settings*) {
    return 5;
}

// Reports success but leaves out and out_size untouched, so the encoder gets no stream.
unsigned empty_hook(unsigned char**, std::size_t*, const unsigned char*, std::size_t,
                    const lodepng::compress_settings*) {
    return 0;
}

TEST(png_encoder_hook, failure_is_the_encode_error_with_no_idat_written) {
    sample_image image = make_sample({"palette2", 3, 2, true}, content::noise, 8, 4, 1);
    lodepng::State state;
    prepare_state(state, image);
    state.encoder.compress.compress_callback = failing_hook;
    bytes out;
    EXPECT_EQ(lodepng::encode_png(out, image.pixels, image.w, image.h, state, {}), 5u);
    EXPECT_EQ(state.error, 5u);
    // IHDR, PLTE and tRNS are written before the hook runs and remain in the output; no IDAT or
    // IEND follow the failure.
    EXPECT_EQ(chunk_types(out), (std::vector<std::string>{"IHDR", "PLTE", "tRNS"}));
}

// Compressed blocks without a hook, or a hook that hands back nothing, would leave the file
// without image data; both are refused.
TEST(png_encoder_hook, missing_or_empty_stream_is_error_108) {
    sample_image image = make_sample({"grey8", 0, 8, false}, content::noise, 4, 4, 1);
    EXPECT_EQ(encode(image, [](lodepng::State& s) { s.encoder.compress.compress_callback = nullptr; }).error, 108u);
    EXPECT_EQ(encode(image, [](lodepng::State& s) { s.encoder.compress.compress_callback = empty_hook; }).error, 108u);
    EXPECT_EQ(encode(image, [](lodepng::State& s) {
                  s.encoder.compress.compress_callback = nullptr;
                  // Stored blocks need no hook, so a null callback is accepted once btype is 0.
                  s.encoder.compress.btype = 0;
              }).error,
              0u);
}

// No IDAT chunk holds more than the format's 2^31 - 1 bytes: one chunk holding the whole stream
// whatever its size would make a file no reader (our decoder included) accepts, so the stream is
// split; a small limit shows the split on a small stream.
TEST(png_encoder_idat, splits_a_long_stream_over_chunks_within_the_limit) {
    // Width 30 in RGBA8 is 120 bytes a row; each row below gets a leading 0 filter byte, 20 × 121
    // = 2420 bytes in all.
    sample_image image = make_sample({"rgba8", 6, 8, false}, content::noise, 30, 20, 3);
    bytes filtered;
    for (std::size_t y = 0; y < image.h; ++y) {
        filtered.push_back(0);
        filtered.insert(filtered.end(), image.pixels.begin() + static_cast<long>(y * 120),
                        image.pixels.begin() + static_cast<long>((y + 1) * 120));
    }
    constexpr std::size_t limit = 1000;
    bytes file = assemble_png(image, 0, filtered, limit);
    ASSERT_FALSE(file.empty());

    std::size_t idat_bytes = 0;
    std::size_t idat_chunks = 0;
    // Chunks are walked from just after the 8-byte signature; each one spends 12 bytes on length,
    // type and CRC around its data.
    for (std::size_t pos = 8; pos + 12 <= file.size(); pos += lodepng::chunk_length(file.data() + pos) + 12) {
        if (std::memcmp(file.data() + pos + 4, "IDAT", 4) != 0) continue;
        EXPECT_LE(lodepng::chunk_length(file.data() + pos), limit);
        idat_bytes += lodepng::chunk_length(file.data() + pos);
        ++idat_chunks;
    }
    // The count must equal the ceiling of total over limit, so the stream is not cut into more
    // chunks than the limit requires.
    EXPECT_EQ(idat_chunks, (idat_bytes + limit - 1) / limit);
    EXPECT_GT(idat_chunks, 1u);
    auto decoded = libpng_oracle::read_png(file, libpng_oracle::read_as::stored);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->rows, padded_rows(image));
    // pngcheck confirms a file split this way is still well formed.
    EXPECT_EQ(run_pngcheck({file}).exit_code, 0);
}

TEST(png_encoder_idat, refuses_a_single_chunk_beyond_the_format_limit) {
    lodepng::output_buffer out;
    unsigned char byte = 0;
    // The length 2^31 is one past the format's maximum; only a single data byte exists, so the
    // call must refuse before reading the data, and leaves the buffer empty.
    EXPECT_EQ(lodepng::chunk_create(out, std::size_t{1} << 31, "IDAT", &byte), 77u);
    EXPECT_EQ(out.size(), 0u);
}

struct chunk_case {
    const char* name;
    sample_mode mode;
    bool given_palette;
    std::vector<std::string> chunks;
};

TEST(png_encoder_chunks, come_in_order_with_transparency_only_where_needed) {
    // PLTE appears for a palette, or for RGB/RGBA when a palette is given, but not for grey+alpha;
    // tRNS appears only where a key or translucent entry exists, never for alpha types.
    const chunk_case cases[] = {
        {"opaque palette", {"palette4", 3, 4, false}, false, {"IHDR", "PLTE", "IDAT", "IEND"}},
        {"translucent palette", {"palette4", 3, 4, true}, false, {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}},
        {"grey key", {"grey8", 0, 8, true}, false, {"IHDR", "tRNS", "IDAT", "IEND"}},
        {"rgb key with palette", {"rgb8", 2, 8, true}, true, {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}},
        {"rgba with palette", {"rgba8", 6, 8, false}, true, {"IHDR", "PLTE", "IDAT", "IEND"}},
        {"grey alpha", {"grey_alpha8", 4, 8, false}, false, {"IHDR", "IDAT", "IEND"}},
        {"grey alpha with palette", {"grey_alpha8", 4, 8, false}, true, {"IHDR", "IDAT", "IEND"}},
    };
    for (const chunk_case& c : cases) {
        sample_image image = make_sample(c.mode, content::gradient, 9, 5, 1);
        encoded e = encode(image, [&](lodepng::State& s) {
            // Only cases flagged given_palette install seven opaque entries into the file's colour
            // mode.
            if (!c.given_palette) return;
            s.encoder.use_given_palette = 1;
            for (unsigned i = 0; i < 7; ++i) {
                // A failing ASSERT here returns from the lambda only, not from the test.
                ASSERT_EQ(lodepng::palette_append(s.info_png.color, 10 * i, 20, 30, 255), 0u);
            }
        });
        ASSERT_EQ(e.error, 0u) << c.name;
        EXPECT_EQ(chunk_types(e.file), c.chunks) << c.name;
        EXPECT_EQ(run_pngcheck({e.file}).exit_code, 0) << c.name;
    }
}

TEST(png_encoder_chunks, trns_of_a_palette_ends_at_its_last_translucent_entry) {
    sample_image image = make_sample({"palette2", 3, 2, false}, content::noise, 4, 4, 1);
    // Palette bytes are R, G, B, A per entry, so index 3 is the alpha of entry 0.
    image.palette[3] = 128;  // only the first entry translucent
    encoded e = encode(image);
    ASSERT_EQ(e.error, 0u);
    bytes file = e.file;
    std::size_t pos = 8;
    while (std::memcmp(file.data() + pos + 4, "tRNS", 4) != 0) pos += lodepng::chunk_length(file.data() + pos) + 12;
    EXPECT_EQ(lodepng::chunk_length(file.data() + pos), 1u);
    // Chunk data begins 8 bytes into the chunk, after length and type; a one-byte tRNS carries
    // entry 0's alpha.
    EXPECT_EQ(file[pos + 8], 128);
}

struct error_case {
    const char* name;
    std::function<void(lodepng::State&)> setup;
    unsigned expected;
};

TEST(png_encoder_errors, stop_the_encode_before_any_byte_is_written) {
    // Each case breaks exactly one setting of an otherwise valid RGB8 State and names the error it
    // should give.
    const error_case cases[] = {
        {"empty palette", [](lodepng::State& s) { s.info_png.color.colortype = 3; }, 68},
        {"given palette empty", [](lodepng::State& s) { s.encoder.use_given_palette = 1; }, 68},
        {"btype 3", [](lodepng::State& s) { s.encoder.compress.btype = 3; }, 61},
        {"interlace 2", [](lodepng::State& s) { s.info_png.interlace_method = 2; }, 71},
        {"file colour type 1", [](lodepng::State& s) { s.info_png.color.colortype = 1; }, 31},
        {"file depth 4 for rgb", [](lodepng::State& s) { s.info_png.color.bitdepth = 4; }, 37},
        {"raw colour type 7", [](lodepng::State& s) { s.info_raw.colortype = 7; }, 31},
        {"strategy 9", [](lodepng::State& s) { s.encoder.filter_strategy = 9; }, 88},
        {"no predefined list", [](lodepng::State& s) { s.encoder.filter_strategy = 6; }, 107},
    };
    sample_image image = make_sample({"rgb8", 2, 8, false}, content::noise, 5, 3, 1);
    for (const error_case& c : cases) {
        lodepng::State state;
        prepare_state(state, image);
        c.setup(state);
        // The output is primed with 42 so that both clearing and appending would show up as a
        // failure.
        bytes out = {42};
        EXPECT_EQ(lodepng::encode_png(out, image.pixels, image.w, image.h, state, {}), c.expected) << c.name;
        EXPECT_EQ(state.error, c.expected) << c.name;
        EXPECT_EQ(out, bytes{42}) << c.name;
    }
    lodepng::State state;
    prepare_state(state, image);
    bytes out;
    // A zero width is checked apart from the table, through the encode arguments rather than the
    // State.
    EXPECT_EQ(lodepng::encode_png(out, image.pixels, 0, 3, state, {}), 93u);
}

TEST(png_encoder_errors, short_pixels_give_84_and_leave_the_state_error) {
    sample_image image = make_sample({"rgba8", 6, 8, false}, content::noise, 5, 3, 1);
    image.pixels.pop_back();
    lodepng::State state;
    prepare_state(state, image);
    bytes out;
    EXPECT_EQ(lodepng::encode_png(out, image.pixels, image.w, image.h, state, {}), 84u);
    // The returned code 84 and state.error differ here: the State records 1 while the call reports
    // 84, and nothing is written.
    EXPECT_EQ(state.error, 1u);
    EXPECT_TRUE(out.empty());
}

TEST(png_encoder, appends_to_the_output_and_records_the_chosen_mode) {
    sample_image image = make_sample({"palette4", 3, 4, true}, content::noise, 6, 6, 1);
    lodepng::State state;
    prepare_state(state, image);
    bytes out = {1, 2, 3};
    ASSERT_EQ(lodepng::encode_png(out, image.pixels, image.w, image.h, state, {}), 0u);
    // Existing output bytes are kept and the PNG signature follows them at offset 3.
    EXPECT_EQ(bytes(out.begin(), out.begin() + 3), (bytes{1, 2, 3}));
    EXPECT_EQ(std::memcmp(out.data() + 3, lodepng::png_signature, 8), 0);
    // Neither automatic nor a given palette: the chosen mode stays as it was.
    EXPECT_EQ(state.output_mode.colortype, 6u);

    state.encoder.use_given_palette = 1;
    out.clear();
    ASSERT_EQ(lodepng::encode_png(out, image.pixels, image.w, image.h, state, {}), 0u);
    // With a given palette the recorded mode matches the file's colour mode, yet its palette
    // compares unequal to info_png's own palette member.
    EXPECT_TRUE(lodepng::color_mode_equal(state.output_mode, state.info_png.color));
    EXPECT_NE(state.output_mode.palette, state.info_png.color.palette);
}

}  // namespace
