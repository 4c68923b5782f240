/*
 * Serialises PNG chunks into an output_buffer. chunk_create reserves the data length plus 12
 * bytes, writes the big-endian length, type letters, data and a CRC-32 over type and data, then
 * commits the chunk; each add_chunk_* writer builds its data in a stack array and hands it to
 * chunk_create. Palette entries are read as palette_entry_bytes each with alpha at offset 3, and
 * translucent_prefix decides how many alpha bytes tRNS carries.
 */
#include "lodepng/chunk_writer.h"

#include <cstring>

#include "lodepng/byte_order.h"
#include "lodepng/error_numbers.h"

namespace lodepng {

namespace {

constexpr std::size_t ihdr_bytes = 13;
constexpr std::size_t plte_entry_bytes = 3;
constexpr std::size_t key_sample_bytes = 2;
constexpr std::size_t palette_alpha_offset = 3;
constexpr unsigned char opaque = 255;

void put_be16(unsigned char* p, unsigned value) {
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

// Entries up to and including the last one that is not fully opaque; 0 when all are.
std::size_t translucent_prefix(const color_mode& mode) {
    // Example: alphas 255, 128, 255, 255 give 2, so trailing opaque entries are left out of tRNS.
    std::size_t count = 0;
    for (std::size_t i = 0; i < mode.palettesize; ++i) {
        if (mode.palette[i * palette_entry_bytes + palette_alpha_offset] != opaque) count = i + 1;
    }
    return count;
}

}  // namespace

unsigned chunk_create(output_buffer& out, std::size_t length, const char* type, const unsigned char* data) {
    if (length > max_chunk_length) return error_output_size_overflow;
    // Keeps length + chunk_overhead from wrapping before it sizes the reservation.
    if (length > SIZE_MAX - chunk_overhead) return error_output_size_overflow;
    if (unsigned error = out.reserve_more(length + chunk_overhead)) return error;
    // The write position is taken only after the space is reserved; commit adds the bytes to the
    // output once the CRC is in place.
    unsigned char* chunk = out.end();
    write_be32(chunk, static_cast<std::uint32_t>(length));
    std::memcpy(chunk + chunk_length_bytes, type, chunk_type_bytes);
    // Skipped for an empty chunk, so IEND can pass null data.
    if (length != 0) std::memcpy(chunk_data(chunk), data, length);
    // The CRC covers type and data but not the length field, and fills the chunk's last 4 bytes.
    write_be32(chunk_data(chunk) + length, crc32_of(chunk + chunk_length_bytes, chunk_type_bytes + length));
    out.commit(length + chunk_overhead);
    return error_none;
}

unsigned add_chunk_ihdr(output_buffer& out, unsigned w, unsigned h, const color_mode& mode,
                        unsigned interlace_method) {
    unsigned char data[ihdr_bytes];
    write_be32(data, w);
    write_be32(data + 4, h);
    data[8] = static_cast<unsigned char>(mode.bitdepth);
    data[9] = static_cast<unsigned char>(mode.colortype);
    data[10] = 0;  // compression method: deflate
    data[11] = 0;  // filter method: the five adaptive filters
    data[12] = static_cast<unsigned char>(interlace_method);
    return chunk_create(out, ihdr_bytes, "IHDR", data);
}

unsigned add_chunk_plte(output_buffer& out, const color_mode& mode) {
    unsigned char data[max_palette_entries * plte_entry_bytes];
    // Capped so the copy fits the stack array; only R, G and B of each entry are copied, alpha
    // going to tRNS.
    std::size_t entries = mode.palettesize < max_palette_entries ? mode.palettesize : max_palette_entries;
    for (std::size_t i = 0; i < entries; ++i) {
        std::memcpy(data + i * plte_entry_bytes, mode.palette + i * palette_entry_bytes, plte_entry_bytes);
    }
    return chunk_create(out, entries * plte_entry_bytes, "PLTE", data);
}

unsigned add_chunk_trns(output_buffer& out, const color_mode& mode) {
    unsigned char data[max_palette_entries];
    if (mode.colortype == color_palette) {
        // Can be 0 when every entry is opaque, which writes an empty tRNS chunk.
        std::size_t entries = translucent_prefix(mode);
        for (std::size_t i = 0; i < entries; ++i) data[i] = mode.palette[i * palette_entry_bytes + palette_alpha_offset];
        return chunk_create(out, entries, "tRNS", data);
    }
    if (mode.colortype == color_grey) {
        put_be16(data, mode.key_r);
        return chunk_create(out, key_sample_bytes, "tRNS", data);
    }
    // Any colour type other than palette or grey gets the three-sample form: R, G and B keys, 16
    // bits each.
    put_be16(data, mode.key_r);
    put_be16(data + 2, mode.key_g);
    put_be16(data + 4, mode.key_b);
    return chunk_create(out, 3 * key_sample_bytes, "tRNS", data);
}

unsigned add_chunk_idat(output_buffer& out, const unsigned char* stream, std::size_t size, std::size_t max_data) {
    // 0, or a value above the format's limit, means the limit.
    if (max_data == 0 || max_data > max_chunk_length) max_data = max_chunk_length;
    std::size_t done = 0;
    // A do-while so an empty stream still yields one IDAT; e.g. size 10 with max_data 4 writes
    // chunks of 4, 4 and 2 bytes. On an error the chunks already written stay in out.
    do {
        std::size_t length = size - done < max_data ? size - done : max_data;
        if (unsigned error = chunk_create(out, length, "IDAT", stream + done)) return error;
        done += length;
    } while (done < size);
    return error_none;
}

unsigned add_chunk_iend(output_buffer& out) { return chunk_create(out, 0, "IEND", nullptr); }

bool palette_has_translucency(const color_mode& mode) { return translucent_prefix(mode) != 0; }

}  // namespace lodepng
