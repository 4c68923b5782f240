#include "core/png/chunks/png_icc.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/pixels/srgb_transform.h"
#include "core/png/chunks/png_chunk_walk.h"
#include "core/png/chunks/png_colour_space.h"

namespace {

// iCCP: a profile name of 1 to 79 Latin-1 letters, a zero, the compression method (0 is zlib),
// the compressed profile.
constexpr std::size_t max_profile_name = 79;
constexpr unsigned char zlib_method = 0;
// The profile header holds the data colour space at this offset.
constexpr std::size_t colour_space_offset = 16;
constexpr std::size_t inflate_step = 64 * 1024;
constexpr unsigned rgba = 4;

std::optional<std::vector<unsigned char>> inflate_capped(const unsigned char* data, std::size_t size) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    std::vector<unsigned char> out;
    int status = Z_OK;
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(size, UINT32_MAX));
    while (status == Z_OK) {
        if (out.size() >= max_icc_profile_bytes) break;
        const std::size_t used = out.size();
        out.resize(std::min(used + inflate_step, max_icc_profile_bytes));
        stream.next_out = out.data() + used;
        stream.avail_out = static_cast<uInt>(out.size() - used);
        status = inflate(&stream, Z_NO_FLUSH);
        out.resize(out.size() - stream.avail_out);
        if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // the stream ends early
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::vector<unsigned char>> read_icc_profile(std::span<const unsigned char> file) {
    std::optional<std::vector<unsigned char>> profile;
    const colour_chunks_read read(file);
    walk_png_chunks(file, [&](const png_chunk& chunk) {
        // Only the profile a decoder reads: the first, in front of PLTE and the image data.
        if (!read.used(chunk)) return true;
        if (!chunk.is("iCCP")) return !chunk.is("IDAT");
        const unsigned char* data = chunk.data();
        const std::size_t name_room = std::min<std::size_t>(chunk.length, max_profile_name + 1);
        const auto* end_of_name = static_cast<const unsigned char*>(std::memchr(data, 0, name_room));
        if (end_of_name == nullptr || end_of_name == data) return false;
        const std::size_t header = static_cast<std::size_t>(end_of_name - data) + 2;
        if (header > chunk.length || end_of_name[1] != zlib_method) return false;
        profile = inflate_capped(data + header, chunk.length - header);
        return false;
    });
    return profile;
}

bool profile_keeps_greys(std::span<const unsigned char> profile) {
    constexpr unsigned levels = 256;
    std::vector<unsigned char> greys(levels * rgba);
    for (unsigned v = 0; v < levels; ++v) {
        std::fill_n(greys.begin() + v * rgba, 3, static_cast<unsigned char>(v));
        greys[v * rgba + 3] = 255;
    }
    const std::vector<unsigned char> before = greys;
    return profile_colour_space(profile) == icc_colour_space::rgb && transform_rgba_to_srgb(profile, greys, levels) &&
           greys == before;
}

icc_colour_space profile_colour_space(std::span<const unsigned char> profile) {
    if (profile.size() < colour_space_offset + 4) return icc_colour_space::other;
    const unsigned char* space = profile.data() + colour_space_offset;
    if (std::memcmp(space, "GRAY", 4) == 0) return icc_colour_space::grey;
    if (std::memcmp(space, "RGB ", 4) == 0) return icc_colour_space::rgb;
    return icc_colour_space::other;
}
