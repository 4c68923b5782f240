#include "core/jpg/jpeg_layout.h"

#include <cstring>

#include "core/jpg/jpeg_constants.h"

namespace {

using namespace jpeg_format;

constexpr std::uint8_t marker_prefix = 0xFF;
constexpr std::uint8_t stuffed_zero = 0x00;  // 0xFF 0x00 inside entropy-coded data is a data byte
constexpr std::uint8_t marker_tem = 0x01;
constexpr std::uint8_t marker_rst0 = 0xD0;
constexpr std::uint8_t marker_rst7 = 0xD7;
constexpr std::uint8_t marker_soi = 0xD8;
constexpr std::uint8_t marker_eoi = 0xD9;
constexpr std::uint8_t marker_sos = 0xDA;
constexpr std::size_t length_field_size = 2;

bool is_restart(std::uint8_t code) { return code >= marker_rst0 && code <= marker_rst7; }

// Markers that stand alone, without a length field and segment data.
bool stands_alone(std::uint8_t code) { return code == marker_tem || is_restart(code) || code == marker_soi || code == marker_eoi; }

// The end of the entropy-coded data that starts at `at`: the 0xFF of the next marker that is
// neither a stuffed zero nor a restart marker (those belong to the data). Fill bytes in front
// of that marker stay with the data. `size` when no marker follows.
std::size_t entropy_end(const std::uint8_t* data, std::size_t size, std::size_t at) {
    while (at < size) {
        const void* found = std::memchr(data + at, marker_prefix, size - at);
        if (found == nullptr) return size;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
        if (at + 1 >= size) return size;
        const std::uint8_t next = data[at + 1];
        if (next == stuffed_zero || is_restart(next)) {
            at += 2;
        } else if (next == marker_prefix) {
            at += 1;
        } else {
            return at;
        }
    }
    return size;
}

}  // namespace

bool is_metadata_code(std::uint8_t code) {
    return (code >= marker_app0 && code <= marker_app15) || code == marker_com;
}

bool read_jpeg_layout(const std::uint8_t* data, std::size_t size, jpeg_layout& layout) {
    layout = {};
    if (data == nullptr || size < 2 || data[0] != marker_prefix || data[1] != marker_soi) return false;
    layout.parts.push_back({marker_soi, 0, 2, 2, 0});
    std::size_t at = 2;
    while (at < size) {
        const std::size_t start = at;
        if (data[at] != marker_prefix) return false;
        while (at < size && data[at] == marker_prefix) ++at;
        if (at >= size) return false;
        const std::uint8_t code = data[at++];
        if (code == stuffed_zero || code == marker_soi) return false;
        jpeg_part part {code, start, 0, at, 0};
        if (!stands_alone(code)) {
            if (size - at < length_field_size) return false;
            const std::size_t length = (std::size_t {data[at]} << 8) | data[at + 1];
            if (length < length_field_size || length > size - at) return false;
            part.data_offset = at + length_field_size;
            part.data_length = length - length_field_size;
            at += length;
            if (code == marker_sos) {
                at = entropy_end(data, size, at);
                if (at >= size) return false;
            }
        }
        part.length = at - start;
        layout.parts.push_back(part);
        if (code == marker_eoi) {
            layout.image_end = at;
            return true;
        }
    }
    return false;
}
