#include "core/jpg/jpeg_trailer_index.h"

#include <cstring>
#include <string_view>

#include "core/jpg/jpeg_constants.h"

namespace {

using namespace jpeg_format;

// Namespaces whose properties locate data after the image. The container's items carry their
// lengths (and paddings) from the end of the file backwards; the gain-map namespace marks a
// primary image whose gain map follows it.
constexpr std::string_view container_namespace = "http://ns.google.com/photos/1.0/container/";
constexpr std::string_view gain_map_namespace = "http://ns.adobe.com/hdr-gain-map/1.0/";
// The camera namespace holds much else (burst and portrait notes); only its motion-photo
// properties point behind the image, under whatever prefix the writer bound it to.
constexpr std::string_view camera_namespace = "http://ns.google.com/photos/1.0/camera/";
constexpr std::string_view motion_photo_properties[] = {":MotionPhoto", ":MicroVideo"};

// ISO 21496-1 gain-map metadata: this URN and a zero byte open the APP2 data.
constexpr char gain_map_urn[] = "urn:iso:std:iso:ts:21496:-1";

bool starts_with(const std::uint8_t* data, std::size_t length, const void* prefix, std::size_t prefix_length) {
    return data != nullptr && length >= prefix_length && std::memcmp(data, prefix, prefix_length) == 0;
}

}  // namespace

bool is_xmp_segment(const std::uint8_t* data, std::size_t length) {
    return length > xmp_header_length && starts_with(data, length, xmp_namespace, xmp_header_length);
}

bool is_extended_xmp_segment(const std::uint8_t* data, std::size_t length) {
    return length > extended_xmp_header_length &&
           starts_with(data, length, extended_xmp_namespace, extended_xmp_header_length);
}

bool xmp_names_trailing_data(const std::uint8_t* data, std::size_t length) {
    if (!is_xmp_segment(data, length)) return false;
    const std::string_view packet(reinterpret_cast<const char*>(data) + xmp_header_length, length - xmp_header_length);
    if (packet.find(container_namespace) != std::string_view::npos) return true;
    if (packet.find(gain_map_namespace) != std::string_view::npos) return true;
    if (packet.find(camera_namespace) == std::string_view::npos) return false;
    for (std::string_view property : motion_photo_properties) {
        if (packet.find(property) != std::string_view::npos) return true;
    }
    return false;
}

bool is_gain_map_metadata(const std::uint8_t* data, std::size_t length) {
    // The URN with its terminating zero.
    return starts_with(data, length, gain_map_urn, sizeof(gain_map_urn));
}
