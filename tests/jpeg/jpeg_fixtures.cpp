/*
 * Builds JPEG inputs for the tests and inspects what comes out of them. Some fixtures run external
 * tools (cjpeg, jpegtran, djpeg, mogrify, exiftool, a Python with Pillow) through temporary files.
 * Others drive libjpeg directly under a setjmp error trap, write small JPEGs byte by byte, or
 * assemble Exif, MPF, XMP and ICC payloads. Two walkers underlie the inspection: walk_segments
 * covers only the segments in front of the first scan, and walk_markers covers the whole file
 * including entropy-coded data. Payloads that hold offsets to the end of their own file are built
 * twice, first with zero placeholders to learn where they land, then with the real values.
 */
#include "tests/jpeg/jpeg_fixtures.h"

#include <md5.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "core/jpg/jpeg_error.h"
#include "core/jpg/jpeg_memory_source.h"
#include "tests/support/process.h"

namespace jpeg_test {

namespace {

// Marker codes are the byte that follows the 0xFF prefix.
constexpr std::uint8_t marker_prefix = 0xFF;
constexpr std::uint8_t marker_soi = 0xD8;
constexpr std::uint8_t marker_sos = 0xDA;
constexpr std::uint8_t marker_sof2 = 0xC2;
constexpr int marker_app0 = 0xE0;
constexpr int marker_app15 = 0xEF;
constexpr int marker_com = 0xFE;
// Debian's Python, with Debian's Pillow (python3-pil).
constexpr const char* system_python = "/usr/bin/python3";

// Writes the low 16 bits in the chosen byte order: 0x1234 gives 12 34 big-endian and 34 12
// little-endian.
void put_u16(bytes& out, unsigned value, bool little_endian) {
    if (little_endian) {
        out.push_back(static_cast<std::uint8_t>(value & 0xFF));
        out.push_back(static_cast<std::uint8_t>(value >> 8));
    } else {
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
}

// Built from two 16-bit halves, the low half first for little-endian, so 8 gives 08 00 00 00
// little-endian and 00 00 00 08 big-endian.
void put_u32(bytes& out, std::uint32_t value, bool little_endian) {
    if (little_endian) {
        put_u16(out, value & 0xFFFF, true);
        put_u16(out, value >> 16, true);
    } else {
        put_u16(out, value >> 16, false);
        put_u16(out, value & 0xFFFF, false);
    }
}

// A tool missing from PATH yields the same empty result as a run that fails, so callers see only
// "no output".
bytes run_tool(const std::string& tool, const bytes& input, std::vector<std::string> args) {
    std::optional<std::string> program = find_tool(tool);
    if (!program) return {};
    return run_program(*program, input, std::move(args));
}

}  // namespace

// Runs `program` on `input` written to a temporary file named "in" and returns what it wrote to
// "out". The result is empty whenever the exit code is not zero.
bytes run_program(const std::string& program, const bytes& input, std::vector<std::string> args) {
    test_support::temp_folder folder;
    std::string in = folder / "in";
    std::string out = folder / "out";
    test_support::write_file(in, input);
    // The output option goes before the input name, which must come last, after the caller's own
    // arguments.
    args.push_back("-outfile");
    args.push_back(out);
    args.push_back(in);
    test_support::process_result result = test_support::run_process(program, args);
    if (result.exit_code != 0) return {};
    return test_support::read_file(out);
}

namespace {

// One walk over the segments in front of the first scan: calls `visit(code, start, length)`
// with the segment's position (at its 0xFF) and whole length.
template <typename Visit>
void walk_segments(const bytes& jpeg, Visit visit) {
    // Starts right after the two SOI bytes; the SOI itself is not checked.
    std::size_t at = 2;
    // Four bytes are needed for the marker and its length field. A byte other than 0xFF where a
    // marker should be ends the walk.
    while (at + 4 <= jpeg.size() && jpeg[at] == marker_prefix) {
        int code = jpeg[at + 1];
        // The walk stops at the first scan, so entropy-coded data and everything behind it is
        // never visited.
        if (code == marker_sos) return;
        // The length field counts itself but not the marker, hence the 2: a field of 00 10 makes a
        // segment of 18 bytes from its 0xFF.
        std::size_t length = 2 + ((std::size_t {jpeg[at + 2]} << 8) | jpeg[at + 3]);
        // A segment that runs past the end stops the walk without being visited.
        if (at + length > jpeg.size()) return;
        visit(code, at, length);
        at += length;
    }
}

// APP0 to APP15 and COM: the metadata segments that strip_segments removes and segment_codes
// lists.
bool is_app_or_com(int code) { return (code >= marker_app0 && code <= marker_app15) || code == marker_com; }

// State lives in the caller's struct rather than in locals of the function that calls setjmp.
// After a jump back, the caller can still destroy the decompressor and free the pixel buffer.
struct decode_session {
    jpeg_error_trap trap;
    jpeg_decompress_struct decompressor;
    unsigned char* pixels;
};

// A library error lands back here through trap.jump with a nonzero value, and the function returns
// false. The pixels already allocated stay in the session for the caller to free.
bool decode_with_library(decode_session* s, const bytes* jpeg, decoded_image* image) {
    j_decompress_ptr d = &s->decompressor;
    if (setjmp(s->trap.jump) != 0) return false;
    jpeg_create_decompress(d);
    jpeg_mem_src(d, jpeg->data(), jpeg->size());
    jpeg_read_header(d, TRUE);
    jpeg_start_decompress(d);
    // Bytes per output row, for example 48 pixels of 3 components gives 144.
    std::size_t row_bytes = std::size_t {d->output_width} * d->output_components;
    s->pixels = static_cast<unsigned char*>(std::malloc(row_bytes * d->output_height + 1));
    if (s->pixels == nullptr) return false;
    // Reads one row per call into the row at the current scanline, so the buffer fills top to
    // bottom.
    while (d->output_scanline < d->output_height) {
        JSAMPROW row = s->pixels + row_bytes * d->output_scanline;
        jpeg_read_scanlines(d, &row, 1);
    }
    jpeg_finish_decompress(d);
    // The size is copied out only after the whole image has been read and finished.
    image->width = d->output_width;
    image->height = d->output_height;
    image->components = static_cast<unsigned>(d->output_components);
    return true;
}

// No pixel buffer here: the coefficients stay in library memory, which jpeg_destroy_decompress
// releases.
struct coefficient_session {
    jpeg_error_trap trap;
    jpeg_decompress_struct decompressor;
};

// Reads every coefficient through the project's own memory source instead of jpeg_mem_src. It
// returns true only if no error jumped back to the trap on the way to jpeg_finish_decompress.
bool read_coefficients_in_slices(coefficient_session* s, const bytes* jpeg) {
    j_decompress_ptr d = &s->decompressor;
    if (setjmp(s->trap.jump) != 0) return false;
    jpeg_create_decompress(d);
    install_memory_source(d, jpeg->data(), jpeg->size());
    jpeg_read_header(d, TRUE);
    jpeg_read_coefficients(d);
    jpeg_finish_decompress(d);
    return true;
}

// jpeg_mem_dest fills output and output_size. Because the session starts zeroed, output is null at
// first and the library allocates the buffer that encode later frees.
struct encode_session {
    jpeg_error_trap trap;
    jpeg_compress_struct compressor;
    unsigned char* output;
    unsigned long output_size;
};

// pixels holds rows of width * components interleaved samples, top row first.
struct encode_request {
    const bytes* pixels;
    unsigned width;
    unsigned height;
    int components;
    J_COLOR_SPACE colour_space;
    J_COLOR_SPACE coding;  // of the components in the file; JCS_UNKNOWN: the library's default
};

bool encode_with_library(encode_session* s, const encode_request* r) {
    j_compress_ptr c = &s->compressor;
    if (setjmp(s->trap.jump) != 0) return false;
    jpeg_create_compress(c);
    // Set ahead of jpeg_set_defaults so the defaults are filled in under the fastest profile.
    jpeg_c_set_int_param(c, JINT_COMPRESS_PROFILE, JCP_FASTEST);
    jpeg_mem_dest(c, &s->output, &s->output_size);
    c->image_width = r->width;
    c->image_height = r->height;
    c->input_components = r->components;
    c->in_color_space = r->colour_space;
    // jpeg_set_defaults reads in_color_space, so the input description must be complete first.
    jpeg_set_defaults(c);
    // With JCS_UNKNOWN the file keeps whatever colour space jpeg_set_defaults chose for the input.
    if (r->coding != JCS_UNKNOWN) jpeg_set_colorspace(c, r->coding);
    // The TRUE limits quantisation entries to baseline's 8 bits.
    jpeg_set_quality(c, 90, TRUE);
    jpeg_start_compress(c, TRUE);
    std::size_t row_bytes = std::size_t {r->width} * static_cast<std::size_t>(r->components);
    while (c->next_scanline < r->height) {
        // jpeg_write_scanlines takes non-const rows but only reads them, hence the cast.
        auto row = const_cast<JSAMPROW>(r->pixels->data() + row_bytes * c->next_scanline);
        jpeg_write_scanlines(c, &row, 1);
    }
    jpeg_finish_compress(c);
    return true;
}

bytes encode(const encode_request& request) {
    // Zeroing leaves output null and output_size 0, so a failure before any output leaves nothing
    // to copy and std::free gets null.
    encode_session session {};
    // The error manager must be installed before jpeg_create_compress runs inside
    // encode_with_library.
    session.compressor.err = arm_jpeg_error_trap(session.trap);
    bool done = encode_with_library(&session, &request);
    // Destroyed whether or not encoding succeeded; on failure the result is empty.
    jpeg_destroy_compress(&session.compressor);
    bytes out;
    if (done) out.assign(session.output, session.output + session.output_size);
    std::free(session.output);
    return out;
}

}  // namespace

// Tries each PATH folder in order and returns the first executable named `name`. Without PATH it
// searches /usr/bin and then /bin.
std::optional<std::string> find_tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Writes a binary P6 image with maxval 255. The noise restarts at 12345 on every call, so the same
// size and kind always give the same bytes. Each channel is a gradient plus a jitter of 0 to 23,
// taken modulo 256: at width 48, x = 47 gives 47 * 255 / 48 = 249, and a jitter of 23 wraps it to
// 16.
bytes make_ppm(unsigned width, unsigned height, picture kind) {
    std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    bytes ppm(header.begin(), header.end());
    std::uint32_t noise = 12345;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            // A linear congruential step; only bits 16 and up feed the jitter.
            noise = noise * 1103515245u + 12345u;
            unsigned jitter = (noise >> 16) % 24;
            unsigned r = (x * 255 / width + jitter) % 256;
            unsigned g = (y * 255 / height + 2 * jitter) % 256;
            unsigned b = ((x + y) * 4 + jitter) % 256;
            // Grey copies red into the other two channels, so the picture carries no colour.
            if (kind == picture::grey) g = b = r;
            ppm.push_back(static_cast<std::uint8_t>(r));
            ppm.push_back(static_cast<std::uint8_t>(g));
            ppm.push_back(static_cast<std::uint8_t>(b));
        }
    }
    return ppm;
}

