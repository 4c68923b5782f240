#include "core/jpg/jpeg_srgb.h"

#include <lcms2.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/jpg/jpeg_constants.h"

namespace {

using namespace jpeg_format;

constexpr std::uint8_t rgb_channels = 3;
constexpr std::uint8_t cmyk_channels = 4;

struct icc_chunk {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
};

bool is_icc_chunk(const jpeg_segment& s) {
    return s.code == marker_app2 && s.data.size() > icc_chunk_header_length - 1 &&
           std::memcmp(s.data.data(), icc_signature, icc_header_length) == 0;
}

void silent_log(cmsContext, cmsUInt32Number, const char*) {}

// The Little CMS objects of one conversion, released in reverse order whatever happened.
struct colour_transform {
    cmsContext context = nullptr;
    cmsHPROFILE source = nullptr;
    cmsHPROFILE srgb = nullptr;
    cmsHTRANSFORM transform = nullptr;
    ~colour_transform() {
        if (transform != nullptr) cmsDeleteTransform(transform);
        if (srgb != nullptr) cmsCloseProfile(srgb);
        if (source != nullptr) cmsCloseProfile(source);
        if (context != nullptr) cmsDeleteContext(context);
    }
};

bool build_transform(colour_transform& t, const std::vector<std::uint8_t>& profile, std::uint8_t channels) {
    t.context = cmsCreateContext(nullptr, nullptr);
    if (t.context == nullptr) return false;
    cmsSetLogErrorHandlerTHR(t.context, silent_log);
    t.source = cmsOpenProfileFromMemTHR(t.context, profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    t.srgb = cmsCreate_sRGBProfileTHR(t.context);
    if (t.source == nullptr || t.srgb == nullptr) return false;
    cmsUInt32Number input_format = channels == cmyk_channels ? TYPE_CMYK_8_REV : TYPE_RGB_8;
    t.transform = cmsCreateTransformTHR(t.context, t.source, input_format, t.srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    return t.transform != nullptr;
}

}  // namespace

bool read_icc_profile(const std::vector<jpeg_segment>& segments, std::vector<std::uint8_t>& profile) {
    profile.clear();
    std::array<icc_chunk, max_icc_chunks> chunks {};
    unsigned count = 0;
    for (const jpeg_segment& s : segments) {
        if (!is_icc_chunk(s)) continue;
        unsigned sequence = s.data[icc_header_length];
        unsigned chunk_count = s.data[icc_header_length + 1];
        if (count != 0 && chunk_count != count) return false;
        count = chunk_count;
        if (sequence < 1 || sequence > count || chunks[sequence - 1].data != nullptr) return false;
        chunks[sequence - 1] = {s.data.data() + icc_chunk_header_length, s.data.size() - icc_chunk_header_length};
    }
    if (count == 0) return false;
    std::size_t total = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (chunks[i].data == nullptr) return false;
        total += chunks[i].length;
    }
    if (total == 0) return false;
    profile.reserve(total);
    for (unsigned i = 0; i < count; ++i) profile.insert(profile.end(), chunks[i].data, chunks[i].data + chunks[i].length);
    return true;
}

bool convert_jpeg_to_srgb(const std::vector<jpeg_segment>& segments, std::span<std::uint8_t> pixels,
                          image_context& ctx) {
    if (ctx.channels != rgb_channels && ctx.channels != cmyk_channels) return false;
    if (pixels.size() / ctx.channels < ctx.pixel_count) return false;
    std::vector<std::uint8_t> profile;
    if (!read_icc_profile(segments, profile)) return false;
    colour_transform t;
    if (!build_transform(t, profile, ctx.channels)) return false;
    // Little CMS reads each pixel before it writes the packed result, which never runs ahead of
    // the input: one buffer serves as both.
    cmsDoTransform(t.transform, pixels.data(), pixels.data(), ctx.pixel_count);
    ctx.keep_icc = false;
    ctx.channels = rgb_channels;
    return true;
}

bool read_icc_profile(j_decompress_ptr decompressor, std::vector<std::uint8_t>& profile) {
    std::vector<jpeg_segment> chunks;
    for (jpeg_saved_marker_ptr m = decompressor->marker_list; m != nullptr; m = m->next) {
        if (m->marker == marker_app2) chunks.push_back({m->marker, std::vector<std::uint8_t>(m->data, m->data + m->data_length)});
    }
    return read_icc_profile(chunks, profile);
}
