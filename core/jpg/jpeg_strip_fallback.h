// The last resort of "strip all": where a road's own result was not smaller than the source (a
// progressive source whose sequential transcode is larger, a turned photo whose turned copy is
// larger, a re-encode that did not win), the source's own coding goes over byte for byte (its
// tables, frame and scan headers, restart interval and entropy-coded data) with only the
// segments "strip all" drops removed, and nothing after the image. What every road keeps at
// that level stays: a profile that shows the pixels otherwise than sRGB does, the Adobe segment
// where it decides the colours, and the Exif orientation, as a segment that holds nothing else
// (the pixels are not turned here). Removing anything makes the file smaller, so the file is
// replaced; where that cannot be done the file fails rather than keep its metadata unreported.
// Owns the file's bytes and the new file for one call; replaces the file atomically; prints
// nothing, throws nothing but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/records/image_context.h"

// Strips the file at `path` as above. Leaves `error` at 0 and the file as it is when it holds
// nothing to strip; sets `error` to 1, the file unchanged, when its layout cannot be walked, the
// stripped file would decode otherwise or would not be smaller, or the write fails. Sets
// `output_size` to the file's new size when replaced. Returns `error`.
[[nodiscard]] std::uint8_t strip_source_segments(const char* path, image_context* ctx);

// The size of the file that `strip_source_segments` would write for the whole file `source`;
// nothing where it would leave the file as it is or fail it. Writes nothing.
[[nodiscard]] std::optional<std::size_t> stripped_source_size(const std::vector<std::uint8_t>& source);
