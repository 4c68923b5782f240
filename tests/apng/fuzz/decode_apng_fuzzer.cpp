// libFuzzer target over the APNG decoder: any input must decode or fail with a result, within
// the budget, without a memory error or undefined behaviour; a decoded animation must have the
// canvas sets its header describes. Built by run.sh with clang; never part of CI.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/apng/apng_decoder.h"
#include "lodepng/color_mode.h"

namespace {
// Small enough that an input asking for the full budget cannot exhaust the fuzzer's memory.
constexpr std::uint64_t fuzz_budget = std::uint64_t{64} << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    apngopt::context ctx;
    apngopt::decoded_apng header;
    const apngopt::decode_result r = apngopt::decode_apng(ctx, data, data + size, header, fuzz_budget);
    if (r != apngopt::decode_result::ok) {
        if (header.width != 0 || !header.rgba_canvases.empty() || !header.native_canvases.empty()) std::abort();
        return 0;
    }
    const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
    const std::uint64_t canvases = std::uint64_t{header.frame_count} + 1;
    const std::uint64_t channels = lodepng::channel_count(header.colour_type);
    const std::uint64_t native = header.colour_type == 6 ? 0 : pixels * channels * canvases;
    const std::uint64_t rgba = header.colour_type == 4 ? 0 : pixels * 4 * canvases;
    if (header.native_canvases.size() != native || header.rgba_canvases.size() != rgba) std::abort();
    if (header.delays.size() != canvases * 2) std::abort();
    return 0;
}
