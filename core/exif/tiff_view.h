// Bounds-checked reading of a TIFF structure held in memory: the body of an Exif segment, of a
// multi-picture (MPF) segment, or a maker note laid out as a directory. Gives the byte order of
// the header, 16- and 32-bit numbers in that order, and the 12-byte entries of an image file
// directory (IFD). Offsets count from the start of the structure, as its own offsets do. Owns
// nothing; a read that would leave the range reports "none" instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct tiff_entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;  // the value field: the value itself when it fits in 4 bytes, else an offset
    std::size_t at;       // where the entry lies
};

class tiff_view {
public:
    // Directories hold a few dozen entries; a count beyond this is taken for damage.
    static constexpr std::size_t max_directory_entries = 1024;
    static constexpr std::size_t header_size = 8;
    static constexpr std::size_t entry_size = 12;

    // A structure that starts with a TIFF header ("II", 42 or "MM", 42), or nothing.
    [[nodiscard]] static std::optional<tiff_view> open(const std::uint8_t* data, std::size_t size);
    // A directory-shaped structure without a header of its own (a maker note), read in the
    // byte order of the structure that holds it.
    [[nodiscard]] static tiff_view with_order(const std::uint8_t* data, std::size_t size, bool little_endian) {
        return tiff_view(data, size, little_endian);
    }

    [[nodiscard]] bool little_endian() const { return little_endian_; }
    [[nodiscard]] std::size_t size() const { return size_; }
    // Offset of the first directory, from the header.
    [[nodiscard]] std::uint32_t first_directory() const { return u32(4); }

    // The entries of the directory at `offset`: nothing when its count is 0 or above
    // max_directory_entries, or when the count or an entry runs past the end.
    [[nodiscard]] std::optional<std::vector<tiff_entry>> directory(std::uint64_t offset) const;
    // The entry with `tag` in the directory at `offset`, or nothing (also for a bad directory).
    [[nodiscard]] std::optional<tiff_entry> find(std::uint64_t offset, std::uint16_t tag) const;

    // Numbers at `at`, which with their bytes must lie inside the structure (the caller checks).
    [[nodiscard]] std::uint16_t u16(std::size_t at) const;
    [[nodiscard]] std::uint32_t u32(std::size_t at) const;
    [[nodiscard]] bool holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }

    // Writes `value` at `at` of a structure in `data` in the given byte order.
    static void put_u32(std::uint8_t* at, std::uint32_t value, bool little_endian);

private:
    tiff_view(const std::uint8_t* data, std::size_t size, bool little_endian)
        : data_(data), size_(size), little_endian_(little_endian) {}

    const std::uint8_t* data_;
    std::size_t size_;
    bool little_endian_;
};