// Empty when cjpeg is missing or fails.
bytes run_cjpeg(const bytes& ppm, const std::vector<std::string>& args) { return run_tool("cjpeg", ppm, args); }

// Empty when jpegtran is missing or fails.
bytes run_jpegtran(const bytes& jpeg, const std::vector<std::string>& args) {
    return run_tool("jpegtran", jpeg, args);
}

// Four gradient channels per pixel fed to libjpeg as CMYK. `coding` decides whether the file
// stores them as CMYK or as YCCK.
bytes make_cmyk_jpeg(unsigned width, unsigned height, cmyk_coding coding) {
    bytes pixels;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            pixels.push_back(static_cast<std::uint8_t>(x * 255 / width));
            pixels.push_back(static_cast<std::uint8_t>(y * 255 / height));
            pixels.push_back(static_cast<std::uint8_t>((x * y) % 256));
            pixels.push_back(static_cast<std::uint8_t>((x + 3 * y) % 256));
        }
    }
    return encode({&pixels, width, height, 4, JCS_CMYK, coding == cmyk_coding::ycck ? JCS_YCCK : JCS_CMYK});
}

namespace {

// DHT data of table `id` in `table_class` (0 DC, 1 AC) whose `symbols` all take codes of
// `length` bits.
bytes huffman_table(int table_class, const bytes& symbols, int length) {
    // Byte 0 holds the class in its high nibble and table number 0 in its low nibble. Bytes 1 to
    // 16 count the codes of each length, so data[length] holds the number of symbols. One symbol
    // at length 1 gets code 0; two at length 2 get 00 and 01, in order.
    bytes data(1 + 16, 0);
    data[0] = static_cast<std::uint8_t>(table_class << 4);
    data[static_cast<std::size_t>(length)] = static_cast<std::uint8_t>(symbols.size());
    data.insert(data.end(), symbols.begin(), symbols.end());
    return data;
}

// SOI, an all-ones quantisation table, the frame header of an image of `components` components
// at full resolution (8 x 8 grey unless told otherwise), and the two Huffman tables that every
// component uses, for the byte-by-byte fixtures.
bytes handwritten_header(std::uint8_t frame_code, const bytes& dc_table, const bytes& ac_table, unsigned width = 8,
                         unsigned height = 8, unsigned components = 1) {
    // Every component uses quantisation table 0 and Huffman tables 0, so one DC and one AC table
    // serve them all.
    bytes jpeg {marker_prefix, marker_soi};
    auto append = [&](const bytes& part) { jpeg.insert(jpeg.end(), part.begin(), part.end()); };
    bytes quant {0x00};  // table 0, 8-bit entries
    // Table 0 with 64 entries of 1, so each coefficient decodes unscaled.
    quant.resize(1 + 64, 1);
    append(segment(0xDB, quant));
    // Sample precision 8, then height before width, as the frame header orders them.
    bytes frame {8};
    put_u16(frame, height, false);
    put_u16(frame, width, false);
    frame.push_back(static_cast<std::uint8_t>(components));
    // Components are numbered from 1, each sampled 1 x 1 with quantisation table 0.
    for (unsigned c = 1; c <= components; ++c) frame.insert(frame.end(), {static_cast<std::uint8_t>(c), 0x11, 0});
    append(segment(frame_code, frame));
    append(segment(0xC4, dc_table));
    append(segment(0xC4, ac_table));
    return jpeg;
}

void append_scan(bytes& jpeg, int first, int last, int high_bit, int low_bit, const bytes& data,
                 unsigned components = 1) {
    // Selects components 1 to `components`, each with DC and AC table 0. Then come the spectral
    // range first..last and the successive-approximation bits high << 4 | low.
    bytes header {static_cast<std::uint8_t>(components)};
    for (unsigned c = 1; c <= components; ++c) header.insert(header.end(), {static_cast<std::uint8_t>(c), 0x00});
    header.insert(header.end(), {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(last),
                                 static_cast<std::uint8_t>(high_bit << 4 | low_bit)});
    header = segment(marker_sos, header);
    jpeg.insert(jpeg.end(), header.begin(), header.end());
    // Scan data goes in unchanged; any 0xFF stuffing is the caller's job.
    jpeg.insert(jpeg.end(), data.begin(), data.end());
}

void append_eoi(bytes& jpeg) {
    jpeg.push_back(marker_prefix);
    jpeg.push_back(0xD9);
}

}  // namespace

