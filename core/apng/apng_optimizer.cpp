#include "core/apng/apng.h"

// The lossless animated-PNG optimiser is not built yet: every animation is left as it is.
std::uint8_t optimize_apng(const char* /*path*/, const std::vector<unsigned char>& /*input*/,
                           std::vector<unsigned char>& output, lodepng::State* /*state*/,
                           std::vector<unsigned char>* /*scratch*/, image_context* /*ctx*/) {
    output.clear();
    return result_ok;
}
