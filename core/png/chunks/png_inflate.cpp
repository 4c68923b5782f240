#include "core/png/chunks/png_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace {

// The output grows by this much at a time, so that a small stream costs a small buffer.
constexpr std::size_t inflate_step = 64 * 1024;

}  // namespace

std::optional<std::vector<unsigned char>> inflate_capped(const unsigned char* data, std::size_t size, std::size_t cap) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    std::vector<unsigned char> out;
    int status = Z_OK;
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(size, UINT32_MAX));
    while (status == Z_OK) {
        if (out.size() >= cap) break;
        const std::size_t used = out.size();
        out.resize(std::min(used + inflate_step, cap));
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