// An 8 x 8 grey progressive image cut into as many scans as possible. One DC scan is followed, for
// each AC coefficient k, by a first scan at low bit `refinements` and one refinement scan per bit
// below it. That makes 1 + 63 * (1 + refinements) scans, 190 for refinements = 2.
bytes make_many_scan_jpeg(int refinements) {
    // Both tables hold one symbol, 0, under the one-bit code 0: DC difference 0 and end of
    // block, all the coefficients the image has. Each scan's data is that code, padded with ones.
    bytes jpeg = handwritten_header(marker_sof2, huffman_table(0, {0x00}, 1), huffman_table(1, {0x00}, 1));
    // 0x7F is the code 0 followed by seven padding ones, since each scan's single block needs only
    // one bit.
    const bytes one_code = {0x7F};
    append_scan(jpeg, 0, 0, 0, 0, one_code);
    for (int k = 1; k < 64; ++k) {
        append_scan(jpeg, k, k, 0, refinements, one_code);
        for (int bit = refinements; bit > 0; --bit) append_scan(jpeg, k, k, bit, bit - 1, one_code);
    }
    append_eoi(jpeg);
    return jpeg;
}

bytes make_flat_grey_jpeg(unsigned components, bool bad_code) {
    // Both tables hold one symbol, 0, under the one-bit code 0, so a sound block is 00 (DC
    // difference 0, end of block) and a 1 is the start of a code no table holds. The decoder
    // reads such a code up to 17 bits before it gives up and takes it for a 0; the 16 bits after
    // the 1 pay for that, so the damaged stream ends where a sound one would, with no bytes
    // left over before the end marker to give it away.
    constexpr unsigned width = 256;
    constexpr unsigned height = 512;
    constexpr unsigned block_bits = 2;
    constexpr unsigned bad_code_extra_bits = 16;
    // Each 8 x 8 block costs 2 bits. For one component that is 32 * 64 = 2048 blocks, or 512
    // bytes, and 514 with the bad code's extra 16 bits.
    const unsigned blocks = (width / 8) * (height / 8) * components;
    bytes jpeg = handwritten_header(0xC0, huffman_table(0, {0x00}, 1), huffman_table(1, {0x00}, 1), width, height,
                                    components);
    bytes data((block_bits * blocks + (bad_code ? bad_code_extra_bits : 0)) / 8, 0x00);
    // A leading 1 bit starts a code that no table holds.
    if (bad_code) data[0] = 0x80;  // the first block's DC code
    append_scan(jpeg, 0, 63, 0, 0, data, components);
    append_eoi(jpeg);
    return jpeg;
}

// Three sequential scans of one component each, so the components are not interleaved. The scan
// script stays in the temporary folder while cjpeg reads it.
bytes make_non_interleaved_jpeg() {
    test_support::temp_folder folder;
    const std::string script = folder / "scans.txt";
    // Component, then spectral range 0..63 and no successive approximation: sequential scans.
    const std::string text = "0: 0 63 0 0;\n1: 0 63 0 0;\n2: 0 63 0 0;\n";
    test_support::write_file(script, bytes(text.begin(), text.end()));
    return run_cjpeg(make_ppm(192, 128, picture::colour), {"-scans", script});
}

