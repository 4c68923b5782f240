/*
 * Builds PNG test fixtures: a corpus of libpng-written sample images, hand-built RGB and palette
 * files whose image data sits in stored zlib blocks, chunk builders for colour, text, Exif and XMP
 * metadata, and an oracle of what a libpng and Little CMS viewer shows. New files are lists of
 * chunks joined by png_builder, while edits to an existing file go through find_chunk, which walks
 * chunk lengths from the signature onward and so expects a well-formed file. The colour helpers
 * work as one: gama_chunk, chrm_chunk and rgb_profile describe a space, and shown_by_libpng turns
 * libpng's reading of such chunks back into an rgb_profile for shown_in_srgb.
 */
#include "tests/core/png_corpus.h"

#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "tests/lodepng/encode_support.h"
#include "tests/lodepng/libpng_oracle.h"

namespace png_corpus {

namespace {

// Splits the sample's palette, held as 4-byte RGBA entries, into RGB triples and a separate alpha
// list; the condition i + 3 < size skips a trailing partial entry, so 8 palette bytes give 6 RGB
// bytes and 2 alphas. The colour key is copied only when the sample defines one; otherwise the
// recipe keeps its defaults.
libpng_oracle::image_recipe recipe_of(const encode_support::sample_image& image, bool interlaced) {
    libpng_oracle::image_recipe recipe;
    recipe.width = image.w;
    recipe.height = image.h;
    recipe.bit_depth = static_cast<int>(image.bitdepth);
    recipe.color_type = static_cast<int>(image.colortype);
    recipe.interlaced = interlaced;
    for (std::size_t i = 0; i + 3 < image.palette.size(); i += 4) {
        recipe.palette.insert(recipe.palette.end(), image.palette.begin() + i, image.palette.begin() + i + 3);
        recipe.palette_alpha.push_back(image.palette[i + 3]);
    }
    // When every palette entry is opaque (255), the alpha list is emptied, so the recipe carries
    // no palette alpha at all.
    bool translucent = false;
    for (auto a : recipe.palette_alpha) translucent |= a != 255;
    if (!translucent) recipe.palette_alpha.clear();
    if (image.key_defined) {
        recipe.key_r = static_cast<std::uint16_t>(image.key_r);
        recipe.key_g = static_cast<std::uint16_t>(image.key_g);
        recipe.key_b = static_cast<std::uint16_t>(image.key_b);
    }
    recipe.rows = encode_support::padded_rows(image);
    return recipe;
}

constexpr std::size_t signature_bytes = 8;
constexpr std::size_t length_and_type_bytes = 8;
// 4 bytes of length, 4 of type and 4 of CRC; the chunk after one of data length n begins 12 + n
// bytes further on.
constexpr std::size_t chunk_overhead = 12;  // length, type and CRC

// Where a chunk starts and its data length, as find_chunk reports them.
struct chunk_place {
    std::size_t offset;  // of the length field; the file's size when there is no such chunk
    std::uint32_t length;
};

// The first chunk of type `type` in a well-formed file built by the tests.
chunk_place find_chunk(const bytes& file, const char* type) {
    // Starts right after the 8-byte signature and stops once a whole length-and-type header no
    // longer fits.
    std::size_t pos = signature_bytes;
    while (pos + length_and_type_bytes <= file.size()) {
        // The length is big-endian, so bytes 0, 0, 0, 13 read as 13, and an IHDR at offset 8 is
        // followed by a chunk at 8 + 12 + 13 = 33.
        const std::uint32_t length = static_cast<std::uint32_t>(file[pos]) << 24 | file[pos + 1] << 16 |
                                     file[pos + 2] << 8 | file[pos + 3];
        if (std::equal(type, type + 4, file.begin() + static_cast<std::ptrdiff_t>(pos + 4))) return {pos, length};
        pos += chunk_overhead + length;
    }
    // Offset equal to the file size means not found: insert_before then appends at the end, and
    // with_damaged_crc throws.
    return {file.size(), 0};
}

// Inserts `chunks` in front of the first chunk of type `before`.
bytes insert_before(const bytes& file, const char* before, const std::vector<bytes>& chunks) {
    // If no chunk of type `before` exists, pos is the file's size and the new chunks end up after
    // everything else.
    const std::size_t pos = find_chunk(file, before).offset;
    bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(pos));
    for (const bytes& c : chunks) png_builder::append(out, c);
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(pos), file.end());
    return out;
}

}  // namespace

