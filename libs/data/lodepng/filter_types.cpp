#include "lodepng/filter_types.h"

#include <cstdlib>
#include <new>

#include "lodepng/adam7.h"
#include "lodepng/checked_size.h"
#include "lodepng/chunks.h"
#include "lodepng/decoder.h"
#include "lodepng/inflate.h"
#include "lodepng/unfilter.h"

namespace lodepng {

namespace {

constexpr unsigned extraction_failed = 1;
// A chunk needs its length and type (8 bytes) and at least one more byte to be worth reading;
// fewer bytes after the last chunk end the walk quietly.
constexpr std::size_t min_chunk_tail = 9;
constexpr std::size_t chunk_type_letters = 4;
// The passes that hold the even and the odd rows of an interlaced image (pass 6 and pass 7).
constexpr int even_rows_pass = 5;
constexpr int odd_rows_pass = 6;

struct freed_block {
    unsigned char* data = nullptr;
    std::size_t size = 0;
    ~freed_block() { std::free(data); }
};

// Gathers the data of every IDAT chunk. Chunk CRCs are not checked and IEND needs no special
// case: the walk ends when the data does.
bool gather_idat(std::vector<unsigned char>& idat, const std::vector<unsigned char>& png) {
    const std::size_t size = png.size();
    std::size_t pos = png_signature_size;
    while (pos < size && size - pos >= min_chunk_tail) {
        const unsigned char* chunk = png.data() + pos;
        char type[chunk_type_letters + 1];
        chunk_type(type, chunk);
        for (std::size_t i = 0; i < chunk_type_letters; ++i) {
            if (type[i] == '\0') return false;
        }
        std::size_t length = chunk_length(chunk);
        std::size_t remaining = size - pos;
        if (chunk_type_equals(chunk, "IDAT")) {
            if (length > remaining || remaining - length < chunk_overhead) return false;
            const unsigned char* data = chunk_data(chunk);
            idat.insert(idat.end(), data, data + length);
        }
        pos += length + chunk_overhead;
    }
    return true;
}

// The filter bytes of `lines` scanlines of `linebytes` bytes from `start`, as far as `size`.
std::vector<unsigned char> filter_bytes(const unsigned char* data, std::size_t size, std::size_t start,
                                        std::size_t lines, std::size_t linebytes) {
    std::vector<unsigned char> list;
    std::size_t stride = saturating_add(linebytes, 1);
    for (std::size_t y = 0; y < lines; ++y) {
        std::size_t at = saturating_add(start, saturating_mul(y, stride));
        if (at >= size) break;
        list.push_back(data[at]);
    }
    return list;
}

bool extract(std::vector<std::vector<unsigned char>>& lists, const std::vector<unsigned char>& png) {
    State state;
    unsigned w = 0;
    unsigned h = 0;
    if (inspect_header(w, h, state, png.data(), png.size()) != 0) return false;
    std::vector<unsigned char> idat;
    if (!gather_idat(idat, png)) return false;
    const color_mode& mode = state.info_png.color;
    unsigned bpp = bits_per_pixel(mode);
    bool interlaced = state.info_png.interlace_method != 0;
    freed_block inflated;
    // The filtered size the header predicts bounds the inflate: more data is never read.
    if (inflate_zlib_stream(&inflated.data, &inflated.size, idat.data(), idat.size(), state.decoder.decompress,
                            filtered_image_size(w, h, bpp, interlaced)) != 0) {
        return false;
    }
    if (!interlaced) {
        lists.push_back(filter_bytes(inflated.data, inflated.size, 0, h, raw_image_size(w, 1, mode)));
        return true;
    }
    adam7_passes passes = adam7_get_pass_values(w, h, bpp);
    for (int i = 0; i < adam7_pass_count; ++i) {
        if (passes.width[i] == 0 || passes.height[i] == 0) {
            lists.emplace_back();
            continue;
        }
        std::size_t linebytes = raw_image_size(passes.width[i], 1, mode);
        lists.push_back(filter_bytes(inflated.data, inflated.size, passes.filter_start[i], passes.height[i], linebytes));
    }
    return true;
}

}  // namespace

unsigned get_filter_types_interlaced(std::vector<std::vector<unsigned char>>& lists,
                                     const std::vector<unsigned char>& png) {
    std::vector<std::vector<unsigned char>> result;
    try {
        if (!extract(result, png)) return extraction_failed;
    } catch (const std::bad_alloc&) {
        return extraction_failed;
    }
    lists.swap(result);
    return 0;
}

unsigned get_filter_types(std::vector<unsigned char>& out, const std::vector<unsigned char>& png, std::size_t rows) {
    std::vector<std::vector<unsigned char>> lists;
    if (get_filter_types_interlaced(lists, png) != 0) return extraction_failed;
    try {
        if (lists.size() == 1) {
            out.swap(lists[0]);
            return 0;
        }
        std::vector<unsigned char> types;
        types.reserve(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            const std::vector<unsigned char>& pass = lists[i % 2 == 0 ? even_rows_pass : odd_rows_pass];
            types.push_back(i / 2 < pass.size() ? pass[i / 2] : static_cast<unsigned char>(filter_none));
        }
        out.insert(out.end(), types.begin(), types.end());
    } catch (const std::bad_alloc&) {
        return extraction_failed;
    } catch (const std::length_error&) {
        return extraction_failed;
    }
    return 0;
}

}  // namespace lodepng
