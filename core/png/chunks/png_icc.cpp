#include "core/png/chunks/png_icc.h"

#include <algorithm>
#include <cstring>

#include "core/pixels/srgb_transform.h"
#include "core/png/chunks/png_chunk_walk.h"
#include "core/png/chunks/png_colour_space.h"
#include "core/png/chunks/png_inflate.h"

namespace {

// iCCP: a profile name of 1 to 79 Latin-1 letters, a zero, the compression method (0 is zlib),
// the compressed profile.
constexpr std::size_t max_profile_name = 79;
constexpr unsigned char zlib_method = 0;
// The profile header holds the data colour space at this offset.
constexpr std::size_t colour_space_offset = 16;
constexpr unsigned rgba = 4;

// The zero, the compression method and at least one byte of the stream.
constexpr std::size_t bytes_after_name = 3;

// The length of whatever stands in front of the chunk's first zero, when the compression method
// and a stream follow that zero: the name, as the decoders that read the profile take it.
std::optional<std::size_t> name_before_stream(const png_chunk& chunk) {
    const auto* zero = static_cast<const unsigned char*>(std::memchr(chunk.data(), 0, chunk.length));
    if (zero == nullptr) return std::nullopt;
    const auto name = static_cast<std::size_t>(zero - chunk.data());
    if (chunk.length - name < bytes_after_name) return std::nullopt;
    return name;
}

// The length of the chunk's profile name when its form is sound.
std::optional<std::size_t> profile_name_length(const png_chunk& chunk) {
    if (profile_form_of(chunk) != profile_form::sound) return std::nullopt;
    return name_before_stream(chunk);
}

}  // namespace

profile_form profile_form_of(const png_chunk& iccp) {
    const std::optional<std::size_t> name = name_before_stream(iccp);
    if (!name) return profile_form::unreadable;
    return *name == 0 || *name > max_profile_name ? profile_form::disputed_name : profile_form::sound;
}

std::optional<std::vector<unsigned char>> read_icc_profile(std::span<const unsigned char> file) {
    std::optional<std::vector<unsigned char>> profile;
    const colour_chunks_read read(file);
    walk_png_chunks(file, [&](const png_chunk& chunk) {
        // Only the profile a decoder reads: the first, in front of PLTE and the image data.
        if (!read.used(chunk)) return true;
        if (!chunk.is("iCCP")) return !chunk.is("IDAT");
        const std::optional<std::size_t> name = profile_name_length(chunk);
        if (!name) return false;
        // The name, its zero and the compression method.
        const std::size_t header = *name + 2;
        if (header > chunk.length || chunk.data()[*name + 1] != zlib_method) return false;
        profile = inflate_capped(chunk.data() + header, chunk.length - header, max_icc_profile_bytes);
        return false;
    });
    return profile;
}

std::optional<std::vector<unsigned char>> with_neutral_profile_name(const png_chunk& iccp) {
    const std::optional<std::size_t> name = profile_name_length(iccp);
    if (!name) return std::nullopt;
    std::vector<unsigned char> data(neutral_profile_name.begin(), neutral_profile_name.end());
    data.insert(data.end(), iccp.data() + *name, iccp.data() + iccp.length);
    return data;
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
