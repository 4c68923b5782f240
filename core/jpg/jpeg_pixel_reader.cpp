#include "core/jpg/jpeg_pixel_reader.h"

#include <cstring>

#include "core/jpg/jpeg_constants.h"
#include "core/jpg/jpeg_memory_source.h"

namespace {

using namespace jpeg_format;

constexpr int grey_components = 1;
constexpr int full_resolution = 1;
constexpr int subsampled_factor = 2;
// No pixel holds more samples than a CMYK one.
constexpr std::uint32_t max_channels = 4;

j_common_ptr common(j_decompress_ptr d) { return reinterpret_cast<j_common_ptr>(d); }

}  // namespace

std::size_t jpeg_pixel_buffer_size(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
    std::uint64_t pixels = std::uint64_t {width} * height;
    if (pixels == 0 || pixels > jpeg_limits::max_pixels || channels == 0 || channels > max_channels) return 0;
    return static_cast<std::size_t>(pixels * channels);
}

jpeg_pixel_reader::jpeg_pixel_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {
    decompressor_.err = arm_jpeg_error_trap(trap_);
}

// Safe whether or not the decompressor was created.
jpeg_pixel_reader::~jpeg_pixel_reader() { jpeg_destroy_decompress(&decompressor_); }

bool jpeg_pixel_reader::read_header(bool save_markers) {
    j_decompress_ptr d = &decompressor_;
    if (setjmp(trap_.jump) != 0) return false;
    jpeg_create_decompress(d);
    limit_jpeg_resources(common(d), trap_);
    install_memory_source(d, data_, size_);
    if (save_markers) {
        for (int code = marker_app0; code <= marker_app15; ++code) jpeg_save_markers(d, code, max_saved_marker_length);
        jpeg_save_markers(d, marker_com, max_saved_marker_length);
    }
    jpeg_read_header(d, TRUE);
    if (!jpeg_size_acceptable(d->image_width, d->image_height)) fail_jpeg_object(common(d), JERR_IMAGE_TOO_BIG);
    return true;
}

bool jpeg_pixel_reader::source_subsampled() const {
    if (decompressor_.num_components < 1 || decompressor_.comp_info == nullptr) return false;
    const jpeg_component_info& first = decompressor_.comp_info[0];
    return first.h_samp_factor == subsampled_factor || first.v_samp_factor == subsampled_factor;
}

frame_components jpeg_pixel_reader::components() const {
    return frame_components_of(decompressor_.comp_info, decompressor_.num_components);
}

std::vector<jpeg_segment> jpeg_pixel_reader::saved_segments() const {
    std::vector<jpeg_segment> segments;
    for (jpeg_saved_marker_ptr m = decompressor_.marker_list; m != nullptr; m = m->next) {
        segments.push_back({m->marker, std::vector<std::uint8_t>(m->data, m->data + m->data_length)});
    }
    return segments;
}

bool jpeg_pixel_reader::start(std::uint8_t scale) {
    j_decompress_ptr d = &decompressor_;
    if (setjmp(trap_.jump) != 0) return false;
    d->scale_num = full_resolution;
    d->scale_denom = scale;
    if (d->num_components == grey_components) d->out_color_space = JCS_RGB;
    jpeg_start_decompress(d);
    return true;
}

// No object with a destructor lives in this frame: a library error jumps to the setjmp.
bool jpeg_pixel_reader::read_rows(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
    j_decompress_ptr d = &decompressor_;
    if (setjmp(trap_.jump) != 0) return false;
    std::size_t kept = std::size_t {width} * static_cast<std::size_t>(d->output_components);
    JSAMPARRAY row = (*d->mem->alloc_sarray)(common(d), JPOOL_IMAGE, d->output_width * d->output_components, 1);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Reading from memory never suspends; a row that does not come is a damaged file.
        if (jpeg_read_scanlines(d, row, 1) != 1) fail_jpeg_object(common(d), JERR_INPUT_EMPTY);
        std::memcpy(pixels + y * kept, row[0], kept);
    }
    // The decoder reports some damage only once it reads on to the end of the file: data left
    // over after the last block (a flipped bit that made the entropy decoder finish early)
    // shows as bytes skipped before EOI. Reading on makes such a warning fail the file too.
    // (Only the input is read on: finishing the decompressor would free the saved segments.)
    while (d->output_scanline < d->output_height) {
        if (jpeg_read_scanlines(d, row, 1) != 1) fail_jpeg_object(common(d), JERR_INPUT_EMPTY);
    }
    for (int read = jpeg_consume_input(d); read != JPEG_REACHED_EOI && read != JPEG_SUSPENDED;
         read = jpeg_consume_input(d)) {
    }
    return true;
}

bool jpeg_pixel_reader::decode(std::uint8_t scale, std::vector<std::uint8_t>& pixels, std::uint32_t& width,
                               std::uint32_t& height, std::uint8_t& channels) {
    if (scale != 1 && scale != 2 && scale != 4 && scale != 8) return false;
    if (!start(scale)) return false;
    width = decompressor_.image_width / scale;
    height = decompressor_.image_height / scale;
    channels = static_cast<std::uint8_t>(decompressor_.output_components);
    // The kept image never exceeds the decoder's rows, which the library sized itself.
    if (width > decompressor_.output_width || height > decompressor_.output_height) return false;
    std::size_t bytes = jpeg_pixel_buffer_size(width, height, channels);
    if (bytes == 0) return false;
    pixels.assign(bytes, 0);
    return read_rows(pixels.data(), width, height);
}

bool jpeg_pixel_reader::decodes_whole() {
    if (!start(full_resolution)) return false;
    j_decompress_ptr d = &decompressor_;
    if (setjmp(trap_.jump) != 0) return false;
    JSAMPARRAY row = (*d->mem->alloc_sarray)(common(d), JPOOL_IMAGE, d->output_width * d->output_components, 1);
    while (d->output_scanline < d->output_height) {
        if (jpeg_read_scanlines(d, row, 1) != 1) fail_jpeg_object(common(d), JERR_INPUT_EMPTY);
    }
    jpeg_finish_decompress(d);
    return true;
}