// Level 0 in compress2 writes stored blocks; compressBound gives room enough, and compress2
// shrinks `size` to the bytes actually written, which the resize keeps. Any zlib failure throws
// rather than returning a partial stream.
bytes stored_zlib(const bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    bytes out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 0) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(size);
    return out;
}

// Every sample mode is paired with every shape; the seed goes up once per image, so no two samples
// share one, and each file is named "<mode>_<shape>.png".
std::vector<named_file> corpus() {
    struct shape {
        const char* name;
        unsigned w, h;
        encode_support::content kind;
        bool interlaced;
    };
    const shape shapes[] = {
        {"gradient", 19, 17, encode_support::content::gradient, false},
        {"flat_interlaced", 23, 11, encode_support::content::flat, true},
        {"one_pixel", 1, 1, encode_support::content::flat, false},
        {"long_row", 97, 1, encode_support::content::noise, false},
        {"long_column", 1, 41, encode_support::content::gradient, true},
    };
    std::vector<named_file> files;
    unsigned seed = 1;
    // Modes form the outer loop, so files.front() is the first mode's gradient image.
    for (const encode_support::sample_mode& mode : encode_support::all_sample_modes) {
        for (const shape& s : shapes) {
            const auto image = encode_support::make_sample(mode, s.kind, s.w, s.h, seed++);
            bytes file = libpng_oracle::write_png(recipe_of(image, s.interlaced));
            if (file.empty()) throw std::runtime_error(std::string("libpng refused ") + mode.name);
            files.push_back({std::string(mode.name) + "_" + s.name + ".png", file});
        }
    }
    // Metadata: text and time chunks before and after the image data, and colour profiles.
    const bytes& base = files.front().content;
    const bytes text = png_builder::chunk("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'});
    const bytes time = png_builder::chunk("tIME", {0x07, 0xEA, 12, 15, 22, 0, 0});
    // The text chunk goes in before IDAT first; the IEND lookup then runs on that grown file and
    // puts the time and a second text chunk ahead of IEND.
    files.push_back({"text_and_time.png", insert_before(insert_before(base, "IDAT", {text}), "IEND", {time, text})});
    for (const named_file& f : files) {
        // The two profile variants are built only from the file named rgb8_gradient.png; without
        // it the corpus has no profile files.
        if (f.name == "rgb8_gradient.png") {
            files.push_back({"rgb8_srgb_profile.png", insert_before(f.content, "IDAT", {iccp_chunk(srgb_profile())})});
            files.push_back(
                {"rgb8_linear_profile.png", insert_before(f.content, "IDAT", {iccp_chunk(linear_rgb_profile())})});
            break;
        }
    }
    return files;
}

// Chunks come in the order IHDR, `extra`, IDAT, `after_data`, IEND; colour type 2 is 8-bit RGB.
bytes stored_rgb_png(unsigned w, unsigned h, const std::vector<bytes>& extra, const std::vector<bytes>& after_data) {
    bytes raw;
    for (unsigned y = 0; y < h; ++y) {
        // Filter type 0 begins each row, so the raw data is h * (1 + 3w) bytes.
        raw.push_back(0);
        for (unsigned x = 0; x < w; ++x) {
            // Red climbs evenly across the row: with w = 4, x = 0..3 gives 0, 85, 170, 255; the w
            // > 1 test keeps a 1-pixel-wide image from dividing by zero.
            raw.push_back(static_cast<std::uint8_t>(x * 255 / (w > 1 ? w - 1 : 1)));
            raw.push_back(static_cast<std::uint8_t>(y * 255 / (h > 1 ? h - 1 : 1)));
            // (x + y) % 7 * 30 yields blue levels 0 to 180 in steps of 30.
            raw.push_back(static_cast<std::uint8_t>((x + y) % 7 * 30));
        }
    }
    std::vector<bytes> chunks = {png_builder::ihdr(w, h, 8, 2)};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    chunks.push_back(png_builder::chunk("IDAT", stored_zlib(raw)));
    chunks.insert(chunks.end(), after_data.begin(), after_data.end());
    chunks.push_back(png_builder::chunk("IEND", {}));
    return png_builder::png(chunks);
}

// Colour type 3; PLTE sits after `extra` and before `between`, as palette files need their
// ancillary chunks placed on either side of it.
bytes stored_palette_png(unsigned w, unsigned h, const std::vector<bytes>& extra, const std::vector<bytes>& between,
                         const std::vector<bytes>& after_data) {
    bytes raw;
    for (unsigned y = 0; y < h; ++y) {
        raw.push_back(0);
        // Indices (x / 3 + y) % 4 stay within the 4 palette entries and change every three pixels:
        // on row 0, x = 0..2 use entry 0 and x = 3..5 entry 1.
        for (unsigned x = 0; x < w; ++x) raw.push_back(static_cast<std::uint8_t>((x / 3 + y) % 4));
    }
    std::vector<bytes> chunks = {png_builder::ihdr(w, h, 8, 3)};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    chunks.push_back(png_builder::chunk("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 250}));
    chunks.insert(chunks.end(), between.begin(), between.end());
    chunks.push_back(png_builder::chunk("IDAT", stored_zlib(raw)));
    chunks.insert(chunks.end(), after_data.begin(), after_data.end());
    chunks.push_back(png_builder::chunk("IEND", {}));
    return png_builder::png(chunks);
}

split_file split_at_end(const bytes& file) {
    const chunk_place end = find_chunk(file, "IEND");
    // The image ends 12 + length bytes past IEND's start, so an empty IEND at offset 100 ends it
    // at 112; when IEND is absent its offset is the file size and min keeps the cut at the end,
    // leaving after_end empty.
    const std::size_t image_end = std::min(file.size(), end.offset + chunk_overhead + end.length);
    const auto at = file.begin() + static_cast<std::ptrdiff_t>(image_end);
    return {bytes(file.begin(), at), bytes(at, file.end())};
}

bytes with_damaged_crc(bytes file, const char* type) {
    const chunk_place c = find_chunk(file, type);
    if (c.offset == file.size()) throw std::runtime_error(std::string("no chunk ") + type);
    // offset + 12 + length - 1 is the CRC's last byte; at() throws if the file stops short of it.
    file.at(c.offset + chunk_overhead + c.length - 1) ^= 1;
    return file;
}

bytes iccp_chunk(const bytes& profile, const std::string& name) {
    bytes data(name.begin(), name.end());
    // Data layout: name, its zero, the method byte, then the compressed profile.
    data.insert(data.end(), {0, 0});  // the name's end, compression method 0 (zlib)
    png_builder::append(data, png_builder::zlib_stream(profile));
    return png_builder::chunk("iCCP", data);
}

// Hex digits break into a new line after every 36 bytes (72 digits) and after the last byte, so 40
// bytes give a line of 72 digits and one of 8; an empty profile leaves the text ending after the
// count's line.
bytes raw_profile_text(const std::string& type, const std::string& name, const bytes& profile, bool compressed_itxt) {
    constexpr std::size_t digits_per_line = 72;
    static constexpr char hex[] = "0123456789abcdef";
    char count[16];
    // %8zu right-aligns the byte count in 8 columns, e.g. 49 as six blanks and "49".
    std::snprintf(count, sizeof count, "%8zu", profile.size());
    std::string text = "\n" + name + "\n" + count + "\n";
    for (std::size_t i = 0; i < profile.size(); ++i) {
        text += hex[profile[i] >> 4];
        text += hex[profile[i] & 0xF];
        if ((2 * i + 2) % digits_per_line == 0 || i + 1 == profile.size()) text += '\n';
    }
    const std::string keyword = "Raw profile type " + name;
    bytes data(keyword.begin(), keyword.end());
    data.push_back(0);
    const bytes body(text.begin(), text.end());
    if (type == "zTXt") {
        data.push_back(0);  // compression method 0 (zlib)
        png_builder::append(data, png_builder::zlib_stream(body));
    } else if (type == "iTXt") {
        // The four bytes after the keyword's zero: the compression flag, method 0, and the zeros
        // ending an empty language tag and an empty translated keyword.
        data.insert(data.end(), {static_cast<std::uint8_t>(compressed_itxt ? 1 : 0), 0, 0, 0});  // no language
        png_builder::append(data, compressed_itxt ? png_builder::zlib_stream(body) : body);
    } else {
        png_builder::append(data, body);
    }
    return png_builder::chunk(type, data);
}

bytes exif_structure(std::optional<std::uint8_t> orientation) {
    // make_at counts the 8-byte header, the 2-byte entry count, 12 bytes per entry and the 4-byte
    // next-directory offset: 38 with an orientation, 26 without.
    const std::uint8_t entries = orientation ? 2 : 1;
    // Make's five bytes stand behind the directory.
    const auto make_at = static_cast<std::uint8_t>(8 + 2 + 12 * entries + 4);
    bytes tiff = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, entries, 0};           // header, IFD0 at 8
    // Tag 0x010F of type 2 with 5 values points at the Make text; the orientation entry (tag
    // 0x0112, type 3) holds its one value inline, low byte first as "II" requires.
    png_builder::append(tiff, {0x0F, 0x01, 2, 0, 5, 0, 0, 0, make_at, 0, 0, 0});  // Make, ASCII
    if (orientation) png_builder::append(tiff, {0x12, 0x01, 3, 0, 1, 0, 0, 0, *orientation, 0, 0, 0});  // SHORT
    png_builder::append(tiff, {0, 0, 0, 0, 'A', 'c', 'm', 'e', 0});   // no next IFD; Make
    return tiff;
}

// Three entries put the Make text at 8 + 2 + 36 + 4 = 50. `at` must be 0 to 2, since insert beyond
// the directory's end is undefined.
bytes exif_structure_with_format(std::uint8_t orientation, std::uint16_t format, std::size_t at) {
    constexpr std::uint8_t entries = 3;
    const auto make_at = static_cast<std::uint8_t>(8 + 2 + 12 * entries + 4);
    std::vector<bytes> directory = {{0x0F, 0x01, 2, 0, 5, 0, 0, 0, make_at, 0, 0, 0},     // Make, ASCII
                                    {0x12, 0x01, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0}};  // SHORT
    const bytes entry = {0x01, 0x00, static_cast<std::uint8_t>(format & 0xFF), static_cast<std::uint8_t>(format >> 8),
                         1, 0, 0, 0, 0x2C, 0x01, 0, 0};
    directory.insert(directory.begin() + static_cast<std::ptrdiff_t>(at), entry);
    bytes tiff = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, entries, 0};  // header, IFD0 at 8
    for (const bytes& e : directory) png_builder::append(tiff, e);
    png_builder::append(tiff, {0, 0, 0, 0, 'A', 'c', 'm', 'e', 0});  // no next IFD; Make
    return tiff;
}

// std::to_string promotes the uint8_t, so orientation 6 is written as the digit "6", not as a raw
// byte.
std::string xmp_packet(std::uint8_t orientation) {
    return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Image::ExifTool 12.57'>\n"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n\n"
           " <rdf:Description rdf:about=''\n  xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
           "  xmlns:tiff='http://ns.adobe.com/tiff/1.0/'>\n"
           "  <dc:creator><rdf:Seq><rdf:li>Jane Doe</rdf:li></rdf:Seq></dc:creator>\n"
           "  <tiff:Orientation>" +
           std::to_string(orientation) +
           "</tiff:Orientation>\n"
           " </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>";
}

bytes xmp_chunk(const std::string& packet) {
    // Kept in a std::string, which holds embedded zeros, then copied byte for byte into the chunk;
    // the packet follows uncompressed.
    std::string data = "XML:com.adobe.xmp";
    data.append(5, '\0');  // the keyword's zero, no compression, no language, no translation
    data += packet;
    return png_builder::chunk("iTXt", bytes(data.begin(), data.end()));
}

bytes raw_exif_text_past_the_cap() {
    static constexpr char hex[] = "0123456789abcdef";
    // The profile is the "Exif" marker with two zero bytes, followed by the TIFF structure of
    // orientation 6.
    bytes profile = {'E', 'x', 'i', 'f', 0, 0};
    png_builder::append(profile, exif_structure(6));
    std::string text = "Raw profile type exif";
    text += '\0';
    // Unlike raw_profile_text, the count follows six blanks instead of being aligned in 8 columns,
    // and all hex digits share one line.
    text += "\nexif\n      " + std::to_string(profile.size()) + "\n";
    for (std::uint8_t v : profile) {
        text += hex[v >> 4];
        text += hex[v & 0xF];
    }
    // Blanks rather than lines: Pillow splits the text by lines, and would take long over them.
    text += '\n' + std::string((std::size_t{1} << 20) + 1, ' ');
    return png_builder::chunk("tEXt", bytes(text.begin(), text.end()));
}

bytes with_profile_name(const bytes& chunks, const std::string& name) {
    const bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A leading PNG signature marks a whole file; it is copied through and the walk starts after
    // it, otherwise at byte 0.
    const bool file =
        chunks.size() >= signature_bytes && std::equal(signature.begin(), signature.end(), chunks.begin());
    std::size_t pos = file ? signature_bytes : 0;
    bytes out(chunks.begin(), chunks.begin() + static_cast<std::ptrdiff_t>(pos));
    while (pos + chunk_overhead <= chunks.size()) {
        const std::uint32_t length = static_cast<std::uint32_t>(chunks[pos]) << 24 | chunks[pos + 1] << 16 |
                                     chunks[pos + 2] << 8 | chunks[pos + 3];
        const auto start = chunks.begin() + static_cast<std::ptrdiff_t>(pos);
        const auto data = start + length_and_type_bytes;
        const auto end = data + length + 4;
        // data - 4 is the chunk's type field.
        if (std::equal(data - 4, data, "iCCP")) {
            bytes renamed(name.begin(), name.end());
            // Keeps everything from the old name's zero onward (the zero, the method byte and the
            // stream), so "icc" renamed "ICC" stays the same profile. Without a zero, find returns
            // the data's end and only the new name remains.
            renamed.insert(renamed.end(), std::find(data, data + length, 0), data + length);
            png_builder::append(out, png_builder::chunk("iCCP", renamed));
        } else {
            out.insert(out.end(), start, end);
        }
        pos += chunk_overhead + length;
    }
    // Bytes left over that do not form a whole chunk are copied unchanged.
    out.insert(out.end(), chunks.begin() + static_cast<std::ptrdiff_t>(std::min(pos, chunks.size())), chunks.end());
    return out;
}

bytes linear_rgb_profile() {
    cmsCIExyY white;
    // A 6504 K white point with sRGB's primaries and one linear curve shared by all three
    // channels.
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    return test_support::saved_profile(profile);
}

bytes gama_chunk(std::uint32_t value) {
    bytes data;
    // Four bytes, big-endian: 100000 means exponent 1.0, 45455 about 1/2.2.
    png_builder::put_be32(data, value);
    return png_builder::chunk("gAMA", data);
}

bytes chrm_chunk(const primaries& p) {
    constexpr double fixed_point = 100000.0;
    bytes data;
    for (double v : {p.white_x, p.white_y, p.red_x, p.red_y, p.green_x, p.green_y, p.blue_x, p.blue_y}) {
        // Adding 0.5 before truncation rounds to the nearest unit, e.g. 0.3127 becomes 31270.
        png_builder::put_be32(data, static_cast<std::uint32_t>(v * fixed_point + 0.5));
    }
    return png_builder::chunk("cHRM", data);
}

bytes rgb_profile(const primaries& p, double gamma) {
    const cmsCIExyY white = {p.white_x, p.white_y, 1.0};
    const cmsCIExyYTRIPLE colours = {{p.red_x, p.red_y, 1.0}, {p.green_x, p.green_y, 1.0}, {p.blue_x, p.blue_y, 1.0}};
    // IEC 61966-2-1: Y = ((X + 0.055) / 1.055)^2.4 above 0.04045, X / 12.92 below.
    const cmsFloat64Number srgb_curve[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    constexpr int power_with_linear_segment = 4;  // Little CMS's parametric curve of that form
    // Gamma 0 selects the sRGB curve with its linear toe; any other value is a pure power. One
    // curve serves all three channels.
    cmsToneCurve* curve = gamma == 0 ? cmsBuildParametricToneCurve(nullptr, power_with_linear_segment, srgb_curve)
                                     : cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &colours, curves);
    cmsFreeToneCurve(curve);
    return test_support::saved_profile(profile);
}

bytes shown_in_srgb(const bytes& profile, bytes pixels) {
    cmsHPROFILE from = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    // A profile Little CMS cannot open is treated as not grey and goes down the RGBA path.
    const bool grey = from != nullptr && cmsGetColorSpace(from) == cmsSigGrayData;
    cmsHTRANSFORM t = grey ? cmsCreateTransform(from, TYPE_GRAY_8, to, TYPE_RGB_8, INTENT_PERCEPTUAL, 0)
                           : cmsCreateTransform(from, TYPE_RGBA_8, to, TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
    if (t == nullptr) throw std::runtime_error("Little CMS cannot convert from the profile");
    // Pixels are read as 4 bytes each; trailing bytes beyond a multiple of 4 are left alone.
    const std::size_t count = pixels.size() / 4;
    if (grey) {
        // A grey profile shows each pixel's grey level (its red sample) as an sRGB colour.
        for (std::size_t i = 0; i < count; ++i) cmsDoTransform(t, &pixels[i * 4], &pixels[i * 4], 1);
    } else {
        cmsDoTransform(t, pixels.data(), pixels.data(), static_cast<cmsUInt32Number>(count));
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    return pixels;
}

std::optional<bytes> shown_by_libpng(const bytes& file) {
    const std::optional<libpng_oracle::colour_space> space = libpng_oracle::read_colour_space(file);
    const auto decoded = libpng_oracle::read_png(file, libpng_oracle::read_as::rgba8);
    // Both libpng reads must succeed, or there is nothing to compare with.
    if (!space || !decoded) return std::nullopt;
    bytes pixels;
    for (const bytes& row : decoded->rows) pixels.insert(pixels.end(), row.begin(), row.end());
    // Order of precedence: the sRGB chunk, then a profile, then gamma and chromaticities; with
    // none of these the pixels already count as sRGB.
    if (space->srgb) return pixels;
    if (space->profile) return shown_in_srgb(*space->profile, std::move(pixels));
    if (!space->gamma && !space->chromaticities) return pixels;
    constexpr double fixed_point = 100000.0;
    primaries p = srgb_primaries;
    if (space->chromaticities) {
        const auto& c = *space->chromaticities;
        p = {c[0] / fixed_point, c[1] / fixed_point, c[2] / fixed_point, c[3] / fixed_point,
             c[4] / fixed_point, c[5] / fixed_point, c[6] / fixed_point, c[7] / fixed_point};
    }
    // gAMA holds the exponent that encoded the samples; they decode by its inverse.
    const double decoding_power = space->gamma ? fixed_point / *space->gamma : 0;
    return shown_in_srgb(rgb_profile(p, decoding_power), std::move(pixels));
}

}  // namespace png_corpus
