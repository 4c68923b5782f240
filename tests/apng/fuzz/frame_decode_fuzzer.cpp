// libFuzzer target over the frame path's decoder: any input must decode or fail with a status,
// within the budget, without a memory error or undefined behaviour (libpng's errors included);
// a decoded animation must hold one whole canvas per frame, and the frames cut from it must be
// those canvases. Built by run.sh with clang; never part of CI.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/apng/frame_decode.h"

namespace {
// Small enough that an input asking for the full budget cannot exhaust the fuzzer's memory.
constexpr std::uint64_t fuzz_budget = std::uint64_t{64} << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    apngframes::snapshot_stack stack;
    const auto admit = [](std::uint64_t bytes) { return bytes <= fuzz_budget; };
    const apngframes::frame_status status = apngframes::decode_frames({data, size}, admit, stack);
    if (status != apngframes::frame_status::ok) {
        if (!stack.pixels.empty() || stack.count() != 0) std::abort();
        return 0;
    }
    const std::uint64_t canvas = std::uint64_t{stack.width} * stack.height * apngframes::rgba_bytes;
    if (stack.count() == 0 || canvas == 0 || stack.pixels.size() != canvas * stack.count()) std::abort();
    apngframes::frame_set frames;
    apngframes::cut_rgba_stack(stack.pixels, stack.width, stack.height, stack.delays, frames);
    if (frames.frames.size() != stack.count()) std::abort();
    for (std::size_t k = 0; k < frames.frames.size(); ++k) {
        const auto& f = frames.frames[k].pixels;
        if (f.size() != canvas || std::memcmp(f.data(), stack.pixels.data() + k * canvas, canvas) != 0) std::abort();
    }
    return 0;
}