bytes make_one_block_jpeg(int dc, int first_ac) {
    // The bits of a value of `category` bits as the coder writes them: a negative value v as
    // v + 2^category - 1.
    auto category_of = [](int value) {
        // The category is the bit length of the magnitude: 5 and -5 both give 3, and 0 gives 0.
        int bits = 0;
        for (int magnitude = value < 0 ? -value : value; magnitude != 0; magnitude >>= 1) ++bits;
        return bits;
    };
    const int dc_bits = category_of(dc);
    const int ac_bits = category_of(first_ac);
    // DC: the one difference category the block needs as code 0. AC: end of block as 00, "no
    // zeros, `ac_bits` bits" as 01.
    bytes ac_symbols {0x00};
    if (first_ac != 0) ac_symbols.push_back(static_cast<std::uint8_t>(ac_bits));
    bytes jpeg = handwritten_header(0xC0, huffman_table(0, {static_cast<std::uint8_t>(dc_bits)}, 1),
                                    huffman_table(1, ac_symbols, 2));
    // The DC table's single symbol takes code 0, so each block opens with that bit.
    std::string bits = "0";
    auto append_value = [&](int value, int category) {
        // Example: -5 in category 3 is coded as -5 + 8 - 1 = 2, written 010.
        const unsigned coded = value < 0 ? static_cast<unsigned>(value + (1 << category) - 1) : static_cast<unsigned>(value);
        for (int b = category - 1; b >= 0; --b) bits += (coded >> b & 1u) != 0 ? '1' : '0';
    };
    append_value(dc, dc_bits);
    if (first_ac != 0) {
        bits += "01";
        append_value(first_ac, ac_bits);
    }
    // End of block after the first AC value, so all further coefficients are zero.
    bits += "00";
    while (bits.size() % 8 != 0) bits += '1';
    // Example: dc 5 with no AC gives 0 101 00, padded with ones to 01010011, one byte 0x53.
    bytes data;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        data.push_back(static_cast<std::uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
        if (data.back() == marker_prefix) data.push_back(0x00);  // a coded 0xFF is followed by a zero byte
    }
    append_scan(jpeg, 0, 63, 0, 0, data);
    append_eoi(jpeg);
    return jpeg;
}

// Joins the parts in order into one buffer.
bytes concat_bytes(const std::vector<bytes>& parts) {
    bytes out;
    for (const bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The length field counts itself and the data but not the marker: three data bytes give 00 05.
bytes segment(int code, const bytes& data) {
    bytes out {marker_prefix, static_cast<std::uint8_t>(code)};
    put_u16(out, static_cast<unsigned>(data.size() + 2), false);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Puts the new segments right after a JFIF-style APP0 when that is the file's first segment, and
// right after SOI otherwise. The start == 2 test keeps a later APP0 from moving the place. With
// cjpeg's 18-byte APP0 the segments go in at offset 20.
bytes insert_segments(const bytes& jpeg, const std::vector<bytes>& segments) {
    std::size_t at = 2;
    walk_segments(jpeg, [&](int code, std::size_t start, std::size_t length) {
        if (code == marker_app0 && start == 2) at = start + length;
    });
    bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
    for (const bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
    return out;
}

// Keeps the first `scans` scans and closes the file with EOI. It cuts at the SOS whose zero-based
// index equals `scans`, so scans = 0 leaves no scan at all. A file with no more scans than that
// comes back unchanged.
bytes keep_first_scans(const bytes& jpeg, int scans) {
    // Scan data never holds 0xFF followed by a marker code other than RSTn, so the next SOS
    // marker can be found by searching.
    int seen = 0;
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == marker_prefix && jpeg[i + 1] == marker_sos && seen++ == scans) {
            bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(i));
            out.push_back(marker_prefix);
            out.push_back(0xD9);
            return out;
        }
    }
    return jpeg;
}

// Copies SOI and every non-metadata segment in front of the first scan, then everything from where
// the walk stopped, unchanged.
bytes strip_segments(const bytes& jpeg) {
    bytes out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t end = 2;
    walk_segments(jpeg, [&](int code, std::size_t start, std::size_t length) {
        if (!is_app_or_com(code)) out.insert(out.end(), jpeg.begin() + start, jpeg.begin() + start + length);
        end = start + length;
    });
    // `end` is where the walk stopped, normally the first SOS, so the scans and anything after
    // them are copied as they are.
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(end), jpeg.end());
    return out;
}

// A minimal Exif payload: a TIFF header whose offsets count from its byte-order mark at byte 6,
// and IFD0 with two entries.
bytes exif_data(std::uint16_t orientation, bool little_endian) {
    bytes out {'E', 'x', 'i', 'f', 0, 0};
    bool le = little_endian;
    out.push_back(le ? 'I' : 'M');
    out.push_back(le ? 'I' : 'M');
    put_u16(out, 0x2A, le);
    put_u32(out, 8, le);  // IFD0 right behind the header
    put_u16(out, 2, le);  // two entries
    // ImageDescription, ASCII, 4 bytes inline: "abc"
    put_u16(out, 0x010E, le);
    // Type 2 is ASCII; four bytes fit in the entry's own value field, so no offset is needed.
    put_u16(out, 2, le);
    put_u32(out, 4, le);
    out.insert(out.end(), {'a', 'b', 'c', 0});
    // Orientation, SHORT, 1 value
    put_u16(out, 0x0112, le);
    put_u16(out, 3, le);
    put_u32(out, 1, le);
    // A SHORT sits in the first two bytes of the 4-byte value field in either byte order, followed
    // by two zero bytes.
    put_u16(out, orientation, le);
    put_u16(out, 0, le);
    put_u32(out, 0, le);  // no next IFD
    return out;
}

namespace {

// A 12-byte directory entry, big-endian.
void put_entry(bytes& out, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    put_u16(out, tag, false);
    put_u16(out, type, false);
    put_u32(out, count, false);
    put_u32(out, value, false);
}

constexpr std::uint16_t tiff_ascii = 2, tiff_short = 3, tiff_long = 4, tiff_rational = 5, tiff_undefined = 7;
constexpr std::size_t tiff_entry_size = 12;

// Entry count, 12 bytes per entry and the next-directory offset: 3 entries take 42 bytes.
std::size_t directory_size(std::size_t entries) { return 2 + tiff_entry_size * entries + 4; }

// Where `part` lies in `whole`.
std::size_t position_of(const bytes& whole, const bytes& part) {
    // Returns whole.size() when `part` is not found.
    return static_cast<std::size_t>(std::search(whole.begin(), whole.end(), part.begin(), part.end()) - whole.begin());
}

}  // namespace

