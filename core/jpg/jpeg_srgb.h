// Conversion of decoded JPEG pixels from the colour space of the file's embedded ICC profile
// to sRGB (through core/pixels, which runs Little CMS silently in a context of its own): the
// profile is reassembled from the file's APP2 chunks, RGB or inverted-CMYK samples become RGB in
// place. Owns the assembled profile for one call; a profile Little CMS cannot parse ends only
// this conversion. Prints nothing, throws nothing but std::bad_alloc.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/pixels/srgb_transform.h"  // the conversion, and profile_shows_as_srgb for both roads
#include "core/records/image_context.h"
#include "core/jpg/jpeg_pixel_reader.h"

// Reassembles the profile from the ICC chunks among `segments`. False when there is none, when
// the chunks disagree on their count, repeat or lack a sequence number, or hold no data.
[[nodiscard]] bool read_icc_profile(const std::vector<jpeg_segment>& segments, std::vector<std::uint8_t>& profile);

// Converts the `ctx.pixel_count` pixels of `ctx.channels` bytes (3: RGB, 4: inverted CMYK) at
// the start of `pixels` to sRGB, packed 3 bytes a pixel from the start. On success sets
// `keep_icc` := 0 and `channels` := 3 and returns true; otherwise changes nothing and returns
// false (no usable profile, a profile of another colour space, a buffer too short).
bool convert_jpeg_to_srgb(const std::vector<jpeg_segment>& segments, std::span<std::uint8_t> pixels,
                          image_context& ctx);

// The profile from the APP2 segments that `decompressor` saved, as read_icc_profile above. Calls
// nothing of the JPEG library that can fail: usable outside its guarded region, before the
// decompressor is destroyed.
[[nodiscard]] bool read_icc_profile(j_decompress_ptr decompressor, std::vector<std::uint8_t>& profile);
