// The codec state: one record that drives every decode and encode. A caller builds a `State`
// on its own stack, changes the few settings its path needs, passes it by reference to the
// codec operations, reads back the result fields (the decoded colour mode, the mode the encoder
// chose, the last error number) and lets it go out of scope. The state owns the palettes of its
// three colour modes; the filter list and the compressor context it points to belong to the
// caller and must outlive the operations that use them. A state is used by one thread at a time.
#pragma once

#include <cstddef>

#include "lodepng/color_mode.h"
#include "lodepng/error_numbers.h"

namespace lodepng {

struct decompress_settings {
    unsigned ignore_adler32 = 0;  // 1 skips the Adler-32 check at the end of the zlib stream
};

struct decoder_settings {
    decompress_settings decompress;
    unsigned ignore_crc = 0;     // 1 skips the CRC-32 checks of IHDR and every later chunk
    unsigned color_convert = 1;  // 0: pixels are handed over as stored and `info_raw` copies the file's mode
};

struct compress_settings;

// The compressor hook: compresses `insize` bytes at `in` into a raw DEFLATE stream in a block
// from the C allocator (`*out`, `*outsize`; null and 0 on entry), which the codec frees.
// Returns 0 on success, any other number is the encode's error. Under a `size_limit` a hook may
// stop once its stream has grown past the limit and return `error_over_size_limit`.
using compress_callback = unsigned(unsigned char** out, std::size_t* outsize, const unsigned char* in,
                                   std::size_t insize, const compress_settings* settings);

// Handed to the compressor hook with every call.
struct compress_settings {
    unsigned btype = 2;          // 0: the codec writes stored blocks itself; 1, 2: the hook compresses
    unsigned minmatch = 3;       // handed to the hook unchanged
    unsigned nicematch = 128;    // handed to the hook unchanged
    unsigned lazymatching = 1;   // handed to the hook unchanged
    ::lodepng::compress_callback* compress_callback = nullptr;
    void* custom_context = nullptr;  // the hook's own parameters; not owned
    // 0: none. Otherwise the caller has a file of this many bytes already and wants no stream
    // longer than it: a file holds its stream, so such a stream cannot make a smaller file, and
    // the work of finishing it is saved.
    std::size_t size_limit = 0;
};

struct encoder_settings {
    compress_settings compress;
    unsigned auto_convert = 1;       // 1: the encoder chooses the output colour mode itself
    // 1: that choice takes a palette, RGB or RGBA even for grey pixels, for a file whose RGB
    // colour profile must stay (a grey file cannot carry one).
    unsigned colour_types_only = 0;
    unsigned clean_transparent = 1;  // 1: fully transparent pixels may be rewritten while filtering
    unsigned filter_strategy = 8;    // the filter strategy code
    // Strategy 6: the filter type of every image row, `predefined_filters_count` entries of
    // 0..4 (an interlaced image's passes take the entries of the rows they sample); not owned.
    // A list shorter than the image, or holding a value above 4, is refused.
    const unsigned char* predefined_filters = nullptr;
    std::size_t predefined_filters_count = 0;
    unsigned use_given_palette = 0;  // 1: keep the colour mode of `info_png.color`, palette included
};

// The state record. Its destructor is its only virtual operation; the palettes of the colour
// modes are released by their own destructors.
struct LodePNGState {
    decoder_settings decoder;
    encoder_settings encoder;
    color_mode info_raw;     // the caller's pixels: input of an encode, output of a decode
    png_info info_png;       // the file: filled by a decode, the wanted interlace (and mode) of an encode
    color_mode output_mode;  // the colour mode the last automatic or given-palette encode chose
    unsigned error = error_fresh_state;  // the last operation's error number

    LodePNGState() = default;
    virtual ~LodePNGState() = default;
    LodePNGState(const LodePNGState&) = delete;
    LodePNGState& operator=(const LodePNGState&) = delete;
};

class State : public LodePNGState {
public:
    State() = default;
    ~State() override = default;
};

}  // namespace lodepng