// Lays out every offset first, relative to the TIFF header, and then writes the parts in exactly
// that order: IFD0, the make string, the Exif IFD, the maker note, then the GPS IFD and its
// latitude. Without GPS, IFD0 has 3 entries, so make_at is 8 + 42 = 50. A make of five letters
// plus its zero makes 6 bytes, putting the Exif IFD at 56 and the note at 56 + 18 = 74.
bytes camera_exif_data(const camera_exif& exif) {
    const std::string make = exif.make + '\0';
    const bool note = !exif.maker_note.empty();
    const std::size_t ifd0_entries = exif.gps ? 4 : 3;
    const std::size_t make_at = 8 + directory_size(ifd0_entries);
    // The make string is padded to an even length, so the directories that follow start on even
    // offsets.
    const std::size_t exif_ifd_at = make_at + make.size() + (make.size() & 1);
    const std::size_t note_at = exif_ifd_at + directory_size(1);
    // The note is a plain directory with no vendor header, and its byte count is its directory
    // size.
    const std::size_t note_size = note ? directory_size(exif.maker_note.size()) : 0;
    const std::size_t gps_at = note_at + note_size;
    const std::size_t latitude_at = gps_at + directory_size(2);

    bytes out {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A};
    put_u32(out, 8, false);
    put_u16(out, static_cast<unsigned>(ifd0_entries), false);
    put_entry(out, 0x010F, tiff_ascii, static_cast<std::uint32_t>(make.size()), static_cast<std::uint32_t>(make_at));
    // Shifted into the high half so the big-endian SHORT comes first in the value field.
    put_entry(out, 0x0112, tiff_short, 1, std::uint32_t {exif.orientation} << 16);
    put_entry(out, 0x8769, tiff_long, 1, static_cast<std::uint32_t>(exif_ifd_at));
    if (exif.gps) put_entry(out, 0x8825, tiff_long, 1, static_cast<std::uint32_t>(gps_at));
    put_u32(out, 0, false);
    out.insert(out.end(), make.begin(), make.end());
    if (make.size() & 1) out.push_back(0);

    put_u16(out, 1, false);
    if (note) {
        put_entry(out, 0x927C, tiff_undefined, static_cast<std::uint32_t>(note_size), static_cast<std::uint32_t>(note_at));
    } else {
        put_entry(out, 0x9000, tiff_undefined, 4, 0x30323330);  // ExifVersion "0230"
    }
    put_u32(out, 0, false);
    if (note) {
        put_u16(out, static_cast<unsigned>(exif.maker_note.size()), false);
        // Each note entry is one LONG held inline, so the value itself is the caller's number.
        for (const auto& [tag, value] : exif.maker_note) put_entry(out, tag, tiff_long, 1, value);
        put_u32(out, 0, false);
    }
    if (exif.gps) {
        put_u16(out, 2, false);
        put_entry(out, 0x0001, tiff_ascii, 2, 0x4E000000);  // GPSLatitudeRef "N"
        // Three rationals stored at latitude_at, right after the two-entry GPS directory (gps_at +
        // 30).
        put_entry(out, 0x0002, tiff_rational, 3, static_cast<std::uint32_t>(latitude_at));
        put_u32(out, 0, false);
        for (std::uint32_t part : {51u, 30u, 0u}) {  // 51 deg 30' 0"
            put_u32(out, part, false);
            put_u32(out, 1, false);
        }
    }
    return out;
}

// Adds a maker note whose preview start points to the end of the file, where `preview` is then
// appended. The first build uses 0 only to learn where the TIFF header lands and how long the file
// is. Because the value is a fixed 4 bytes, the second build has the same layout. `exif` is taken
// by copy, so the caller's note is left as it was.
bytes with_trailing_preview(const bytes& jpeg, camera_exif exif, const bytes& preview) {
    exif.maker_note.push_back({preview_start_tag, 0});
    exif.maker_note.push_back({preview_length_tag, static_cast<std::uint32_t>(preview.size())});
    const bytes placeholder = camera_exif_data(exif);
    bytes file = insert_segments(jpeg, {segment(0xE1, placeholder)});
    // The 6 skips "Exif" and its two zero bytes to reach the TIFF header.
    const std::size_t tiff_at = position_of(file, placeholder) + 6;
    // The entry two from the end is the preview start pushed above; its offset from the TIFF
    // header equals the file's length, which is where the preview begins.
    exif.maker_note[exif.maker_note.size() - 2].second = static_cast<std::uint32_t>(file.size() - tiff_at);
    file = insert_segments(jpeg, {segment(0xE1, camera_exif_data(exif))});
    file.insert(file.end(), preview.begin(), preview.end());
    return file;
}

namespace {

// An MPF index of two images, big-endian: version, number of images, and the two entries.
bytes mpf_data(std::uint32_t first_size, std::uint32_t second_offset, std::uint32_t second_size, mp_type second_type) {
    // Offsets count from the byte-order mark after "MPF" and its zero, as in read_mp_entries in
    // the tests.
    bytes out {'M', 'P', 'F', 0, 'M', 'M', 0, 0x2A};
    put_u32(out, 8, false);
    put_u16(out, 3, false);
    // The entry list follows the three-entry directory at 8 + 42 = 50 and holds two 16-byte
    // entries, hence the count of 32.
    const std::uint32_t entries_at = 8 + static_cast<std::uint32_t>(directory_size(3));
    put_entry(out, 0xB000, tiff_undefined, 4, 0x30313030);  // MPFVersion "0100"
    put_entry(out, 0xB001, tiff_long, 1, 2);
    put_entry(out, 0xB002, tiff_undefined, 32, entries_at);
    put_u32(out, 0, false);
    // Each entry holds attribute, size, offset and two dependent-image fields. The first image's
    // offset stays 0.
    put_u32(out, 0x20030000, false);  // the primary image, baseline
    put_u32(out, first_size, false);
    put_u32(out, 0, false);
    put_u32(out, 0, false);
    put_u32(out, static_cast<std::uint32_t>(second_type), false);
    put_u32(out, second_size, false);
    put_u32(out, second_offset, false);
    put_u32(out, 0, false);
    return out;
}

}  // namespace

