// The last step of the still-PNG road: the chunks kept from the input go back into the newly
// encoded file at matching places, then either the preview files are written to the exchange
// folder or the new file replaces the input, and only when it is smaller. The input is
// replaced atomically (temporary file in the same folder, checked writes, rename), so a failed
// write leaves it as it was and fails the file. No preview mode changes the input. Owns only
// its byte vectors; never prints or throws of its own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/records/image_context.h"
#include "lodepng/lodepng.h"

// No file of this size or less is written over an input.
inline constexpr std::size_t min_result_size = 37;

// Preview files in the exchange folder: the optimised file and the picture the desktop
// program shows.
inline constexpr const char* preview_result_name = "temp-result-png.png";
inline constexpr const char* preview_picture_name = "temp-view.png";

// The new file with the input's kept chunks merged in (`ctx` says which: `keep_icc`,
// `strip_level`, and `to_srgb`, which drops the profile and the chunks of a colour space that no
// longer describe converted pixels; under "-strip" the description of unconverted colours stays
// unless a viewer shows them as sRGB without it). `output` unchanged when nothing is carried;
// empty when the new file cannot keep what "-nostrip" keeps, and the input is to stay as it is.
[[nodiscard]] std::vector<unsigned char> merge_kept_chunks(std::span<const unsigned char> input,
                                                           const lodepng::color_mode& input_mode,
                                                           const std::vector<unsigned char>& output,
                                                           const image_context& ctx);

// The file `save_png_result` makes of `output`: the kept chunks merged in, and a profile the
// new colour type cannot carry left out where it changes no colour shown. Empty where the input
// is to stay as it is: `output` empty, or a profile that must stay but cannot.
[[nodiscard]] std::vector<unsigned char> final_png_file(std::span<const unsigned char> input,
                                                        const lodepng::color_mode& input_mode,
                                                        const std::vector<unsigned char>& output,
                                                        const image_context& ctx);

// Merges the kept chunks, then writes the previews ("-preview", "-preview-original") or
// replaces the file at `path` when the result is smaller than the input and longer than 37
// bytes. An empty `output` means no smaller file was found. `pixels` are the image as the mode
// encoder left it (`ctx` width × height, RGBA); the preview picture shows them. Returns the
// result, also left in `ctx->error`: 1 for a write that failed, for a resized image
// (`ctx->resize_target` still set) whose file is not written, or for no exchange folder in a
// preview mode; the low byte of the codec's error for a failed picture encode.
std::uint8_t save_png_result(const char* path, std::span<const unsigned char> input,
                             const lodepng::color_mode& input_mode, const std::vector<unsigned char>& output,
                             std::vector<unsigned char>& pixels, image_context* ctx);
