/*
 * Reads a TIFF structure over the caller's bytes. open accepts only the "II" or "MM" header and
 * fixes the byte order that u16 and u32 decode in. directory returns one IFD's entries whole, or
 * nothing when any part is out of range, and find searches that result by tag. put_u32 writes a
 * value in the byte order it is given.
 */
#include "core/exif/tiff_view.h"

namespace {

constexpr std::size_t count_field_size = 2;

}  // namespace

std::optional<tiff_view> tiff_view::open(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < header_size) return std::nullopt;
    if (data[0] == 'I' && data[1] == 'I' && data[2] == 0x2A && data[3] == 0x00) return tiff_view(data, size, true);
    if (data[0] == 'M' && data[1] == 'M' && data[2] == 0x00 && data[3] == 0x2A) return tiff_view(data, size, false);
    return std::nullopt;
}

std::uint16_t tiff_view::u16(std::size_t at) const {
    const std::uint8_t* p = data_ + at;
    // No bounds check is made here: callers keep at + 2 inside the data, as directory does through
    // holds.
    return little_endian_ ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t tiff_view::u32(std::size_t at) const {
    const std::uint8_t* p = data_ + at;
    if (little_endian_) {
        return std::uint32_t {p[0]} | (std::uint32_t {p[1]} << 8) | (std::uint32_t {p[2]} << 16) | (std::uint32_t {p[3]} << 24);
    }
    return (std::uint32_t {p[0]} << 24) | (std::uint32_t {p[1]} << 16) | (std::uint32_t {p[2]} << 8) | std::uint32_t {p[3]};
}

std::optional<std::vector<tiff_entry>> tiff_view::directory(std::uint64_t offset) const {
    if (!holds(offset, count_field_size)) return std::nullopt;
    const std::size_t count = u16(static_cast<std::size_t>(offset));
    // An empty directory, or one above max_directory_entries, counts as unreadable, just like one
    // that runs past the end.
    if (count == 0 || count > max_directory_entries) return std::nullopt;
    const std::uint64_t first = offset + count_field_size;
    // The product is taken in 64 bits, so a large count cannot wrap into a small size that passes
    // the check.
    if (!holds(first, std::uint64_t {count} * entry_size)) return std::nullopt;
    std::vector<tiff_entry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>(first) + i * entry_size;
        // Each entry keeps its own byte position, so callers can read its value bytes again.
        entries.push_back({u16(at), u16(at + 2), u32(at + 4), u32(at + 8), at});
    }
    return entries;
}

std::optional<tiff_entry> tiff_view::find(std::uint64_t offset, std::uint16_t tag) const {
    std::optional<std::vector<tiff_entry>> entries = directory(offset);
    if (!entries) return std::nullopt;
    for (const tiff_entry& e : *entries) {
        if (e.tag == tag) return e;
    }
    return std::nullopt;
}

void tiff_view::put_u32(std::uint8_t* at, std::uint32_t value, bool little_endian) {
    for (int i = 0; i < 4; ++i) {
        // 0x0000002A becomes 2A 00 00 00 when little-endian (shifts 0, 8, 16, 24) and 00 00 00 2A
        // when big-endian.
        const int shift = little_endian ? 8 * i : 24 - 8 * i;
        at[i] = static_cast<std::uint8_t>((value >> shift) & 0xFF);
    }
}