// Appends `second` behind the file and points the index at it. The first pass with zero values
// finds where the MPF header lands and the file's length. Both stay the same in the second pass
// because every value is a fixed 4 bytes. The first size is the whole first file, index included,
// and the second offset runs from the MPF header to that file's end.
bytes with_second_image(const bytes& jpeg, const bytes& second, mp_type type) {
    const bytes placeholder = mpf_data(0, 0, 0, type);
    bytes file = insert_segments(jpeg, {segment(0xE2, placeholder)});
    const std::size_t header_at = position_of(file, placeholder) + 4;
    file = insert_segments(jpeg, {segment(0xE2, mpf_data(static_cast<std::uint32_t>(file.size()),
                                                         static_cast<std::uint32_t>(file.size() - header_at),
                                                         static_cast<std::uint32_t>(second.size()), type))});
    file.insert(file.end(), second.begin(), second.end());
    return file;
}

// Walks the whole file from SOI on and returns each marker's span from its 0xFF up to the next
// marker, so each place ends where the next begins. The result is empty without SOI. The walk
// stops after EOI, at a byte that is not 0xFF, or at a segment that runs past the end.
std::vector<marker_place> walk_markers(const bytes& jpeg) {
    constexpr int marker_eoi = 0xD9;
    std::vector<marker_place> places;
    if (jpeg.size() < 2 || jpeg[0] != marker_prefix || jpeg[1] != marker_soi) return places;
    places.push_back({marker_soi, 0, 2});
    std::size_t at = 2;
    while (at + 2 <= jpeg.size() && jpeg[at] == marker_prefix) {
        const int code = jpeg[at + 1];
        if (code == marker_eoi) {
            places.push_back({code, at, at + 2});
            break;
        }
        if (at + 4 > jpeg.size()) break;
        // The end of the segment itself; for SOS it is extended over the entropy-coded data below.
        std::size_t end = at + 2 + ((std::size_t {jpeg[at + 2]} << 8) | jpeg[at + 3]);
        if (end > jpeg.size()) break;
        if (code == marker_sos) {
            // The entropy-coded data runs to the first 0xFF that is followed by neither a
            // stuffed zero nor a restart marker.
            while (end + 1 < jpeg.size() &&
                   !(jpeg[end] == marker_prefix && jpeg[end + 1] != 0 && (jpeg[end + 1] < 0xD0 || jpeg[end + 1] > 0xD7))) {
                ++end;
            }
        }
        places.push_back({code, at, end});
        at = end;
    }
    return places;
}

// Renumbers the components: the k-th id in `ids` replaces the k-th component in each SOF0 to SOF2
// frame. Every scan selector that named an old number is moved to its new one, and selectors not
// found are left as they are.
bytes with_component_ids(const bytes& jpeg, const std::vector<std::uint8_t>& ids) {
    // Frame header: precision, height, width, count, then (number, sampling, table) per
    // component; scan header: count, then (number, tables) per component.
    constexpr std::size_t frame_components_at = 10, frame_entry = 3;
    constexpr std::size_t scan_components_at = 5, scan_entry = 2;
    bytes out = jpeg;
    bytes old_ids;
    for (const marker_place& place : walk_markers(jpeg)) {
        if (place.code >= 0xC0 && place.code <= 0xC2) {
            for (std::size_t k = 0; k < ids.size(); ++k) {
                old_ids.push_back(jpeg[place.start + frame_components_at + frame_entry * k]);
                out[place.start + frame_components_at + frame_entry * k] = ids[k];
            }
        }
        if (place.code == marker_sos) {
            // The scan's component count sits after the marker and the two length bytes.
            const std::size_t count = jpeg[place.start + 4];
            for (std::size_t k = 0; k < count; ++k) {
                std::uint8_t& number = out[place.start + scan_components_at + scan_entry * k];
                const auto it = std::find(old_ids.begin(), old_ids.end(), number);
                if (it != old_ids.end()) number = ids[static_cast<std::size_t>(it - old_ids.begin())];
            }
        }
    }
    return out;
}

// Returns the bytes behind the EOI that walk_markers reaches. The result is empty when the walk
// never reaches EOI or nothing follows it.
bytes after_image(const bytes& jpeg) {
    for (const marker_place& place : walk_markers(jpeg)) {
        if (place.code == 0xD9) return bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(place.end), jpeg.end());
    }
    return {};
}

bytes xmp_data(const std::string& title) {
    // The namespace and its zero byte make the XMP signature of an APP1 segment. `title` is
    // inserted as it stands, without escaping.
    std::string text = std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
                       "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                       "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt><rdf:li "
                       "xml:lang=\"x-default\">" +
                       title +
                       "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>"
                       "<?xpacket end=\"w\"?>";
    return bytes(text.begin(), text.end());
}

// XMP with a container directory of two items: the primary image, and one trailing item of
// `length` bytes. The trailing item is a video for a motion photo and a JPEG gain map otherwise. A
// non-empty extension_guid adds HasExtendedXMP naming that GUID. Unlike xmp_data, this packet has
// no xpacket wrapper.
bytes container_xmp_data(trailing_item item, std::size_t length, const std::string& extension_guid) {
    const bool motion = item == trailing_item::motion_photo;
    const std::string properties = motion ? "xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
                                            "GCamera:MotionPhoto=\"1\" GCamera:MotionPhotoVersion=\"1\" "
                                            "GCamera:MotionPhotoPresentationTimestampUs=\"0\""
                                          : "xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\" hdrgm:Version=\"1.0\"";
    const std::string trailing = motion ? "Item:Mime=\"video/mp4\" Item:Semantic=\"MotionPhoto\""
                                        : "Item:Mime=\"image/jpeg\" Item:Semantic=\"GainMap\"";
    std::string text = std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                       "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                       "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
                       "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" " +
                       properties +
                       (extension_guid.empty() ? std::string()
                                               : " xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" +
                                                     extension_guid + "\"") +
                       "><Container:Directory><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><Container:Item "
                       "Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\"/></rdf:li><rdf:li "
                       "rdf:parseType=\"Resource\"><Container:Item " +
                       trailing + " Item:Length=\"" + std::to_string(length) +
                       "\"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>";
    return bytes(text.begin(), text.end());
}

// The GUID is the MD5 of the packet as 32 uppercase hex digits. The segment carries the extension
// signature, the GUID, the whole packet's length, offset 0 and then the full packet, so it is one
// piece. The GUID is returned as well so it can be named in the main XMP through
// container_xmp_data.
extended_xmp extended_xmp_segment(const std::string& packet) {
    MD5_CTX md5;
    MD5Init(&md5);
    MD5Update(&md5, reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size());
    std::uint8_t digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, &md5);
    std::string guid;
    constexpr char digits[] = "0123456789ABCDEF";
    for (std::uint8_t byte : digest) {
        guid += digits[byte >> 4];
        guid += digits[byte & 0x0F];
    }
    std::string text = std::string("http://ns.adobe.com/xmp/extension/") + '\0' + guid;
    bytes data(text.begin(), text.end());
    put_u32(data, static_cast<std::uint32_t>(packet.size()), false);  // the whole packet...
    put_u32(data, 0, false);                                           // ...from its start
    data.insert(data.end(), packet.begin(), packet.end());
    return {data, guid};
}

bytes iso_gain_map_data() {
    // The URN and its zero, then the minimum and the writer's version (both 0).
    std::string text = std::string("urn:iso:std:iso:ts:21496:-1") + '\0' + std::string(4, '\0');
    return bytes(text.begin(), text.end());
}

// A single ICC chunk: the 12-byte signature with its zero, then sequence number 1 of 1, so the
// whole profile must go in this one segment.
bytes icc_data(const bytes& profile) {
    std::string head = std::string("ICC_PROFILE") + '\0';
    bytes out(head.begin(), head.end());
    out.push_back(1);  // chunk 1
    out.push_back(1);  // of 1
    out.insert(out.end(), profile.begin(), profile.end());
    return out;
}

// Codes of the APPn and COM segments in front of the first scan, in file order, repeats included.
std::vector<int> segment_codes(const bytes& jpeg) {
    std::vector<int> codes;
    walk_segments(jpeg, [&](int code, std::size_t, std::size_t) {
        if (is_app_or_com(code)) codes.push_back(code);
    });
    return codes;
}

// Joins the payload of every ICC segment in front of the first scan, in file order, without
// looking at the chunk numbers.
bytes embedded_profile(const bytes& jpeg) {
    constexpr std::size_t chunk_header = 2 + 2 + 12 + 2;  // marker, length, signature, place
    bytes profile;
    walk_segments(jpeg, [&](int code, std::size_t start, std::size_t length) {
        // Comparing 12 bytes includes the signature's zero. Requiring length > 18 keeps both the
        // signature and at least one payload byte inside the segment.
        if (code == 0xE2 && length > chunk_header && std::memcmp(&jpeg[start + 4], "ICC_PROFILE", 12) == 0) {
            profile.insert(profile.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(start + chunk_header),
                           jpeg.begin() + static_cast<std::ptrdiff_t>(start + length));
        }
    });
    return profile;
}

// Returns the payload of the first segment with `code`, without marker and length. It is nullopt
// when none comes before the first scan, and later ones are ignored.
std::optional<bytes> first_segment(const bytes& jpeg, int code) {
    std::optional<bytes> found;
    walk_segments(jpeg, [&](int c, std::size_t start, std::size_t length) {
        if (c == code && !found) found = bytes(jpeg.begin() + start + 4, jpeg.begin() + start + length);
    });
    return found;
}

std::optional<frame_header> read_frame_header(const bytes& jpeg) {
    constexpr int marker_sof0 = 0xC0;
    constexpr std::size_t first_component_offset = 10;  // from the 0xFF: length, precision, size, count
    std::optional<frame_header> frame;
    walk_segments(jpeg, [&](int code, std::size_t start, std::size_t length) {
        // Only the first SOF0, SOF1 or SOF2 counts, and it must be long enough to hold the first
        // component's sampling byte at offset 11.
        if (frame || code < marker_sof0 || code > marker_sof2 || length < first_component_offset + 3) return;
        const std::uint8_t* p = jpeg.data() + start;
        frame = frame_header {};
        // Offset 4 is the precision, which is skipped: height comes at 5 and 6, width at 7 and 8,
        // the component count at 9.
        frame->height = (unsigned {p[5]} << 8) | p[6];
        frame->width = (unsigned {p[7]} << 8) | p[8];
        frame->components = p[9];
        // A sampling byte of 0x22 gives luma_h = 2 and luma_v = 2.
        frame->luma_h = p[first_component_offset + 1] >> 4;
        frame->luma_v = p[first_component_offset + 1] & 0x0F;
    });
    return frame;
}

// True only when an SOF2 frame sits in front of the first scan; no other frame code is checked.
bool is_progressive(const bytes& jpeg) {
    bool progressive = false;
    walk_segments(jpeg, [&](int code, std::size_t, std::size_t) { progressive |= code == marker_sof2; });
    return progressive;
}

// True when every coefficient can be read without the library jumping to the error trap.
bool library_reads_without_damage(const bytes& jpeg) {
    coefficient_session session {};
    session.decompressor.err = arm_jpeg_error_trap(session.trap);
    const bool read = read_coefficients_in_slices(&session, &jpeg);
    jpeg_destroy_decompress(&session.decompressor);
    return read;
}

std::optional<decoded_image> decode(const bytes& jpeg) {
    decode_session session {};
    // The error manager is armed before anything runs, and the decompressor is destroyed whatever
    // the outcome.
    session.decompressor.err = arm_jpeg_error_trap(session.trap);
    decoded_image image;
    bool done = decode_with_library(&session, &jpeg, &image);
    jpeg_destroy_decompress(&session.decompressor);
    if (done) {
        // Copies width * height * components bytes, one tightly packed row after another.
        image.pixels.assign(session.pixels,
                            session.pixels + std::size_t {image.width} * image.height * image.components);
    }
    // Freed on both paths; the zeroed session makes it null if an error came before the
    // allocation.
    std::free(session.pixels);
    if (!done) return std::nullopt;
    return image;
}

// The first channel of each pixel, so red for RGB and every sample for grey.
bytes first_samples(const decoded_image& image) {
    bytes out;
    for (std::size_t i = 0; i < image.pixels.size(); i += image.components) out.push_back(image.pixels[i]);
    return out;
}

// Mean absolute difference per byte: {10, 20} against {12, 17} gives (2 + 3) / 2 = 2.5. Sizes that
// differ, or empty input, give 1e9, which no threshold accepts.
double mean_error(const bytes& a, const bytes& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int {a[i]} - int {b[i]});
    return sum / static_cast<double>(a.size());
}

namespace {

// A binary PGM or PPM as djpeg and ImageMagick write them (a JPEG comment goes into
// ImageMagick's header), or nothing.
std::optional<decoded_image> read_pnm(const bytes& data) {
    // Parsing starts after the two-byte magic.
    std::size_t at = 2;
    auto next_number = [&]() -> std::optional<unsigned> {
        // Skips whitespace and # comments up to the end of their line, since a comment may sit
        // between the numbers.
        while (at < data.size() && (std::isspace(data[at]) || data[at] == '#')) {
            if (data[at] == '#') {
                while (at < data.size() && data[at] != '\n') ++at;
            } else {
                ++at;
            }
        }
        unsigned value = 0;
        const std::size_t start = at;
        while (at < data.size() && std::isdigit(data[at])) value = value * 10 + static_cast<unsigned>(data[at++] - '0');
        // No digit where a number should be makes the whole file unreadable.
        if (at == start) return std::nullopt;
        return value;
    };
    if (data.size() < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) return std::nullopt;
    const unsigned components = data[1] == '6' ? 3 : 1;
    const std::optional<unsigned> width = next_number(), height = next_number(), maxval = next_number();
    // Only maxval 255 is accepted, and at least the single whitespace byte after it must be
    // present.
    if (!width || !height || maxval != 255u || at >= data.size()) return std::nullopt;
    // Pixels start one byte past maxval, after the single whitespace that ends the header.
    decoded_image image {*width, *height, components, bytes(data.begin() + static_cast<std::ptrdiff_t>(at + 1), data.end())};
    // The pixel bytes must match the header's size exactly; a short file or trailing bytes are
    // refused.
    if (image.pixels.size() != std::size_t {*width} * *height * components) return std::nullopt;
    return image;
}

}  // namespace

// Runs mogrify once over every .jpg in `folder`, upright by its orientation and converted to PPM
// in folder/shown. It returns the pictures keyed by file name without extension. The map is empty
// when mogrify is missing or fails, and files that do not parse are left out.
std::map<std::string, decoded_image> shown_pictures(const std::string& folder) {
    const std::string out = folder + "/shown";
    // create_directory reports an existing folder without an error, so repeated calls are
    // harmless.
    std::filesystem::create_directory(out);
    std::vector<std::string> args = {"-path", out, "-auto-orient", "-format", "ppm"};
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".jpg") args.push_back(entry.path().string());
    }
    std::map<std::string, decoded_image> pictures;
    const std::optional<std::string> mogrify = find_tool("mogrify");
    if (!mogrify || test_support::run_process(*mogrify, args).exit_code != 0) return pictures;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        std::optional<decoded_image> image = read_pnm(test_support::read_file(entry.path().string()));
        if (image) pictures[entry.path().stem().string()] = *image;
    }
    return pictures;
}

std::optional<decoded_image> decoded_by_djpeg(const bytes& jpeg) {
    // djpeg writes PGM for grey and PPM for colour. A missing or failing djpeg gives empty bytes,
    // which read_pnm refuses.
    const bytes pnm = run_tool("djpeg", jpeg, {"-pnm"});
    return read_pnm(pnm);
}

std::vector<std::optional<decoded_image>> shown_by_pillow(const std::vector<std::string>& files) {
    // Each picture upright as RGB into a file beside it, its size on a line; "-" where Pillow
    // cannot read it.
    const char* script = R"(
import sys
from PIL import Image, ImageOps
for path in sys.argv[1:]:
    try:
        shown = ImageOps.exif_transpose(Image.open(path)).convert('RGB')
        with open(path + '.pillow', 'wb') as out:
            out.write(shown.tobytes())
        print(shown.width, shown.height)
    except Exception:
        print('-')
)";
    // The script is passed with -c, and the file names follow it as sys.argv[1:].
    std::vector<std::string> args = {"-c", script};
    args.insert(args.end(), files.begin(), files.end());
    const test_support::process_result r = test_support::run_process(system_python, args);
    std::vector<std::optional<decoded_image>> pictures;
    std::istringstream lines(r.output);
    std::string line;
    // Lines map to files by index. When Python prints fewer lines than there are files, the result
    // is shorter than `files`.
    while (pictures.size() < files.size() && std::getline(lines, line)) {
        std::istringstream size(line);
        decoded_image image {0, 0, 3, {}};
        // A "-" line fails the parse and leaves an empty entry for that file.
        if (!(size >> image.width >> image.height)) {
            pictures.emplace_back();
            continue;
        }
        // The pixels come from the file the script wrote beside the picture, as packed RGB rows.
        image.pixels = test_support::read_file(files[pictures.size()] + ".pillow");
        pictures.emplace_back(image);
    }
    return pictures;
}

bool pillow_available() {
    // Succeeds only when the same Python can import the module the script uses.
    return test_support::run_process(system_python, {"-c", "import PIL.ImageOps"}).exit_code == 0;
}

// An RGB profile built with lcms whose three channels share one gamma curve; the curve is freed
// once the profile exists.
bytes wide_gamut_profile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    bytes out = saved_profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(gamma);
    return out;
}

default_flags engine_flags() {
    default_flags flags;
    // The flags exactly as default_flags_init fills them for the argument 2.
    default_flags_init(flags, 2);
    return flags;
}

image_context context_for(const default_flags& flags, std::size_t size) {
    image_context ctx;
    // The size is narrowed to 32 bits before it reaches image_context_init.
    image_context_init(ctx, flags, static_cast<std::uint32_t>(size));
    return ctx;
}

// One row per file in exiftool's tab-separated table: -T makes the table, -n gives numeric values
// and -q -q silences messages. The result is empty when exiftool is missing.
std::vector<std::vector<std::string>> exiftool_tags(const std::vector<std::string>& files,
                                                    const std::vector<std::string>& tags) {
    std::optional<std::string> exiftool = find_tool("exiftool");
    if (!exiftool) return {};
    std::vector<std::string> args {"-q", "-q", "-T", "-n"};
    args.insert(args.end(), tags.begin(), tags.end());
    args.insert(args.end(), files.begin(), files.end());
    test_support::process_result result = test_support::run_process(*exiftool, args);
    std::vector<std::vector<std::string>> rows;
    std::stringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> row;
        std::stringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t')) row.push_back(cell);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace jpeg_test
